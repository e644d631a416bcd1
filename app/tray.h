#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/shell/shell.h"
#include "app/tray_state.h"

// The tray icon's menu, rebuilt from the tray records whenever something it shows may change.
namespace brisklet::app::tray {

inline constexpr std::string_view kTrayId = "main";

// What the menu is built from besides the records.
struct TraySnapshot {
    std::string language;
    std::optional<NapState> nap;      // absent: the pet is not shown, so no nap entries
    std::optional<AwakeState> awake;  // absent: keep-awake does not run, so no keep-awake entries
    std::optional<FocusState> focus;  // absent: the break reminder does not run, so no focus entries
};

// The records' part of the menu, read one at a time while the menu is built.
struct MenuRecords {
    std::optional<std::string> update;
    std::vector<std::string> startup_names;
    CameraMicUse camera_mic;
};
MenuRecords read_menu_records();

using Translate = std::function<std::string(std::string_view language, std::string_view key)>;

// Builds the whole menu; `now` is the system clock in Unix seconds.
shell::TrayMenu build_tray_menu(const TraySnapshot& snapshot, const MenuRecords& records,
                                std::uint64_t now, const Translate& translate);

// The ceiling of the minutes until `end`; 0 once it has passed.
std::uint64_t minutes_left(std::uint64_t end, std::uint64_t now);

// Collects the snapshot (host lock held briefly) and posts the rebuild to the main thread. It
// locks the host: call it on the host worker only.
void refresh_tray(App& app);
// refresh_tray on the host worker, behind the work posted before it; any thread, never waits.
void request_tray_refresh(App& app);
// Main thread: rebuilds the menu and tooltip of the icon "main".
void apply_tray_snapshot(App& app, const TraySnapshot& snapshot);

void on_tray_menu_event(App& app, std::string_view item_id);

// The module call behind a menu item, or nothing for an item that is not one.
struct MenuCall {
    std::string module;
    std::string method;
    Json args;
};
std::optional<MenuCall> menu_call(std::string_view item_id);

// A module call made from the menu, on the host worker; its failure is shown to the person.
void call_module(App& app, std::string module, std::string method, Json args);

// Records the focus state at once; the menu rebuild and the pet's focus go to the host worker.
void on_focus_changed(App& app, bool active, std::optional<std::uint32_t> minutes_left);

}  // namespace brisklet::app::tray
