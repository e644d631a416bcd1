#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/asset_table.h"
#include "app/shell/shell.h"
#include "core/message.h"
#include "core/result.h"

// The messages between the injected page scripts and the shell, and the checks on their sender.
namespace brisklet::shell {

// The script world in which the relay runs and the message handler lives: page scripts and
// frames cannot reach it.
inline constexpr std::string_view kBridgeWorld = "brisklet-bridge";
inline constexpr std::string_view kBridgeHandler = "brisklet";

struct BridgeRequest {
    enum class Kind { invoke, listen, set_theme, destroy_window };
    std::uint64_t id = 0;
    Kind kind = Kind::invoke;
    std::string command;          // invoke
    Json args = Json::object();   // invoke
    std::string event;            // listen
    std::optional<std::string> theme;  // set_theme: "light", "dark" or none
    // destroy_window: the sending page's own window
};

// Reads one request text; nothing when it is not exactly one well-formed request.
std::optional<BridgeRequest> parse_bridge_request(std::string_view text);

// The reply text for request `id`: {"id":..,"ok":true,"value":..} or {"id":..,"ok":false,"error":..}.
std::string bridge_reply(std::uint64_t id, bool ok, OrderedJson value);

// Whether a web view's current address is a page of ours (our scheme on our host).
bool is_own_page_uri(std::string_view uri);

// What becomes of a navigation in a window: it goes on to a page of ours or an empty document; an
// http or https address that a person followed is opened outside instead; anything else (an
// admitted file too: the pages read files, they never open them) is refused.
enum class NavigationVerdict { go_on, open_outside, refuse };
NavigationVerdict navigation_verdict(std::string_view uri, bool followed_by_person);

// Whether a window shows an answer it was given: the main frame only a page of ours, and no frame
// a PDF (by any of its types, case ignored), which the web view would hand to its built-in viewer.
bool answer_shown(std::string_view uri, std::string_view mime_type, bool main_frame);

// The script that the shell evaluates in the relay world to hand an event to the page.
std::string event_delivery_script(std::string_view event, const Json& payload);

// The script put before the page's bridge that tells the page where its window's media server
// answers (`window.__briskletMediaBase`), or, when the window has none, why not
// (`window.__briskletMediaFailure`, the failure's detail).
std::string media_server_script(const Result<std::string>& base);

// The injected scripts in the asset table (built from ui/src/bridge): the page-world script that
// defines window.__brisklet, and the relay of the bridge world.
inline constexpr std::string_view kPageBridgeKey = "/bridge/page.js";
inline constexpr std::string_view kRelayKey = "/bridge/relay.js";

struct BridgeScripts {
    std::string page;
    std::string relay;
};
// Reads both scripts from the table; "error.window.create" when one is absent (no window works
// without them).
Result<BridgeScripts> read_bridge_scripts(const config::AssetTable& assets);

// "Control+Alt+Space" -> "<Ctrl><Alt>space"; nothing for a key it does not know.
std::optional<std::string> keybinder_accelerator(std::string_view accelerator);

// A bare Alt or F10 press: the keys that would open a window's own menu.
bool is_bare_keymenu_key(unsigned keyval, unsigned modifier_state);

}  // namespace brisklet::shell
