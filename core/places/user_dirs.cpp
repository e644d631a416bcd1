/*
 * Reads the user folders from a user-dirs.dirs text. read_line takes one assignment line apart
 * into a key and an absolute folder, expanding $HOME and unescaping backslashes. read_user_dirs
 * runs it over each line, keeps one entry per key with the last value, and finally drops folders
 * equal to home.
 */
#include "core/places/user_dirs.h"

#include <algorithm>
#include <optional>

namespace brisklet::places {
namespace {

constexpr std::string_view kBlanks = " \t";

// An empty or all-blank line gives an empty view.
std::string_view skip_blanks(std::string_view s) {
    const auto at = s.find_first_not_of(kBlanks);
    return at == std::string_view::npos ? std::string_view{} : s.substr(at);
}

// Stops at one character, so the root "/" survives.
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// key views the text being read; read_user_dirs copies it into a string before storing it.
struct Entry {
    std::string_view key;
    std::string path;
};

// One line's key and folder; nothing for a line that names none.
std::optional<Entry> read_line(std::string_view line, std::string_view home) {
    line = skip_blanks(line);
    const std::string_view key = line.substr(0, line.find_first_of(" \t="));
    // The key must be longer than the 8 characters of "XDG_" and "_DIR" together, so "XDG__DIR" is
    // rejected.
    if (key.size() <= 8 || !key.starts_with("XDG_") || !key.ends_with("_DIR")) return std::nullopt;
    line = skip_blanks(line.substr(key.size()));
    if (!line.starts_with('=')) return std::nullopt;
    line = skip_blanks(line.substr(1));
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);
    std::string path;
    // home arrives without trailing slashes, so a slash is added except after the root, e.g. home
    // "/" gives "/Music", not "//Music".
    if (line.starts_with("$HOME/")) {
        if (home.empty()) return std::nullopt;
        path = std::string(home);
        if (path.back() != '/') path.push_back('/');
        line.remove_prefix(6);
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    for (std::size_t i = 0;; ++i) {
        if (i == line.size()) return std::nullopt;  // no closing quote
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        path.push_back(line[i]);
    }
    return Entry{key, without_trailing_slashes(std::move(path))};
}

}  // namespace

std::vector<UserDir> read_user_dirs(std::string_view text, std::string_view home) {
    // Home is trimmed once so the $HOME expansion and the removal below see the same form, e.g.
    // home "/home/a/" still drops a "$HOME/" entry.
    const std::string home_path = without_trailing_slashes(std::string(home));
    std::vector<UserDir> found;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        std::optional<Entry> entry = read_line(line, home_path);
        if (!entry) continue;
        auto same = std::find_if(found.begin(), found.end(), [&](const UserDir& d) { return d.key == entry->key; });
        // A repeated key replaces the path but keeps its first position.
        if (same != found.end()) same->path = std::move(entry->path);
        else found.push_back({std::string(entry->key), std::move(entry->path)});
    }
    // Removal runs after merging, so a later line that points a key at home drops that key even
    // when an earlier line named another folder.
    std::erase_if(found, [&](const UserDir& d) { return d.path == home_path; });
    return found;
}

}  // namespace brisklet::places
