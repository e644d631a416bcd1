/*
 * Builds the ordered table of known places and their types. With a non-empty home, it first adds
 * tool and data folders below home, then the six user folders. Each user folder comes from the
 * user-dirs text or falls back to its English name under home, and home itself follows. Fixed
 * system folders end the table in every case.
 */
#include "core/places/places_table.h"

#include <algorithm>

#include "core/places/user_dirs.h"

namespace brisklet::places {
namespace {

using scan::PlaceType;

// Adds a separator only when home lacks one, e.g. "/home/a" and "/home/a/" both give
// "/home/a/.cache".
std::string joined(std::string_view home, std::string_view name) {
    std::string p(home);
    if (p.empty() || p.back() != '/') p.push_back('/');
    p.append(name);
    return p;
}

}  // namespace

scan::KnownPlaces places_table(const std::optional<std::string>& home, std::string_view user_dirs_text) {
    scan::KnownPlaces table;
    // Without a known, non-empty home, no entry below it is made and the table holds only the
    // system folders.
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
        // read_user_dirs leaves out folders equal to home, so a user folder set to home falls back
        // to its English name here.
        const std::vector<UserDir> named = read_user_dirs(user_dirs_text, *home);
        for (const auto& u : kUserFolders) {
            // The parsed list holds one entry per key, so the first match is the only one.
            auto found = std::find_if(named.begin(), named.end(), [&](const UserDir& d) { return d.key == u.key; });
            table.emplace_back(found != named.end() ? found->path : joined(*home, u.english), u.type);
        }
        // Home is added with trailing slashes removed, so "/home/a//" gives "/home/a", while "/"
        // stays "/".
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
    // System folders are added whether or not home is known, always after every home entry.
    for (const auto& s : kSystem) table.emplace_back(std::string(s.path), s.type);
    return table;
}

}  // namespace brisklet::places
