/*
 * Tests read_user_dirs, which parses xdg user-dirs text into key and path pairs for a given home
 * folder. The line cases show what is accepted: leading white space, spaces around "=", a
 * double-quoted value starting with "$HOME/" or "/", backslash escapes, a trailing comment or CR,
 * and a trailing slash, which is dropped. A value naming the home folder itself disables the key,
 * and every other form gives nothing. Further tests cover repeated keys and homes with a trailing
 * slash, an empty home and the root.
 */
#include "core/places/user_dirs.h"

#include <gtest/gtest.h>

namespace {

using brisklet::places::read_user_dirs;
using brisklet::places::UserDir;

// One line each, read with home "/home/ann": the folder it names, or nothing.
TEST(UserDirs, Lines) {
    struct Case {
        std::string_view line;
        std::optional<std::string_view> want;
    };
    // Only a leading "$HOME/" is expanded, so "$HOME/$HOME/x" keeps its second "$HOME". "$HOME//"
    // reduces to the home folder and so disables the key.
    const Case kCases[] = {
        {R"(XDG_DESKTOP_DIR="$HOME/Desktop")", "/home/ann/Desktop"},
        {R"(XDG_DESKTOP_DIR="/srv/desk")", "/srv/desk"},
        {R"(  XDG_DESKTOP_DIR="$HOME/Desktop")", "/home/ann/Desktop"},
        {"\tXDG_DESKTOP_DIR = \t\"$HOME/Desktop\"", "/home/ann/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\r", "/home/ann/Desktop"},
        {R"(XDG_DESKTOP_DIR="$HOME/Desktop" # set by hand)", "/home/ann/Desktop"},
        {R"(XDG_DESKTOP_DIR="$HOME/My \"Desk\" \\ top")", "/home/ann/My \"Desk\" \\ top"},
        {R"(XDG_DESKTOP_DIR="$HOME/Desktop/")", "/home/ann/Desktop"},
        {R"(XDG_DESKTOP_DIR="$HOME/$HOME/x")", "/home/ann/$HOME/x"},
        {R"(XDG_DESKTOP_DIR="/")", "/"},
        // Disabled: the folder is the home folder.
        {R"(XDG_DESKTOP_DIR="$HOME/")", std::nullopt},
        {R"(XDG_DESKTOP_DIR="$HOME//")", std::nullopt},
        {R"(XDG_DESKTOP_DIR="/home/ann")", std::nullopt},
        // Not a folder of this file.
        {R"(XDG_DESKTOP_DIR="$HOME")", std::nullopt},
        {R"(XDG_DESKTOP_DIR="$HOMEx/y")", std::nullopt},
        {R"(XDG_DESKTOP_DIR="${HOME}/Desktop")", std::nullopt},
        {R"(XDG_DESKTOP_DIR="~/Desktop")", std::nullopt},
        {R"(XDG_DESKTOP_DIR="Desktop")", std::nullopt},
        {R"(XDG_DESKTOP_DIR=$HOME/Desktop)", std::nullopt},
        {R"(XDG_DESKTOP_DIR='$HOME/Desktop')", std::nullopt},
        {R"(XDG_DESKTOP_DIR="$HOME/Desktop)", std::nullopt},
        {R"(XDG_DESKTOP_DIR= )", std::nullopt},
        {R"(# XDG_DESKTOP_DIR="$HOME/Desktop")", std::nullopt},
        {R"(export XDG_DESKTOP_DIR="$HOME/Desktop")", std::nullopt},
        {R"(XDG_DESKTOP="$HOME/Desktop")", std::nullopt},
        {R"(DESKTOP_DIR="$HOME/Desktop")", std::nullopt},
        {R"(XDG__DIR="$HOME/Desktop")", std::nullopt},
    };
    for (const auto& c : kCases) {
        const auto got = read_user_dirs(c.line, "/home/ann");
        if (!c.want) {
            // gtest builds the message only when the check fails, that is when got is non-empty,
            // so front() is valid there.
            EXPECT_TRUE(got.empty()) << c.line << " -> " << got.front().path;
            continue;
        }
        // ASSERT stops here because got[0] would be out of range for an empty result.
        ASSERT_EQ(got.size(), 1u) << c.line;
        EXPECT_EQ(got[0].key, "XDG_DESKTOP_DIR") << c.line;
        EXPECT_EQ(got[0].path, *c.want) << c.line;
    }
}

TEST(UserDirs, LastLineForAKeyHoldsInFirstAppearanceOrder) {
    const std::string_view text =
        "# written by xdg-user-dirs-update\n"
        "XDG_MUSIC_DIR=\"$HOME/Music\"\n"
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n"
        "XDG_MUSIC_DIR=\"/srv/music\"\n"
        "XDG_VIDEOS_DIR=\"$HOME/\"\n"
        "XDG_VIDEOS_DIR=relative\n";
    // Music takes the later value /srv/music but keeps its first position. Videos is disabled by
    // "$HOME/", and the unusable line after it does not bring it back.
    const std::vector<UserDir> want = {{"XDG_MUSIC_DIR", "/srv/music"}, {"XDG_DESKTOP_DIR", "/home/ann/Desktop"}};
    EXPECT_EQ(read_user_dirs(text, "/home/ann"), want) << "a later line disables videos; an unusable one changes nothing";
}

TEST(UserDirs, HomeForms) {
    const std::string_view text = "XDG_A_DIR=\"$HOME/a\"\nXDG_B_DIR=\"/b\"\nXDG_C_DIR=\"/home/ann\"\n";
    // A home with a trailing slash gives "/home/ann/a" without a doubled slash, and C, which
    // equals the home folder, is disabled.
    EXPECT_EQ(read_user_dirs(text, "/home/ann/"),
              (std::vector<UserDir>{{"XDG_A_DIR", "/home/ann/a"}, {"XDG_B_DIR", "/b"}}));
    // With an empty home, the "$HOME" line is dropped and C is kept, since there is no home for it
    // to match.
    EXPECT_EQ(read_user_dirs(text, ""), (std::vector<UserDir>{{"XDG_B_DIR", "/b"}, {"XDG_C_DIR", "/home/ann"}}))
        << "without a home only absolute lines count";
    // With home "/", "$HOME/a" becomes "/a", and C is kept because it is not the home folder.
    EXPECT_EQ(read_user_dirs(text, "/"), (std::vector<UserDir>{{"XDG_A_DIR", "/a"}, {"XDG_B_DIR", "/b"},
                                                               {"XDG_C_DIR", "/home/ann"}}));
}

}  // namespace
