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
    // The session bus's service folders in order of precedence: a desktop entry that is D-Bus
    // activatable runs the Exec of its service file found here.
    std::vector<std::filesystem::path> dbus_service_dirs;
    // The user's home: where the desktop, the user's manager and cron start commands, and what
    // "%h" and "~" stand for.
    std::filesystem::path home;

    // systemd: the folders whose *.wants and *.requires links enable units, and where unit files
    // are looked up by name, for the system manager and the user managers. The user manager's
    // folders are all read for links and drop-ins, in its order of precedence; a unit with a file,
    // a drop-in or a link below the home (or `user_unit_config`) is the user's own.
    std::filesystem::path system_unit_config;                  // /etc/systemd/system
    std::vector<std::filesystem::path> system_unit_paths;
    std::filesystem::path user_unit_config;                    // ~/.config/systemd/user
    std::filesystem::path global_unit_config;                  // /etc/systemd/user
    std::vector<std::filesystem::path> user_unit_paths;
    // The user manager's environment.d folder (~/.config/environment.d): variables every user
    // service starts with.
    std::filesystem::path user_environment_d;
    // The user manager's configuration files, in the order it reads them: user.conf files and
    // user.conf.d folders (a path ending in ".d" is a folder of *.conf drop-ins).
    std::vector<std::filesystem::path> user_manager_conf;
    // ActiveState "active" of a unit (user manager when `user`); none when systemd cannot be asked.
    std::function<std::optional<bool>(bool user, const std::string& unit)> unit_running;

    // cron: the user's table as `crontab -l` prints it (none when there is none), the place it
    // stands for, /etc/crontab and /etc/cron.d.
    std::function<std::optional<std::string>()> user_crontab;
    std::filesystem::path user_crontab_location;
    std::filesystem::path system_crontab;
    std::filesystem::path cron_d;

    // Of the given files, those that belong to an installed package and are unchanged
    // (platform::unchanged_package_files); none: no file is taken for the packages' own.
    std::function<std::vector<bool>(const std::vector<std::string>& files)> package_files;
};

// This machine: the process environment, running processes, $XDG_CONFIG_HOME/autostart and
// each $XDG_CONFIG_DIRS/autostart, no Windows folders and no service manager.
ScanEnvironment system_environment();

// Leaves out the entries whose defining files all belong to installed packages, unchanged.
void leave_out_package_entries(const ScanEnvironment& environment, std::vector<AutostartItem>& items);

// Everything that starts on its own, sorted by label; never fails.
std::vector<AutostartItem> list_autostart_entries(const ScanEnvironment& environment);
std::vector<AutostartItem> list_autostart_entries();

// The desktop autostart entries alone, unsorted (user folder first).
void add_xdg_entries(const ScanEnvironment& environment, std::vector<AutostartItem>& out);

// Enabled systemd services, path and socket units (as daemons, user or global agents) and timers
// (as tasks), unsorted: the system manager's enabled by links in its configuration folder, the
// user manager's as it would start them at login (every unit folder's links, default.target, and
// the dependencies of each, drop-ins included). The user manager's own settings that change what
// loads or runs (environment.d, user.conf's DefaultEnvironment=) are entries too, and leave every
// user service without a verdict.
void add_systemd_entries(const ScanEnvironment& environment, std::vector<AutostartItem>& out);
// The folders the user manager's settings (environment.d, user.conf's DefaultEnvironment=) add for
// what it starts: XDG_CONFIG_DIRS's autostart folders, ahead of the others, for the desktop's
// entries it turns into units; XDG_DATA_DIRS's D-Bus service folders, after the bus's runtime and
// home folders, for the session bus it starts.
void add_manager_folders(ScanEnvironment& environment);
// Whether the user manager's own settings (environment.d, user.conf) set a variable that may change
// what every program it starts loads or runs: the first such variable, or an empty name when the
// setting cannot be read for certain; none when they set none.
std::optional<std::string> user_manager_environment(const ScanEnvironment& environment);
// Every job line of the cron tables, unsorted.
void add_cron_entries(const ScanEnvironment& environment, std::vector<AutostartItem>& out);

// A systemd time span ("1h 30min", "90", "2d") in seconds; none when it does not read.
std::optional<std::uint64_t> systemd_time_span(std::string_view text);
// When a cron line runs: at boot, every so many seconds, or on a schedule with no single interval
// (kept as written); none for a line that is not a valid job.
struct CronSchedule {
    bool at_boot = false;
    std::optional<std::uint64_t> interval_seconds;
    std::optional<std::string> schedule;
    std::string command;
};
std::optional<CronSchedule> read_cron_line(std::string_view line, bool with_user);

// The program a shell command line runs: the first simple command that is not a guard or a
// change of folder (test, [ ], [[ ]], command -v, cd, true, :, exit), past the keywords of if,
// while and braces, variable settings and redirections in front of it; none when there is none.
std::optional<std::string> shell_command_program(std::string_view command);

