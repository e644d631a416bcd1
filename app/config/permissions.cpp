/*
 * Builds the default permission table and answers whether a window may call an operation.
 * default_permissions expands each area's list into one entry per operation, every entry open to
 * the same window patterns; allows scans those entries in order and accepts once any pattern of a
 * matching entry fits the window's label.
 */
#include "app/config/permissions.h"

#include <initializer_list>

namespace brisklet::config {
namespace {

struct Area {
    std::string_view name;
    std::initializer_list<std::string_view> operations;
};

// The default permission set of each area.
const Area kAreas[] = {
    {"app",
     {"name", "version", "shell_version", "identifier", "bundle_type", "supports_multiple_windows",
      "register_listener", "remove_listener"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "size", "rgba"}},
    {"menu",
     {"new", "create_default", "get", "items", "text", "insert", "append", "prepend", "remove",
      "remove_at", "popup", "set_text", "set_icon", "set_accelerator", "is_checked", "set_checked",
      "is_enabled", "set_enabled", "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu",
      "set_as_help_menu"}},
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_tooltip", "set_title", "set_visible", "set_temp_dir_path", "set_show_menu_on_left_click",
      "set_menu_on_left_click"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools"}},
    {"window",
     {"inner_position", "outer_position", "inner_size", "outer_size", "scale_factor",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
      "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
      "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point",
      "cursor_position", "get_all_windows", "theme", "title", "activity_name", "scene_identifier",
      "start_dragging", "toggle_maximize", "set_theme", "destroy"}},
};

// Every default entry gets this same list, so each operation is open to exactly these windows.
const std::vector<std::string> kWindows = {"main", "peek", "quick", "break-*"};

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
    // A trailing "*" matches by prefix: "break-*" admits "break-2" and "break-" itself, and "*"
    // alone admits any label.
    if (!pattern.empty() && pattern.back() == '*') {
        pattern.remove_suffix(1);
        // substr clamps to the label's length, so a label shorter than the prefix never matches.
        return label.substr(0, pattern.size()) == pattern;
    }
    return pattern == label;
}

bool PermissionTable::allows(std::string_view window_label, std::string_view area,
                             std::string_view name) const {
    for (const auto& op : allowed) {
        // Area and name must both match exactly; every entry for the same pair is tried.
        if (op.area != area || op.name != name) continue;
        for (const auto& pattern : op.windows)
            if (label_matches(pattern, window_label)) return true;
    }
    return false;
}

std::size_t PermissionTable::count_in(std::string_view area) const {
    std::size_t n = 0;
    // One is added per entry in the area: with the defaults, count_in("event") is 4.
    for (const auto& op : allowed) n += op.area == area;
    return n;
}

PermissionTable default_permissions() {
    PermissionTable table;
    for (const auto& area : kAreas)
        for (const auto op : area.operations)
            table.allowed.push_back({std::string(area.name), std::string(op), kWindows});
    return table;
}

}  // namespace brisklet::config
