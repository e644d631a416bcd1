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

    // systemd: the folders whose *.wants and *.requires links enable units, and where unit files
    // are looked up by name, for the system manager and the user managers.
    std::filesystem::path system_unit_config;                  // /etc/systemd/system
    std::vector<std::filesystem::path> system_unit_paths;
    std::filesystem::path user_unit_config;                    // ~/.config/systemd/user
    std::filesystem::path global_unit_config;                  // /etc/systemd/user
    std::vector<std::filesystem::path> user_unit_paths;
    // ActiveState "active" of a unit (user manager when `user`); none when systemd cannot be asked.
    std::function<std::optional<bool>(bool user, const std::string& unit)> unit_running;

    // cron: the user's table as `crontab -l` prints it (none when there is none), the place it
    // stands for, /etc/crontab and /etc/cron.d.
    std::function<std::optional<std::string>()> user_crontab;
    std::filesystem::path user_crontab_location;
    std::filesystem::path system_crontab;
    std::filesystem::path cron_d;
};

// This machine: the process environment, running processes, $XDG_CONFIG_HOME/autostart and
// each $XDG_CONFIG_DIRS/autostart, no Windows folders and no service manager.
ScanEnvironment system_environment();

// Everything that starts on its own, sorted by label; never fails.
std::vector<AutostartItem> list_autostart_entries(const ScanEnvironment& environment);
std::vector<AutostartItem> list_autostart_entries();

// The desktop autostart entries alone, unsorted (user folder first).
void add_xdg_entries(const ScanEnvironment& environment, std::vector<AutostartItem>& out);

// Enabled systemd services (as daemons, user or global agents) and timers (as tasks), unsorted.
void add_systemd_entries(const ScanEnvironment& environment, std::vector<AutostartItem>& out);
// Cron lines that run at boot or at a fixed interval, unsorted.
void add_cron_entries(const ScanEnvironment& environment, std::vector<AutostartItem>& out);

// A systemd time span ("1h 30min", "90", "2d") in seconds; none when it does not read.
std::optional<std::uint64_t> systemd_time_span(std::string_view text);
// When a cron schedule runs: at boot, or every so many seconds; none for any other schedule.
struct CronSchedule {
    bool at_boot = false;
    std::optional<std::uint64_t> interval_seconds;
    std::string command;
};
std::optional<CronSchedule> read_cron_line(std::string_view line, bool with_user);

// The program a shell command line runs: the first simple command that is not a guard or a
// change of folder (test, [ ], [[ ]], command -v, cd, true, :, exit), past the keywords of if,
// while and braces, variable settings and redirections in front of it; none when there is none.
std::optional<std::string> shell_command_program(std::string_view command);

// One [Desktop Entry] file's keys that the scan reads.
struct DesktopEntry {
    std::optional<std::string> name;
    std::optional<std::string> exec;
    bool hidden = false;
    bool gnome_enabled = true;
};
DesktopEntry read_desktop_entry(std::string_view text);

// The words of an Exec value after unquoting; none when a quote is not closed.
std::optional<std::vector<std::string>> exec_words(std::string_view exec);
// The program of an Exec value: its first word after unquoting, as written.
std::optional<std::string> exec_program(std::string_view exec);

// What a command's words run. A launcher (env, nohup, nice, setsid ...) is looked through to the
// command it starts; an interpreter (sh, bash, python3, perl ...) names the script it is given as
// the program, or, given code of its own (-c, -e, -m) or nothing to read but its input, leaves the
// program as the interpreter with `inline_code` set. Bare names are looked up on the search path.
struct RunTarget {
    std::optional<std::string> program;
    std::optional<std::string> interpreter;
    bool inline_code = false;
};
RunTarget what_runs(const std::vector<std::string>& words, const std::vector<std::filesystem::path>& search_path);

// Whether a program's file name is that of a shell or script interpreter, or of a launcher.
bool is_interpreter_name(std::string_view file_name);
bool is_launcher_name(std::string_view file_name);

// The words of the first simple command a shell command line runs, from its program on (as
// shell_command_program finds it); empty when there is none.
std::vector<std::string> shell_command_words(std::string_view command);

}  // namespace brisklet::autostart