// One [Desktop Entry] file's keys that the scan reads, as the desktop reads them: a later
// occurrence of a key replaces an earlier one, booleans are "true"/"1" and "false"/"0" (anything
// else counts as the key's default).
struct DesktopEntry {
    std::optional<std::string> name;
    std::optional<std::string> exec;
    std::optional<std::string> path;  // the folder the command starts in
    std::uint32_t exec_keys = 0;      // how many Exec keys the group holds
    bool hidden = false;
    bool gnome_enabled = true;
    std::optional<std::string> only_show_in;  // desktops, ";"-separated
    std::optional<std::string> not_show_in;
    std::optional<std::string> try_exec;      // a program that must exist for the entry to start
    bool dbus_activatable = false;            // started as the D-Bus service of its name, not by Exec
    bool terminal = false;                    // started inside a terminal emulator
    bool unreadable = false;                  // the desktop's library refuses the file
};
DesktopEntry read_desktop_entry(std::string_view text);
// Whether the desktop starts the entry: not hidden nor turned off, meant for one of the current
// desktops (XDG_CURRENT_DESKTOP, ":"-separated), its TryExec program found.
bool desktop_entry_starts(const DesktopEntry& entry, std::string_view current_desktops,
                          const std::vector<std::filesystem::path>& search_path);

// The words of an Exec value as the desktop splits them (platform::desktop_exec_argv); none when
// a quote is not closed.
std::optional<std::vector<std::string>> exec_words(std::string_view exec);
// The program of an Exec value: its first word after unquoting, as written.
std::optional<std::string> exec_program(std::string_view exec);

// What a command's words run. A launcher of the system's (env, nohup, nice, timeout ...) is looked
// through to the command it starts, its options read with their values; an interpreter (sh, bash,
// python3, perl ...) names the script it is given as the program. Bare names are looked up on the
// search path, relative paths from the working folder (none: kept as written).
//
// `unsure` says why the line cannot be read for certain, and the program then gets no verdict:
// "inline_code" (the interpreter is given code of its own, or its input), "unknown_option" (an
// option not known here before the program), "unknown_wrapper" (a program that starts others in
// ways not read here: the dynamic loader, flock, systemd-run ...), "renamed_link" (a launcher or
// interpreter reached through a link of another name), "path_shadow" (a bare name found in a folder
// the user can write, ahead of a system folder holding the same name), "unread_line" (a line this
// reader does not follow: env -S with quotes, launchers stacked too deep, ...), "environment" (a
// variable set for it is not one known to leave what it loads or runs unchanged: `detail` names
// it), "from_input" (xargs: the command's words come from its input or a file), "start_hook" (an
// interpreter that loads a start-up file of the person's before the script: `detail` names it;
// looked for below `home`, the home of the person it runs as, when given).
// An option not known here ("unknown_option") is named in `detail`.
// A program of the system's started on its own is judged with the interpreter of its "#!" line:
// one of the user's (found on the search path for "#!/usr/bin/env NAME") is then the program.
// "unread_key" (a setting or a part of the line that can change which program runs or what it
// loads, and that this reader does not follow: `detail` names it as written) gives no verdict
// either; for "unknown_wrapper", `detail` names what the launcher starts where the line tells
// ("flatpak run APP").
struct RunTarget {
    std::optional<std::string> program;
    std::optional<std::string> interpreter;
    std::optional<std::string> unsure;
    std::optional<std::string> detail;
    std::optional<std::string> builtin;  // a shell's own command: the shell runs it
    // A relative program or script was found from the working folder: whoever sets that folder
    // decides what runs.
    bool from_working_folder = false;
};
RunTarget what_runs(const std::vector<std::string>& words, const std::vector<std::filesystem::path>& search_path,
                    const std::filesystem::path& working_folder = {}, const std::filesystem::path& home = {});

// Whether the user can write into the folder (or the file).
bool user_can_write(const std::filesystem::path& path);

// Whether setting the environment variable may change what a program loads or runs: every
// variable but those known not to (locale, time zone, display, terminal ...).
bool changes_what_runs(std::string_view variable);

// Whether a program is a file of the distribution's own tree once ".." and links are resolved; a
// program that does not exist is not.
bool is_system_program(std::string_view program);
// Whether what a line runs is surely a program of the distribution's own tree.
bool surely_system(const RunTarget& target);

// An entry's item from what its command runs: a verdict, a running state and a name from the
// program only when the command was read for certain.
AutostartItem run_item(ItemFields fields, const RunTarget& target, const ScanEnvironment& environment);

// Whether a program's file name is that of a shell or script interpreter, or of a launcher.
bool is_interpreter_name(std::string_view file_name);
bool is_launcher_name(std::string_view file_name);

// The words of the first simple command a shell command line runs, from its program on (as
// shell_command_program finds it); empty when there is none.
std::vector<std::string> shell_command_words(std::string_view command);
// The words of each simple command a shell command line runs, guards and folder changes left out.
std::vector<std::vector<std::string>> shell_commands(std::string_view command);
// The first word of the first simple command of a shell line, guards and the shell's own commands
// included; none for a line of none.
std::optional<std::string> shell_first_name(std::string_view command);
// Whether the shell runs a command of this name itself, whatever lies on its search path.
bool is_shell_builtin(std::string_view name);

// Whether a shell command line sets a variable that changes what loads or runs
// ("LD_PRELOAD=x prog", "export BASH_ENV=x").
bool shell_sets_what_runs(std::string_view command);

}  // namespace brisklet::autostart
