// The desktop's autostart entries (freedesktop "Desktop Application Autostart"): the user's
// folder stands for the user's Run key and Startup folder, the system's folders for the machine's.

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "core/autostart/scan.h"
#include "platform/desktop_exec.h"

namespace brisklet::autostart {

namespace {

namespace fs = std::filesystem;

// A string value of a key file: its escapes (\\s \\n \\t \\r \\\\) read, no shell quoting.
std::string key_file_string(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\' || i + 1 >= value.size()) {
            if (c != '\\') out += c;
            continue;
        }
        const char e = value[++i];
        out += e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
    return out;
}

// A field code the desktop fills from the entry itself or leaves out ("%c" its name, "%k" its
// file, "%i" its icon, the old ones): only the file and URL codes stand for nothing at login.
std::optional<std::string> unread_field_code(const std::vector<std::string>& words) {
    for (const auto& word : words) {
        for (std::size_t i = 0; i + 1 < word.size(); ++i) {
            if (word[i] != '%') continue;
            const char code = word[++i];
            if (code == '%' || code == 'f' || code == 'F' || code == 'u' || code == 'U') continue;
            return std::string{'%', code};
        }
    }
    return std::nullopt;
}

// What a D-Bus activatable entry runs: the Exec of the session bus's service file that claims its
// name, as the bus finds it: every ".service" file of each service folder is read for its Name=,
// the folders in the bus's order, the first folder with a claim winning. Two files claiming the
// name in one folder, or a file there that cannot be read, leave it unknown which one runs.
// `file` is the service file found.
RunTarget dbus_target(const std::string& id, const ScanEnvironment& environment, std::optional<std::string>& command,
                      std::optional<std::string>& file) {
    RunTarget target;
    auto unread = [&](std::string detail) {
        RunTarget out;
        out.unsure = "unread_key";
        out.detail = std::move(detail);
        return out;
    };
    for (const auto& dir : environment.dbus_service_dirs) {
        std::error_code ec;
        std::vector<std::string> names;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.ends_with(".service")) names.push_back(name);
        }
        if (names.size() > kMaxFolderEntries) return unread("Name=");
        std::sort(names.begin(), names.end());
        std::vector<std::pair<fs::path, std::vector<std::pair<std::string, std::string>>>> claims;
        bool unreadable = false;
        for (const auto& name : names) {
            const fs::path path = dir / name;
            auto read = read_entry(path);
            if (!read.bytes) {
                unreadable = unreadable || read.refusal != "missing";
                continue;
            }
            auto keys = platform::key_file_group(*read.bytes, "D-BUS Service");
            if (!keys) {
                unreadable = true;
                continue;
            }
            for (const auto& [key, value] : *keys) {
                if (key == "Name" && value == id) {
                    claims.emplace_back(path, *keys);
                    break;
                }
            }
        }
        if (claims.empty()) {
            if (unreadable) {
                target.unsure = "unread_line";
                return target;
            }
            continue;
        }
        file = claims.front().first.string();
        if (claims.size() > 1 || unreadable) return unread("Name=");
        std::optional<std::string> exec, other;
        for (const auto& [key, value] : claims.front().second) {
            if (key == "Exec") exec = value;
            else if (key != "Name" && key != "AssumedAppArmorLabel" && !other) other = key + "=";
        }
        command = exec;
        if (exec) {
            if (auto words = platform::shell_words(*exec); words && !words->empty()) {
                target = what_runs(*words, environment.search_path, {}, environment.home);
            } else {
                target.unsure = "unread_line";
            }
        }
        // A setting that hands the start to another manager (SystemdService=).
        if (!exec && !other) other = "Exec=";
        if (other) return unread(*other);
        return target;
    }
    return unread("DBusActivatable=");
}

}  // namespace

DesktopEntry read_desktop_entry(std::string_view text) {
    DesktopEntry entry;
    auto boolean = [](std::string_view value) -> std::optional<bool> {
        if (value == "true" || value == "1") return true;
        if (value == "false" || value == "0") return false;
        return std::nullopt;
    };
    // How many Exec keys the group holds: the library keeps only the last.
    bool in_group = false;
    for (std::size_t pos = 0; pos < text.size();) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim_blanks(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_group = line == "[Desktop Entry]";  // a group written twice is one group
            continue;
        }
        const auto eq = line.find('=');
        if (in_group && eq != std::string_view::npos && trim_blanks(line.substr(0, eq)) == "Exec") ++entry.exec_keys;
    }
    auto keys = platform::key_file_group(text, "Desktop Entry");
    if (!keys) {
        entry.unreadable = true;
        return entry;
    }
    std::optional<bool> hidden, enabled, dbus, terminal;
    for (auto& [key, value] : *keys) {
        if (key == "Name") entry.name = value;
        else if (key == "Exec") entry.exec = value;
        else if (key == "Path") entry.path = key_file_string(value);
        else if (key == "Hidden") hidden = boolean(value);
        else if (key == "X-GNOME-Autostart-enabled") enabled = boolean(value);
        else if (key == "OnlyShowIn") entry.only_show_in = value;
        else if (key == "NotShowIn") entry.not_show_in = value;
        else if (key == "TryExec") entry.try_exec = value;
        else if (key == "DBusActivatable") dbus = boolean(value);
        else if (key == "Terminal") terminal = boolean(value);
    }
    entry.hidden = hidden.value_or(false);
    entry.gnome_enabled = enabled.value_or(true);
    entry.dbus_activatable = dbus.value_or(false);
    entry.terminal = terminal.value_or(false);
    return entry;
}

