#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/autostart/item.h"
#include "core/autostart/rules.h"

namespace brisklet::autostart {

// Whether a service runs, asked of the service manager; none when it cannot tell.
using ServiceQuery = std::function<std::optional<bool>(const std::string& service)>;

// Everything the scan reads besides the registry stand-in. The program takes the machine's
// (`system_environment`); tests point each part at fixture folders.
struct ScanEnvironment {
    EnvLookup env;
    // A folder standing for a Windows drive: "AppData/Roaming", "ProgramData" and
    // "Windows/System32/Tasks" below it hold the Startup folders and task files. None here.
    std::optional<std::filesystem::path> windows_root;
    // The manager of the services under the registry's Services key; none when it cannot be reached.
    std::optional<ServiceQuery> services;
    std::set<std::string> running_names;  // ASCII-lower-cased executable names
    TrashPlaces trash;
    // The desktop's autostart folders: the user's, then the system's in order of precedence.
    std::filesystem::path user_autostart;
    std::vector<std::filesystem::path> system_autostart;
    // PATH's folders, for the first word of an Exec line.
    std::vector<std::filesystem::path> search_path;
};

// This machine: the process environment, running processes, $XDG_CONFIG_HOME/autostart and
// each $XDG_CONFIG_DIRS/autostart, no Windows folders and no service manager.
ScanEnvironment system_environment();

// Everything that starts on its own, sorted by label; never fails.
std::vector<AutostartItem> list_autostart_entries(const ScanEnvironment& environment);
std::vector<AutostartItem> list_autostart_entries();

// The desktop autostart entries alone, unsorted (user folder first).
void add_xdg_entries(const ScanEnvironment& environment, std::vector<AutostartItem>& out);

// One [Desktop Entry] file's keys that the scan reads.
struct DesktopEntry {
    std::optional<std::string> name;
    std::optional<std::string> exec;
    bool hidden = false;
    bool gnome_enabled = true;
};
DesktopEntry read_desktop_entry(std::string_view text);

// The program of an Exec value: its first word after unquoting, as written.
std::optional<std::string> exec_program(std::string_view exec);

}  // namespace brisklet::autostart
