#include "app/shell/bridge_protocol.h"

#include <array>
#include <cctype>

#include "app/shell/shell.h"
#include <utility>

namespace brisklet::shell {
namespace {

constexpr std::string_view kPageScript = R"JS((() => {
  if (window.__brisklet) return;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  const send = (message) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent("brisklet:request", { detail: JSON.stringify({ id, ...message }) }));
  });
  document.addEventListener("brisklet:reply", (e) => {
    if (typeof e.detail !== "string") return;
    const reply = JSON.parse(e.detail);
    const entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (reply.ok) entry.resolve(reply.value); else entry.reject(reply.error);
  });
  document.addEventListener("brisklet:event", (e) => {
    if (typeof e.detail !== "string") return;
    const message = JSON.parse(e.detail);
    const subscribers = listeners.get(message.event);
    if (!subscribers) return;
    for (const subscriber of [...subscribers]) {
      try { subscriber.handler(message.payload); } catch (error) { console.error(error); }
    }
  });
  const bridge = {
    invoke(command, args = {}) { return send({ kind: "invoke", command, args }); },
    async listen(event, handler) {
      await send({ kind: "listen", event });
      const subscriber = { handler };
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(subscriber);
      return () => { listeners.get(event)?.delete(subscriber); };
    },
    setTheme(theme) { return send({ kind: "set_theme", theme: theme ?? null }); },
  };
  Object.defineProperty(window, "__brisklet", { value: Object.freeze(bridge), writable: false, configurable: false });
})();)JS";

constexpr std::string_view kRelayScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.brisklet;
  document.addEventListener("brisklet:request", async (e) => {
    if (typeof e.detail !== "string") return;
    let id = 0;
    try { id = JSON.parse(e.detail).id; } catch { return; }
    let reply;
    try {
      reply = await channel.postMessage(e.detail);
    } catch (error) {
      reply = JSON.stringify({ id, ok: false, error: String(error && error.message || error) });
    }
    document.dispatchEvent(new CustomEvent("brisklet:reply", { detail: reply }));
  });
  window.__briskletRelay = {
    emit(text) { document.dispatchEvent(new CustomEvent("brisklet:event", { detail: text })); },
  };
})();)JS";

}  // namespace

std::optional<BridgeRequest> parse_bridge_request(std::string_view text) {
    const Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    const auto id = j.find("id");
    const auto kind = j.find("kind");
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
        if (theme == j.end() || theme->is_null()) return request;
        if (!theme->is_string()) return std::nullopt;
        const std::string value = theme->get<std::string>();
        if (value != "light" && value != "dark") return std::nullopt;
        request.theme = value;
        return request;
    }
    return std::nullopt;
}

std::string bridge_reply(std::uint64_t id, bool ok, const Json& value) {
    Json reply = Json::object();
    reply["id"] = id;
    reply["ok"] = ok;
    reply[ok ? "value" : "error"] = value;
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string bridge_reply_text(std::uint64_t id, bool ok, std::string_view json_text) {
    std::string out = "{\"id\":" + std::to_string(id) + (ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":");
    out += json_text;
    out += '}';
    return out;
}

bool is_own_page_uri(std::string_view uri) {
    const std::string origin = std::string(kPageOrigin) + "/";
    return uri.substr(0, origin.size()) == origin;
}

std::string event_delivery_script(std::string_view event, const Json& payload) {
    Json message = Json::object();
    message["event"] = std::string(event);
    message["payload"] = payload;
    const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    // A JSON string literal is a valid script string literal once U+2028/9 cannot occur raw.
    const std::string literal = Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
    return "window.__briskletRelay && window.__briskletRelay.emit(" + literal + ");";
}

std::string_view page_bridge_script() { return kPageScript; }
std::string_view relay_script() { return kRelayScript; }

std::optional<std::string> keybinder_accelerator(std::string_view accelerator) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kParts = {{
        {"Control", "<Ctrl>"}, {"Ctrl", "<Ctrl>"}, {"Alt", "<Alt>"}, {"Shift", "<Shift>"}, {"Super", "<Super>"},
    }};
    std::string out;
    std::string_view rest = accelerator;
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
    return (modifier_state & (kShift | kControl | kSuper | kMod4)) == 0;
}

}  // namespace brisklet::shell
