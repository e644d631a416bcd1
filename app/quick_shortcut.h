#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"

// The quick panel's global shortcut, registered from native code.
namespace brisklet::app {

// The shortcut wanted by the search module's settings, or none.
std::optional<std::string> wanted_quick_shortcut(const ModuleInfo& search);
// "ctrl_alt_space" -> "Control+Alt+Space", "alt_shift_space" -> "Alt+Shift+Space", else "Alt+Space".
std::string quick_key_accelerator(std::string_view choice);

// (Re)registers the shortcut; takes the host lock itself, so it runs where waiting for the host
// is fine (the host worker), and binds the key on the main loop. Never fails to its caller.
void register_quick_shortcut(App& app);
// Binds the wanted shortcut in place of the one registered now, if they differ. Main thread.
// When the failure to register changes, the main window hears kQuickShortcutEvent with the
// state below.
void bind_quick_shortcut(App& app, const std::optional<std::string>& wanted);

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kQuickShortcutEvent = "quick-shortcut";
// {"failure": null} or {"failure": {"accelerator": "Alt+Space", "reason": Message}}.
Json quick_shortcut_state_json(const std::optional<QuickShortcutFailure>& failure);
// The state now. Main thread.
Json quick_shortcut_state(App& app);
// A press of the shortcut: shows or hides the quick panel on a thread, one press at a time.
void on_quick_shortcut(App& app);
// Starts the "warm-index" thread once per App; it warms the index after a few seconds.
void spawn_warm_index_once(App& app);

}  // namespace brisklet::app
