/*
 * Reads and writes the JSON messages passed between the injected page scripts and the shell, and
 * holds the checks on navigations, shown answers and menu keys. parse_bridge_request turns one
 * text into a BridgeRequest, checking the fields of each kind, while bridge_reply and
 * event_delivery_script build the texts that go back. script_string is where a text becomes a
 * script string literal. The remaining functions stand alone: origin checks, reading the two
 * bridge scripts from the asset table, and turning an accelerator name into keybinder's form.
 */
#include "app/shell/bridge_protocol.h"

#include <array>
#include <cctype>

#include "app/shell/shell.h"
#include "base/text.h"
#include <utility>

namespace brisklet::shell {

std::optional<BridgeRequest> parse_bridge_request(std::string_view text) {
    // Parsing without exceptions yields a discarded value on bad text, which the object check
    // rejects.
    const Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    const auto id = j.find("id");
    const auto kind = j.find("kind");
    // id must be an unsigned integer, so a negative or fractional id fails here.
    if (id == j.end() || !id->is_number_unsigned() || kind == j.end() || !kind->is_string())
        return std::nullopt;
    BridgeRequest request;
    request.id = id->get<std::uint64_t>();
    const std::string kind_text = kind->get<std::string>();
    if (kind_text == "invoke") {
        const auto command = j.find("command");
        if (command == j.end() || !command->is_string()) return std::nullopt;
        request.kind = BridgeRequest::Kind::invoke;
        request.command = command->get<std::string>();
        const auto args = j.find("args");
        // A missing or null args keeps the empty-object default; any other non-object, such as an
        // array, rejects the whole request.
        if (args != j.end() && !args->is_null()) {
            if (!args->is_object()) return std::nullopt;
            request.args = *args;
        }
        return request;
    }
    if (kind_text == "listen") {
        const auto event = j.find("event");
        if (event == j.end() || !event->is_string()) return std::nullopt;
        request.kind = BridgeRequest::Kind::listen;
        request.event = event->get<std::string>();
        return request;
    }
    if (kind_text == "set_theme") {
        const auto theme = j.find("theme");
        request.kind = BridgeRequest::Kind::set_theme;
        // set_theme with no theme or a null one is valid and leaves theme empty; any other value
        // must be "light" or "dark".
        if (theme == j.end() || theme->is_null()) return request;
        if (!theme->is_string()) return std::nullopt;
        const std::string value = theme->get<std::string>();
        if (value != "light" && value != "dark") return std::nullopt;
        request.theme = value;
        return request;
    }
    if (kind_text == "destroy_window") {
        request.kind = BridgeRequest::Kind::destroy_window;
        return request;
    }
    // An unknown kind is refused, not ignored.
    return std::nullopt;
}

std::string bridge_reply(std::uint64_t id, bool ok, OrderedJson value) {
    OrderedJson reply = OrderedJson::object();
    // OrderedJson keeps keys in insertion order, so a reply always reads id, ok, then value or
    // error.
    reply["id"] = id;
    reply["ok"] = ok;
    reply[ok ? "value" : "error"] = std::move(value);
    // The replace handler writes U+FFFD for invalid UTF-8 instead of throwing; ensure_ascii is
    // off, so other text stays raw.
    return reply.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

bool is_own_page_uri(std::string_view uri) {
    const std::string origin = std::string(kPageOrigin) + "/";
    // Requiring the "/" after the origin keeps a host that merely begins with ours from matching.
    return uri.substr(0, origin.size()) == origin;
}

NavigationVerdict navigation_verdict(std::string_view uri, bool followed_by_person) {
    if (is_own_page_uri(uri) || uri == "about:blank" || uri == "about:srcdoc")
        return NavigationVerdict::go_on;
    // Only an http or https address followed by a person goes outside; the same address reached
    // without one is refused.
    const bool web = uri.starts_with("https://") || uri.starts_with("http://");
    return web && followed_by_person ? NavigationVerdict::open_outside : NavigationVerdict::refuse;
}

bool answer_shown(std::string_view uri, std::string_view mime_type, bool main_frame) {
    // The type is lowered, so "Application/PDF" also matches.
    const std::string type = ascii_lower(mime_type);
    for (const std::string_view pdf : {"application/pdf", "application/x-pdf", "text/pdf"})
        if (type == pdf) return false;
    // A subframe may show any answer that is not a PDF; the main frame only a page of ours.
    return !main_frame || is_own_page_uri(uri);
}

namespace {

// A JSON string literal is a valid script string literal once U+2028/9 cannot occur raw.
std::string script_string(const std::string& text) {
    return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace

std::string event_delivery_script(std::string_view event, const Json& payload) {
    Json message = Json::object();
    message["event"] = std::string(event);
    message["payload"] = payload;
    const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The message is serialised once and then quoted again, so emit receives one string literal
    // holding the JSON; the && makes the script do nothing while __briskletRelay is undefined.
    return "window.__briskletRelay && window.__briskletRelay.emit(" + script_string(text) + ");";
}

std::string media_server_script(const Result<std::string>& base) {
    if (base.ok()) return "window.__briskletMediaBase = " + script_string(base.value()) + ";\n";
    // A failure without a detail parameter still sets __briskletMediaFailure, to an empty string.
    const std::string* detail = base.error().param("detail");
    return "window.__briskletMediaFailure = " + script_string(detail ? *detail : std::string()) + ";\n";
}

Result<BridgeScripts> read_bridge_scripts(const config::AssetTable& assets) {
    BridgeScripts scripts;
    for (const auto& [key, out] : {std::pair{kPageBridgeKey, &scripts.page}, std::pair{kRelayKey, &scripts.relay}}) {
        // A read error leaves through TRY; a key that is only absent, read as nullopt, gets the
        // error below.
        std::optional<std::string> text = TRY(assets.read(key));
        if (!text) return Message("error.window.create").with("detail", "the pages lack " + std::string(key));
        *out = std::move(*text);
    }
    return scripts;
}

std::optional<std::string> keybinder_accelerator(std::string_view accelerator) {
    // Both "Control" and "Ctrl" map to "<Ctrl>".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kParts = {{
        {"Control", "<Ctrl>"}, {"Ctrl", "<Ctrl>"}, {"Alt", "<Alt>"}, {"Shift", "<Shift>"}, {"Super", "<Super>"},
    }};
    std::string out;
    std::string_view rest = accelerator;
    // Each part before a '+' must be a modifier and the last part the key: "Control+Alt+Space"
    // adds "<Ctrl>", then "<Alt>", and ends with "space", while "Ctrl+F1" or "Ctrl+" gives
    // nothing.
    while (true) {
        const auto plus = rest.find('+');
        const std::string_view part = rest.substr(0, plus);
        if (plus == std::string_view::npos) {
            if (part == "Space") return out + "space";
            if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0])))
                return out + std::string(1, static_cast<char>(std::tolower(part[0])));
            return std::nullopt;
        }
        bool known = false;
        for (const auto& [name, modifier] : kParts) {
            // Names match case-sensitively, and a repeated modifier is appended again:
            // "Ctrl+Ctrl+a" gives "<Ctrl><Ctrl>a".
            if (part == name) {
                out += modifier;
                known = true;
            }
        }
        if (!known) return std::nullopt;
        rest.remove_prefix(plus + 1);
    }
}

bool is_bare_keymenu_key(unsigned keyval, unsigned modifier_state) {
    constexpr unsigned kF10 = 0xffc7, kAltL = 0xffe9, kAltR = 0xffea;
    constexpr unsigned kShift = 1u << 0, kControl = 1u << 2, kSuper = 1u << 26, kMod4 = 1u << 6;
    if (keyval != kF10 && keyval != kAltL && keyval != kAltR) return false;
    // The key counts as bare when none of these four bits is held; any bit outside them is
    // ignored.
    return (modifier_state & (kShift | kControl | kSuper | kMod4)) == 0;
}

}  // namespace brisklet::shell
