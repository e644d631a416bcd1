/*
 * Gathers everything that starts on its own into one list: Windows Run keys, Startup folders,
 * services and task files, read through the registry and a folder standing for a Windows drive,
 * plus the desktop, systemd and cron entries added by functions declared in scan.h. A Scan holds a
 * reference to the environment, the lower-cased system-root prefix and the growing item list, and
 * each of its passes pushes items built with make_item. list_autostart_entries widens a copy of
 * the environment with the user manager's folders, then runs every pass in a fixed order. It then
 * drops entries made wholly of unchanged package files and sorts by label. system_environment
 * builds the live machine's environment from process variables, running processes and fixed
 * systemd and cron paths.
 */
#include "core/autostart/scan.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/text.h"
#include "platform/capped_process.h"
#include "platform/identity.h"
#include "platform/package_files.h"
#include "platform/systemd_units.h"
#include "platform/ports.h"
#include "platform/registry.h"

namespace brisklet::autostart {

namespace {

namespace fs = std::filesystem;
namespace reg = platform::winreg;

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kRun32Key = "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kApprovedKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";
constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// "SystemRoot" (else C:\Windows), lower-cased, with one trailing backslash.
std::string system_root_prefix(const EnvLookup& env) {
    // Lower-cased first and then stripped of trailing backslashes, so "C:\WINDOWS\\" gives
    // "c:\windows\". An unset or non-UTF-8 SystemRoot falls back to the default.
    std::string root = "C:\\Windows";
    if (auto value = env("SystemRoot"); value && is_valid_utf8(*value)) root = *value;
    root = ascii_lower(root);
    while (!root.empty() && root.back() == '\\') root.pop_back();
    return root + "\\";
}

// StartupApproved: false exactly when the value's first byte has its lowest bit set.
bool approved(const std::optional<reg::Key>& approval, const std::string& name) {
    // A missing approval key, or a missing or empty value, counts as approved. Example: first byte
    // 0x03 has bit 0 set and gives false, while 0x02 gives true.
    if (!approval) return true;
    auto data = reg::reg_get_value(*approval, "", name, reg::kTypeBinary);
    if (!data || data->empty()) return true;
    return ((*data)[0] & 1) == 0;
}

// Reads the first four bytes little-endian: 02 01 00 00 gives 0x102 = 258. Data shorter than four
// bytes, or a missing value, gives none.
std::optional<std::uint32_t> reg_get_dword(const reg::Key& key, std::string_view subkey, std::string_view name) {
    auto data = reg::reg_get_value(key, subkey, name, reg::kTypeDword);
    if (!data || data->size() < 4) return std::nullopt;
    return static_cast<std::uint32_t>((*data)[0]) | static_cast<std::uint32_t>((*data)[1]) << 8 |
           static_cast<std::uint32_t>((*data)[2]) << 16 | static_cast<std::uint32_t>((*data)[3]) << 24;
}

// An entry whose program could not be resolved gets no running state at all, rather than "not
// running".
std::optional<bool> running_of(const ScanEnvironment& e, const std::optional<std::string>& program) {
    if (!program) return std::nullopt;
    return is_program_running(e.running_names, *program);
}

// Every pass appends to `items`. `env` is a reference, so the environment must outlive the Scan.
// `root_prefix` is the value the passes compare programs against to leave out the system's own.
struct Scan {
    const ScanEnvironment& env;
    std::string root_prefix;
    std::vector<AutostartItem> items;