bool desktop_entry_starts(const DesktopEntry& entry, std::string_view current_desktops,
                          const std::vector<fs::path>& search_path) {
    if (entry.hidden || !entry.gnome_enabled) return false;
    auto listed = [&](const std::string& list) {
        for (std::size_t pos = 0; pos <= current_desktops.size();) {
            auto end = current_desktops.find(':', pos);
            if (end == std::string_view::npos) end = current_desktops.size();
            const std::string desktop(current_desktops.substr(pos, end - pos));
            pos = end + 1;
            if (desktop.empty()) continue;
            for (std::size_t at = 0; at < list.size();) {
                auto stop = list.find(';', at);
                if (stop == std::string::npos) stop = list.size();
                if (list.compare(at, stop - at, desktop) == 0) return true;
                at = stop + 1;
            }
        }
        return false;
    };
    if (entry.only_show_in && !listed(*entry.only_show_in)) return false;
    if (entry.not_show_in && listed(*entry.not_show_in)) return false;
    if (entry.try_exec && !entry.try_exec->empty()) {
        const std::string program = key_file_string(*entry.try_exec);
        auto runnable = [](const fs::path& path) {
            std::error_code ec;
            return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
        };
        if (program.find('/') != std::string::npos) return runnable(program);
        return std::any_of(search_path.begin(), search_path.end(), [&](const fs::path& dir) { return runnable(dir / program); });
    }
    return true;
}

std::optional<std::vector<std::string>> exec_words(std::string_view exec) { return platform::desktop_exec_argv(exec); }

std::optional<std::string> exec_program(std::string_view exec) {
    auto words = exec_words(exec);
    if (!words || words->empty() || words->front().empty()) return std::nullopt;
    return words->front();
}

void add_xdg_entries(const ScanEnvironment& environment, std::vector<AutostartItem>& out) {
    const std::optional<std::string> manager_environment = user_manager_environment(environment);
    std::set<std::string> seen;  // file names already taken by a folder of higher precedence
    auto read_folder = [&](const fs::path& folder, AutostartKind kind) {
        std::error_code ec;
        std::vector<std::string> names;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".desktop") names.push_back(it->path().filename().string());
        }
        auto capped = cap_folder_entries(std::move(names), kind, folder.filename().string(), folder.string());
        if (capped.too_many) out.push_back(std::move(*capped.too_many));
        for (const auto& file_name : capped.kept) {
            const fs::path file = folder / file_name;
            std::string name = file.filename().string();
            if (!seen.insert(name).second) continue;
            auto read = read_entry(file);
            if (!read.bytes) {
                if (read.refusal != "missing") out.push_back(skipped_item(kind, file.stem().string(), file.string(), read.refusal));
                continue;
            }
            DesktopEntry entry = read_desktop_entry(*read.bytes);
            RunTarget target;
            std::optional<std::string> command = entry.exec;
            std::optional<std::string> service_file;
            const bool own_folder = entry.path && !entry.path->empty();
            if (entry.unreadable) {
                target.unsure = "unread_line";
            } else if (entry.dbus_activatable) {
                target = dbus_target(file.stem().string(), environment, command, service_file);
            } else if (entry.exec) {
                const fs::path folder = own_folder ? fs::path(*entry.path) : environment.home;
                if (auto words = exec_words(*entry.exec)) {
                    target = what_runs(*words, environment.search_path, folder, environment.home);
                    auto code = unread_field_code(*words);
                    if (!code && !target.unsure && target.from_working_folder && own_folder) code = "Path=";
                    if (code) {
                        target.unsure = "unread_key";
                        target.detail = code;
                    }
                } else {
                    target.unsure = "unread_line";
                }
            }
            if (entry.terminal && !entry.unreadable) {
                // The desktop picks a terminal emulator to start it in.
                target.unsure = "unread_key";
                target.detail = "Terminal=";
            }
            // On a desktop with systemd the manager starts the entries, in its own environment.
            if (manager_environment && !target.unsure) {
                target.unsure = "environment";
                if (!manager_environment->empty()) target.detail = manager_environment;
            }
            // An entry the desktop will not start is turned off, and never said to start at login.
            const bool starts = desktop_entry_starts(entry, environment.env ? environment.env("XDG_CURRENT_DESKTOP").value_or("") : "",
                                                     environment.search_path);
            auto item = run_item(ItemFields{kind, file.stem().string(), entry.name, std::nullopt, file.string(),
                                            file.string(), starts, std::nullopt, starts, std::nullopt, command},
                                 target, environment);
            item.exec_keys = entry.dbus_activatable ? 0 : entry.exec_keys;
            if (kind == AutostartKind::global_agent) {
                item.defined_in = {file.string()};
                if (service_file) item.defined_in.push_back(*service_file);
            }
            out.push_back(std::move(item));
        }
    };
    read_folder(environment.user_autostart, AutostartKind::user_agent);
    // A folder of the person's own (one the manager's settings add in the home) holds their entries.
    for (const auto& folder : environment.system_autostart) {
        const bool own = !environment.home.empty() && folder.string().starts_with(environment.home.string() + "/");
        read_folder(folder, own ? AutostartKind::user_agent : AutostartKind::global_agent);
    }
}

}  // namespace brisklet::autostart
