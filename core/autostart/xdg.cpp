// The desktop's autostart entries (freedesktop "Desktop Application Autostart"): the user's
// folder stands for the user's Run key and Startup folder, the system's folders for the machine's.

#include <algorithm>
#include <fstream>
#include <system_error>

#include "core/autostart/scan.h"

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
    }
    entry.hidden = hidden.value_or(false);
    entry.gnome_enabled = enabled.value_or(true);
    return entry;
}

// Exec's words: string escapes (\s \n \t \r \\) first, then each word either double-quoted with
// its \" \` \$ \\ escapes, or the text up to the next space; none when a quote is not closed.
std::optional<std::vector<std::string>> exec_words(std::string_view exec) {
    std::string unescaped;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) {
            char next = exec[i + 1];
            char mapped = next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : '\0';
            if (mapped) {
                unescaped += mapped;
                ++i;
                continue;
            }
            if (next == '\\') {
                unescaped += '\\';
                ++i;
                continue;
            }
        }
        unescaped += exec[i];
    }
    std::string_view s = unescaped;
    std::vector<std::string> words;
    for (;;) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        if (s.empty()) break;
        std::string word;
        if (s.front() == '"') {
            std::size_t i = 1;
            for (; i < s.size() && s[i] != '"'; ++i) {
                if (s[i] == '\\' && i + 1 < s.size() && std::string_view("\"`$\\").find(s[i + 1]) != std::string_view::npos) ++i;
                word += s[i];
            }
            if (i >= s.size()) return std::nullopt;  // no closing quote
            s.remove_prefix(i + 1);
        } else {
            const auto end = s.find_first_of(" \t");
            word = std::string(s.substr(0, end));
            s.remove_prefix(end == std::string_view::npos ? s.size() : end);
        }
        words.push_back(std::move(word));
    }
    return words;
}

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
            auto item = run_item(ItemFields{kind, file.stem().string(), entry.name, std::nullopt, file.string(),
                                            file.string(), true, std::nullopt, !entry.hidden && entry.gnome_enabled,
                                            std::nullopt, entry.exec},
                                 target, environment);
            item.exec_keys = entry.exec_keys;
            out.push_back(std::move(item));
        }
    };
    read_folder(environment.user_autostart, AutostartKind::user_agent);
    for (const auto& folder : environment.system_autostart) read_folder(folder, AutostartKind::global_agent);
}

}  // namespace brisklet::autostart