    void run_keys() {
        struct Row {
            reg::Root root;
            std::string_view hive, key, approval;
            AutostartKind kind;
        };
        // HKLM has two rows, the native and WOW6432Node Run keys. They share a kind but read their
        // approval from different StartupApproved subkeys ("Run" and "Run32").
        const Row rows[] = {{reg::Root::current_user, "HKCU", kRunKey, "Run", AutostartKind::user_agent},
                            {reg::Root::local_machine, "HKLM", kRunKey, "Run", AutostartKind::global_agent},
                            {reg::Root::local_machine, "HKLM", kRun32Key, "Run32", AutostartKind::global_agent}};
        for (const Row& row : rows) {
            auto key = reg::open_key(row.root, row.key);
            if (!key) continue;
            auto approval = reg::open_key(row.root, std::string(kApprovedKey) + std::string(row.approval));
            for (const std::string& name : reg::value_names(*key)) {
                auto value = reg::query_string(*key, "", name);
                if (!value) continue;
                // Expansion comes before resolving, so a value such as "%SystemRoot%\x.exe" is
                // compared in full against the prefix. A resolved program under the system root is
                // dropped entirely. An entry whose program cannot be resolved is still listed,
                // with no program.
                auto program = resolve_program_path(expand_env_vars(*value, env.env));
                if (program && under_system_root(root_prefix, *program)) continue;
                // Gives, for example, "HKCU\Software\Microsoft\Windows\CurrentVersion\Run\Name".
                // The value name doubles as the label and as the approval value's name.
                std::string location = std::string(row.hive) + "\\" + std::string(row.key) + "\\" + name;
                items.push_back(make_item(ItemFields{row.kind, name, std::nullopt, program, location, std::nullopt, true,
                                                     std::nullopt, approved(approval, name), running_of(env, program)},
                                          env.trash));
            }
        }
    }

    void startup_folders() {
        if (!env.windows_root) return;
        struct Row {
            fs::path folder;
            reg::Root root;
            AutostartKind kind;
        };
        const fs::path& base = *env.windows_root;
        const Row rows[] = {
            {base / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup", reg::Root::current_user,
             AutostartKind::user_agent},
            {base / "ProgramData/Microsoft/Windows/Start Menu/Programs/StartUp", reg::Root::local_machine,
             AutostartKind::global_agent}};
        for (const Row& row : rows) {
            std::error_code ec;
            // A missing or unreadable folder skips its row. An error during iteration ends that
            // folder early without reporting anything.
            fs::directory_iterator it(row.folder, ec);
            if (ec) continue;
            auto approval = reg::open_key(row.root, std::string(kApprovedKey) + "StartupFolder");
            for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
                std::string name = it->path().filename().string();
                if (ascii_lower(name) == "desktop.ini") continue;
                std::string full = it->path().string();
                std::optional<std::string> program = full;
                // The match ignores letter case. A shortcut's program is the target read from its
                // bytes, and an unreadable or malformed shortcut leaves the program empty. Any
                // other file is its own program.
                if (ascii_lower(name).ends_with(".lnk")) {
                    auto bytes = read_entry_file(it->path());
                    program = bytes ? lnk_target(*bytes) : std::nullopt;
                }
                items.push_back(make_item(ItemFields{row.kind, name, path_file_stem(name), program, full, full, true,
                                                     std::nullopt, approved(approval, name), running_of(env, program)},
                                          env.trash));
            }
        }
    }

    void services() {
        auto key = reg::open_key(reg::Root::local_machine, kServicesKey);
        if (!key) return;
        for (const std::string& name : reg::reg_subkey_names(*key)) {
            // Only a Start value of exactly 2 passes. A missing or short value gives none, which
            // never equals 2.
            if (reg_get_dword(*key, name, "Start") != 2u) continue;
            auto type = reg_get_dword(*key, name, "Type");
            // Type must have bit 0x10 or 0x20 set: 0x110 passes, 0x1 does not, and a missing Type
            // is skipped.
            if (!type || (*type & 0x30) == 0) continue;
            auto image = reg::query_string(*key, name, "ImagePath");
            if (!image) continue;
            auto program = resolve_program_path(expand_env_vars(*image, env.env));
            if (program && under_system_root(root_prefix, *program)) continue;
            std::optional<std::string> app_name = reg::query_string(*key, name, "DisplayName");
            // A DisplayName beginning with "@" is not shown as written, and the service stays
            // unnamed.
            if (app_name && app_name->starts_with("@")) app_name.reset();
            std::optional<bool> running;
            // Without a service query the running state stays none. Services are always listed as
            // approved.
            if (env.services) running = (*env.services)(name);
            items.push_back(make_item(ItemFields{AutostartKind::daemon, name, app_name, program,
                                                 "HKLM\\" + std::string(kServicesKey) + "\\" + name, std::nullopt,
                                                 true, std::nullopt, true, running},
                                      env.trash));
        }
    }

