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

}  // namespace

DesktopEntry read_desktop_entry(std::string_view text) {
    DesktopEntry entry;
    std::optional<bool> hidden, enabled;
    auto boolean = [](std::string_view value) -> std::optional<bool> {
        if (value == "true" || value == "1") return true;
        if (value == "false" || value == "0") return false;
        return std::nullopt;
    };
    bool in_group = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim_blanks(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_group = line == "[Desktop Entry]";  // a group written twice is one group
            continue;
        }
        if (!in_group) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim_blanks(line.substr(0, eq));
        std::string value(trim_blanks(line.substr(eq + 1)));
        // A later occurrence of a key replaces the earlier one.
        if (key == "Name") entry.name = value;
        else if (key == "Exec") {
            entry.exec = value;
            ++entry.exec_keys;
        } else if (key == "Path") entry.path = value;
        else if (key == "Hidden") hidden = boolean(value);
        else if (key == "X-GNOME-Autostart-enabled") enabled = boolean(value);
        else if (key == "OnlyShowIn") entry.only_show_in = value;
        else if (key == "NotShowIn") entry.not_show_in = value;
        else if (key == "TryExec") entry.try_exec = value;
    }
    entry.hidden = hidden.value_or(false);
    entry.gnome_enabled = enabled.value_or(true);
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
        // A string value: the key file's escapes, no shell quoting.
        std::string program;
        for (std::size_t i = 0; i < entry.try_exec->size(); ++i) {
            const char c = (*entry.try_exec)[i];
            if (c != '\\' || i + 1 >= entry.try_exec->size()) {
                if (c != '\\') program += c;
                continue;
            }
            const char e = (*entry.try_exec)[++i];
            program += e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        }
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
            if (entry.exec) {
                const fs::path folder = entry.path && !entry.path->empty() ? fs::path(*entry.path) : environment.home;
                if (auto words = exec_words(*entry.exec)) target = what_runs(*words, environment.search_path, folder);
                else target.unsure = "unread_line";
            }
            if (kind == AutostartKind::global_agent && surely_system(target)) continue;
            // An entry the desktop will not start is turned off, and never said to start at login.
            const bool starts = desktop_entry_starts(entry, environment.env ? environment.env("XDG_CURRENT_DESKTOP").value_or("") : "",
                                                     environment.search_path);
            auto item = run_item(ItemFields{kind, file.stem().string(), entry.name, std::nullopt, file.string(),
                                            file.string(), starts, std::nullopt, starts, std::nullopt, entry.exec},
                                 target, environment);
            item.exec_keys = entry.exec_keys;
            if (kind == AutostartKind::global_agent) item.defined_in = {file.string()};
            out.push_back(std::move(item));
        }
    };
    read_folder(environment.user_autostart, AutostartKind::user_agent);
    for (const auto& folder : environment.system_autostart) read_folder(folder, AutostartKind::global_agent);
}

}  // namespace brisklet::autostart
