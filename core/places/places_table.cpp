#include "core/places/places_table.h"

namespace brisklet::places {
namespace {

using scan::PlaceType;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The value of KEY in shell quoting: "..." with backslash escapes.
std::optional<std::string> quoted_value(std::string_view v) {
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        out.push_back(v[i]);
    }
    return out;
}

std::string joined(std::string_view home, std::string_view name) {
    std::string p(home);
    if (p.empty() || p.back() != '/') p.push_back('/');
    p.append(name);
    return p;
}

}  // namespace

std::optional<std::string> user_dir(std::string_view text, std::string_view key, std::string_view home) {
    std::optional<std::string> found;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) continue;
        auto value = quoted_value(trim(line.substr(eq + 1)));
        if (!value) continue;
        constexpr std::string_view kHome = "$HOME";
        std::string path;
        if (value->rfind(kHome, 0) == 0 && (value->size() == kHome.size() || (*value)[kHome.size()] == '/'))
            path = std::string(home) + value->substr(kHome.size());
        else if (!value->empty() && value->front() == '/')
            path = *value;
        else
            continue;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        found = path;  // the last line for a key holds
    }
    std::string_view h = home;
    while (h.size() > 1 && h.back() == '/') h.remove_suffix(1);
    if (found && *found == h) return std::nullopt;  // a disabled user folder
    return found;
}

scan::KnownPlaces places_table(const std::optional<std::string>& home, std::string_view user_dirs_text) {
    scan::KnownPlaces table;
    if (home && !home->empty()) {
        struct Fixed {
            std::string_view name;
            PlaceType type;
        };
        constexpr Fixed kHomeFolders[] = {
            {".cache", PlaceType::caches}, {".local", PlaceType::app_data}, {".config", PlaceType::app_data},
            {".cargo", PlaceType::dev},    {".rustup", PlaceType::dev},     {".nuget", PlaceType::dev},
            {".gradle", PlaceType::dev},   {".m2", PlaceType::dev},
        };
        for (const auto& f : kHomeFolders) table.emplace_back(joined(*home, f.name), f.type);
        struct UserFolder {
            std::string_view key;
            std::string_view english;
            PlaceType type;
        };
        constexpr UserFolder kUserFolders[] = {
            {"XDG_VIDEOS_DIR", "Videos", PlaceType::media},
            {"XDG_PICTURES_DIR", "Pictures", PlaceType::media},
            {"XDG_MUSIC_DIR", "Music", PlaceType::media},
            {"XDG_DOCUMENTS_DIR", "Documents", PlaceType::documents},
            {"XDG_DESKTOP_DIR", "Desktop", PlaceType::documents},
            {"XDG_DOWNLOAD_DIR", "Downloads", PlaceType::downloads},
        };
        for (const auto& u : kUserFolders) {
            auto named = user_dir(user_dirs_text, u.key, *home);
            table.emplace_back(named ? *named : joined(*home, u.english), u.type);
        }
        std::string h = *home;
        while (h.size() > 1 && h.back() == '/') h.pop_back();
        table.emplace_back(h, PlaceType::other);
    }
    struct System {
        std::string_view path;
        PlaceType type;
    };
    constexpr System kSystem[] = {
        {"/usr", PlaceType::apps},          {"/opt", PlaceType::apps},         {"/snap", PlaceType::apps},
        {"/tmp", PlaceType::caches},        {"/var/tmp", PlaceType::caches},   {"/var/cache", PlaceType::caches},
        {"/boot", PlaceType::system},       {"/etc", PlaceType::system},       {"/var/log", PlaceType::system},
        {"/swapfile", PlaceType::system},   {"/swap.img", PlaceType::system},  {"/var/lib", PlaceType::app_data},
    };
    for (const auto& s : kSystem) table.emplace_back(std::string(s.path), s.type);
    return table;
}

}  // namespace brisklet::places