    void tasks() {
        if (!env.windows_root) return;
        const fs::path tasks_root = *env.windows_root / "Windows/System32/Tasks";
        // Walks the task folders depth-first with an explicit stack. Each folder's entries are
        // sorted before use, so a given tree is always read in the same order.
        std::vector<fs::path> stack{tasks_root};
        while (!stack.empty()) {
            fs::path folder = std::move(stack.back());
            stack.pop_back();
            std::error_code ec;
            std::vector<fs::directory_entry> entries;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
            std::sort(entries.begin(), entries.end());
            for (const auto& entry : entries) {
                std::error_code sec;
                // A directory reached through a link is not descended into, which keeps link
                // cycles from looping. It then falls through to the file read.
                if (entry.is_directory(sec) && !entry.is_symlink(sec)) {
                    // Only the top-level "Microsoft" folder, in any letter case, is left out; a
                    // folder of that name deeper down is still walked.
                    if (folder == tasks_root && ascii_lower(entry.path().filename().string()) == "microsoft") continue;
                    stack.push_back(entry.path());
                    continue;
                }
                auto bytes = read_entry_file(entry.path());
                if (!bytes) continue;
                TaskInfo task = read_task(decode_task_bytes(*bytes));
                // A task that neither runs at load nor repeats at an interval is not listed.
                if (!task.run_at_load && !task.interval_seconds) continue;
                std::optional<std::string> program;
                // A task with no command is still listed, with no program. One whose resolved
                // program is under the system root is dropped.
                if (task.command) {
                    program = resolve_program_path(expand_env_vars(*task.command, env.env));
                    if (program && under_system_root(root_prefix, *program)) continue;
                }
                std::string full = entry.path().string();
                std::error_code rec;
                fs::path rel = entry.path().lexically_relative(tasks_root);
                // The label is the path below the tasks folder, for example "Vendor\Updater". It
                // falls back to the full path when the relative form is empty or climbs out with
                // "..".
                std::string label = rel.empty() || rel.string().starts_with("..") ? full : rel.string();
                items.push_back(make_item(ItemFields{AutostartKind::scheduled_task, label, std::nullopt, program, full,
                                                     full, task.run_at_load, task.interval_seconds, task.enabled,
                                                     running_of(env, program)},
                                          env.trash));
            }
        }
    }
};

// Splits a colon-separated list and keeps only non-empty absolute entries: "/a::b:/c" gives /a and
// /c. An empty string gives no folders.
std::vector<fs::path> split_dirs(const std::string& list) {
    std::vector<fs::path> out;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        auto colon = list.find(':', pos);
        if (colon == std::string::npos) colon = list.size();
        if (colon > pos && list[pos] == '/') out.emplace_back(list.substr(pos, colon - pos));
        pos = colon + 1;
    }
    return out;
}

}  // namespace

