/*
 * Tests the places table built from an optional home folder and the text of an xdg user-dirs file.
 * A shared sample file covers a renamed desktop, an absolute documents folder, a "$HOME/" line,
 * escaped quotes and an unquoted value. The first test reads that sample with read_user_dirs. The
 * second checks places_table's size, its first entry and the PlaceType given to home, user-dir and
 * system paths, both with a home folder and without one.
 */
#include "core/places/places_table.h"

#include <algorithm>

#include "core/places/user_dirs.h"

#include <gtest/gtest.h>

namespace {

using brisklet::places::places_table;
using brisklet::places::read_user_dirs;
using brisklet::scan::PlaceType;

// The C++ escapes "\\\"" put a backslash and a quote into the file text, which the reader turns
// back into a plain quote.
constexpr std::string_view kUserDirs =
    "# written by xdg-user-dirs-update\n"
    "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
    "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
    "XDG_DOCUMENTS_DIR=\"/data/docs\"\n"
    "XDG_MUSIC_DIR=\"$HOME/\"\n"
    "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n"
    "XDG_VIDEOS_DIR=relative/not/used\n";

TEST(PlacesTable, UserDirsFileReading) {
    struct Case {
        std::string_view key;
        std::optional<std::string> want;
    };
    const Case kCases[] = {
        {"XDG_DESKTOP_DIR", "/home/ann/Schreibtisch"},
        {"XDG_DOCUMENTS_DIR", "/data/docs"},
        {"XDG_MUSIC_DIR", std::nullopt},  // "$HOME/" turns the folder off
        {"XDG_PICTURES_DIR", "/home/ann/My \"Pics\""},
        {"XDG_VIDEOS_DIR", std::nullopt},
        {"XDG_TEMPLATES_DIR", std::nullopt},
    };
    const auto dirs = read_user_dirs(kUserDirs, "/home/ann");
    for (const auto& c : kCases) {
        auto found = std::find_if(dirs.begin(), dirs.end(), [&](const auto& d) { return d.key == c.key; });
        // A key the reader did not return compares as nullopt.
        EXPECT_EQ(found == dirs.end() ? std::nullopt : std::optional(found->path), c.want) << c.key;
    }
}

TEST(PlacesTable, HomeEntriesComeFirstThenTheSystemOnes) {
    auto type_of = [](const brisklet::scan::KnownPlaces& t, std::string_view path) -> std::optional<PlaceType> {
        for (const auto& [p, type] : t)
            if (p == path) return type;
        return std::nullopt;
    };
    const auto with_home = places_table(std::string("/home/ann"), kUserDirs);
    // 27 entries with a home against 12 without it, so the home folder and the user dirs add 15.
    EXPECT_EQ(with_home.size(), 27u);
    EXPECT_EQ(with_home.front().first, "/home/ann/.cache");
    struct Case {
        std::string_view path;
        std::optional<PlaceType> want;
    };
    const Case kCases[] = {
        {"/home/ann/.cargo", PlaceType::dev},         {"/home/ann/.m2", PlaceType::dev},
        {"/home/ann/Schreibtisch", PlaceType::documents}, {"/home/ann/Desktop", std::nullopt},
        {"/data/docs", PlaceType::documents},         {"/home/ann/Music", PlaceType::media},  // English name
        {"/home/ann/Videos", PlaceType::media},       {"/home/ann", PlaceType::other},
        {"/usr", PlaceType::apps},                    {"/swapfile", PlaceType::system},
        {"/var/lib", PlaceType::app_data},            {"/var/tmp", PlaceType::caches},
    };
    for (const auto& c : kCases) EXPECT_EQ(type_of(with_home, c.path), c.want) << c.path;

    const auto without = places_table(std::nullopt, kUserDirs);
    EXPECT_EQ(without.size(), 12u);
    EXPECT_EQ(without.front().first, "/usr");
}

}  // namespace