ScanEnvironment system_environment() {
    ScanEnvironment e;
    // An unset variable gives none, while a variable that is set but empty gives an empty string.
    e.env = [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    };
    // Names are lower-cased here to match how is_program_running compares them.
    for (const auto& [pid, name] : platform::ports::process_names()) e.running_names.insert(ascii_lower(name));
    // Only absolute values count. A relative or empty XDG variable falls back to its home-based
    // default.
    auto absolute = [&](const char* var) -> std::optional<fs::path> {
        auto v = e.env(var);
        if (v && !v->empty() && v->front() == '/') return fs::path(*v);
        return std::nullopt;
    };
    // With HOME unset the config and data folders become relative paths, and no home trash is set.
    fs::path home = e.env("HOME").value_or("");
    e.home = home;
    fs::path config = absolute("XDG_CONFIG_HOME").value_or(home / ".config");
    fs::path data = absolute("XDG_DATA_HOME").value_or(home / ".local/share");
    e.user_autostart = config / "autostart";
    auto dirs = e.env("XDG_CONFIG_DIRS");
    for (const auto& dir : split_dirs(dirs && !dirs->empty() ? *dirs : "/etc/xdg")) e.system_autostart.push_back(dir / "autostart");
    // The default list is used only when PATH is unset. A PATH that is set but empty gives an
    // empty search path.
    e.search_path = split_dirs(e.env("PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
    // The order is the runtime folder, the data home, each XDG_DATA_DIRS entry, then /usr/share.
    // /usr/share may therefore appear twice.
    if (auto runtime = absolute("XDG_RUNTIME_DIR")) e.dbus_service_dirs.push_back(*runtime / "dbus-1/services");
    e.dbus_service_dirs.push_back(data / "dbus-1/services");
    auto data_dirs = e.env("XDG_DATA_DIRS");
    for (const auto& dir : split_dirs(data_dirs && !data_dirs->empty() ? *data_dirs : "/usr/local/share:/usr/share")) {
        e.dbus_service_dirs.push_back(dir / "dbus-1/services");
    }
    e.dbus_service_dirs.emplace_back("/usr/share/dbus-1/services");
    if (!home.empty()) e.trash.home_trash = (data / "Trash").string() + "/";
    if (auto uid = platform::current_user_sid()) e.trash.volume_trash = "/.Trash-" + *uid + "/";

    e.system_unit_config = "/etc/systemd/system";
    e.system_unit_paths = {"/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system",
                           "/usr/lib/systemd/system", "/lib/systemd/system"};
    e.user_unit_config = config / "systemd/user";
    e.global_unit_config = "/etc/systemd/user";
    // Every folder the user manager reads units from, in its order of precedence.
    const auto runtime = absolute("XDG_RUNTIME_DIR");
    // Kept in the user manager's order of precedence. Folders below XDG_RUNTIME_DIR are added only
    // when that variable is absolute.
    e.user_unit_paths = {config / "systemd/user.control"};
    if (runtime) {
        for (const char* below : {"systemd/user.control", "systemd/transient", "systemd/generator.early"}) e.user_unit_paths.push_back(*runtime / below);
    }
    e.user_unit_paths.push_back(config / "systemd/user");
    auto config_dirs = e.env("XDG_CONFIG_DIRS");
    for (const auto& dir : split_dirs(config_dirs && !config_dirs->empty() ? *config_dirs : "/etc/xdg")) {
        e.user_unit_paths.push_back(dir / "systemd/user");
    }
    e.user_unit_paths.emplace_back("/etc/systemd/user");
    if (runtime) e.user_unit_paths.push_back(*runtime / "systemd/user");
    e.user_unit_paths.emplace_back("/run/systemd/user");
    if (runtime) e.user_unit_paths.push_back(*runtime / "systemd/generator");
    e.user_unit_paths.push_back(data / "systemd/user");
    {
        auto data_dirs = e.env("XDG_DATA_DIRS");
        for (const auto& dir : split_dirs(data_dirs && !data_dirs->empty() ? *data_dirs : "/usr/local/share:/usr/share")) {
            e.user_unit_paths.push_back(dir / "systemd/user");
        }
    }
    for (const char* dir : {"/usr/local/lib/systemd/user", "/usr/lib/systemd/user"}) e.user_unit_paths.emplace_back(dir);
    if (runtime) e.user_unit_paths.push_back(*runtime / "systemd/generator.late");
    e.user_environment_d = config / "environment.d";
    e.user_manager_conf = {"/etc/systemd/user.conf",          "/etc/systemd/user.conf.d",
                           "/run/systemd/user.conf.d",        "/usr/local/lib/systemd/user.conf.d",
                           "/usr/lib/systemd/user.conf.d",    config / "systemd/user.conf",
                           config / "systemd/user.conf.d"};
    e.unit_running = platform::systemd_unit_active;

    e.user_crontab = []() -> std::optional<std::string> {
        // The output is capped at the entry-file limit. Any outcome other than a normal exit with
        // status 0, including a user with no table, gives none.
        auto run = platform::run_capped("/usr/bin/crontab", {"-l"}, std::nullopt, kMaxEntryFileBytes);
        if (run.outcome != platform::CappedRun::Outcome::exited || run.exit_code != 0) return std::nullopt;
        return run.out;
    };
    // The user name comes from USER, else LOGNAME, else the literal "user".
    e.user_crontab_location = fs::path("/var/spool/cron/crontabs") / e.env("USER").value_or(e.env("LOGNAME").value_or("user"));
    e.system_crontab = "/etc/crontab";
    e.cron_d = "/etc/cron.d";
    e.package_files = [](const std::vector<std::string>& files) { return platform::unchanged_package_files(files); };
    return e;
}

// The target's program always replaces the given one. An unsure target clears any running state
// and names the item by its label when it has no name. A certain target with a program computes
// the running state only when none was supplied, so a verdict from systemd is kept.
AutostartItem run_item(ItemFields fields, const RunTarget& target, const ScanEnvironment& environment) {
    fields.program = target.program;
    if (target.unsure) {
        fields.running.reset();
        // Named by the entry itself, never by a program it may not run.
        if (!fields.app_name) fields.app_name = fields.label;
    } else if (target.program && !fields.running) {
        fields.running = is_program_running(environment.running_names, *target.program);
    }
    AutostartItem item = make_item(std::move(fields), environment.trash);
    item.interpreter = target.interpreter;
    item.unsure = target.unsure;
    if (target.unsure) item.unsure_detail = target.detail;
    item.builtin = target.builtin;
    return item;
}

void leave_out_package_entries(const ScanEnvironment& environment, std::vector<AutostartItem>& items) {
    if (!environment.package_files) return;
    // Besides the files that define an entry, the program and the interpreter it runs shape what
    // runs: a script of a package's that was edited is no longer the package's word. A program not
    // found (a bare or relative name) is no package's file.
    auto files_of = [](const AutostartItem& item) {
        // Defining files plus the program and interpreter when known. Example: a unit file and its
        // script both count, so editing the script keeps the entry.
        std::vector<std::string> out = item.defined_in;
        for (const auto& file : {item.program, item.interpreter}) {
            if (file) out.push_back(*file);
        }
        return out;
    };
    std::vector<std::string> files;
    for (const auto& item : items) {
        // Unsure, skipped or file-less items are neither asked about here nor removed below.
        if (item.unsure || item.skipped || item.defined_in.empty()) continue;
        auto own = files_of(item);
        files.insert(files.end(), own.begin(), own.end());
    }
    std::sort(files.begin(), files.end());
    // Sorted and unique, so `packaged` can find each file's index by lower_bound. Every file
    // looked up there was inserted here, so the index always lands on an exact match.
    files.erase(std::unique(files.begin(), files.end()), files.end());
    if (files.empty()) return;
    const std::vector<bool> unchanged = environment.package_files(files);
    // An answer of the wrong length removes nothing.
    if (unchanged.size() != files.size()) return;
    auto packaged = [&](const std::string& file) {
        const auto at = std::lower_bound(files.begin(), files.end(), file);
        return unchanged[static_cast<std::size_t>(at - files.begin())];
    };
    // An entry whose verdict is not certain is never taken for the system's: its files say what it
    // is, not what it runs.
    std::erase_if(items, [&](const AutostartItem& item) {
        if (item.unsure || item.skipped || item.defined_in.empty()) return false;
        const auto own = files_of(item);
        // An item is removed only when every one of its files is an unchanged package file. A
        // single changed or foreign file keeps it.
        return std::all_of(own.begin(), own.end(), packaged);
    });
}

std::vector<AutostartItem> list_autostart_entries(const ScanEnvironment& given) {
    // What the user manager starts sees the folders its own settings add.
    ScanEnvironment environment = given;
    add_manager_folders(environment);
    Scan scan{environment, system_root_prefix(environment.env), {}};
    // The passes run in this order, and that order is what the stable sort keeps among items with
    // equal labels.
    scan.run_keys();
    scan.startup_folders();
    add_xdg_entries(environment, scan.items);
    scan.services();
    add_systemd_entries(environment, scan.items);
    scan.tasks();
    add_cron_entries(environment, scan.items);
    leave_out_package_entries(environment, scan.items);
    // Sorting comes after the package filter, so the result is ordered whatever was removed.
    sort_items(scan.items);
    return std::move(scan.items);
}

// Scans the live machine.
std::vector<AutostartItem> list_autostart_entries() { return list_autostart_entries(system_environment()); }

}  // namespace brisklet::autostart
