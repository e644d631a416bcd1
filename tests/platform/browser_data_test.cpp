/*
 * Checks how browser data folders and program icons are found from environment variables. Each
 * test points HOME and the XDG variables at temporary folders through ScopedEnv, so only files the
 * test wrote are seen. data_roots builds per-browser paths from these, and program_icon_png reads
 * the Icon key of a desktop entry and returns the bytes of a matching PNG.
 */
#include "platform/browser_data.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet::platform::browsers;
using brisklet::testing::ScopedEnv;
using brisklet::testing::TempDir;
using brisklet::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Builds file contents that begin with the PNG signature and end in a tag, so each icon written is
// accepted as PNG and can be told apart from the others.
std::string png(std::string_view tag) { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(tag); }

TEST(BrowserData, RootsFollowTheHomeAndConfigFolders) {
    TempDir home;
    ScopedEnv env_home("HOME", home.path().string());
    ScopedEnv env_config("XDG_CONFIG_HOME", (home / "conf").string());
    auto roots = data_roots();
    // Captures roots by reference, so after roots is reassigned below, the same lambda checks the
    // new list.
    auto has = [&](std::string_view browser, const fs::path& path) {
        for (const auto& r : roots)
            if (r.browser == browser && r.path == path) return true;
        return false;
    };
    EXPECT_TRUE(has("chrome", home / "conf/google-chrome"));
    EXPECT_TRUE(has("chrome", home / ".var/app/com.google.Chrome/config/google-chrome"));
    EXPECT_TRUE(has("chrome_dev", home / "conf/google-chrome-unstable"));
    EXPECT_TRUE(has("brave", home / "conf/BraveSoftware/Brave-Browser"));
    EXPECT_TRUE(has("chromium", home / "conf/chromium"));
    EXPECT_TRUE(has("firefox", home / ".mozilla/firefox"));
    EXPECT_TRUE(has("firefox", home / ".var/app/org.mozilla.firefox/.mozilla/firefox"));
    EXPECT_TRUE(has("zen", home / ".zen"));
    for (const auto& r : roots) EXPECT_NE(r.browser, "arc");
    // A relative XDG_CONFIG_HOME is ignored.
    ScopedEnv relative("XDG_CONFIG_HOME", "conf");
    roots = data_roots();
    // With the relative value set aside, Chrome's folder is expected under the default .config
    // inside HOME.
    EXPECT_TRUE(has("chrome", home / ".config/google-chrome"));
}

TEST(BrowserData, IconOfTheDesktopEntry) {
    TempDir data, local;
    ScopedEnv env_home("XDG_DATA_HOME", local.path().string());
    // The relative first entry of XDG_DATA_DIRS must be skipped, leaving only the temporary data
    // folder to search.
    ScopedEnv env_dirs("XDG_DATA_DIRS", "relative/ignored:" + data.path().string());
    fs::path theme = data / "icons/hicolor";

    EXPECT_EQ(program_icon_png("chromium"), std::nullopt);  // no entry
    // Only the Icon key of the [Desktop Entry] section counts: the action section and the
    // localized Icon[de] are passed over, and spaces around the equals sign are allowed.
    write_file(data / "applications/chromium.desktop",
               "[Desktop Action new]\nIcon=wrong\n[Desktop Entry]\nName=Chromium\nIcon[de]=wrong\nIcon = chromium\n");
    EXPECT_EQ(program_icon_png("chromium"), std::nullopt);  // no icon file

    write_file(theme / "32x32/apps/chromium.png", png("32"));
    write_file(theme / "256x256/apps/chromium.png", png("256"));
    write_file(theme / "128x128/apps/chromium.png", png("128"));
    write_file(theme / "scalable/apps/chromium.svg", "<svg/>");
    // With 32, 128 and 256 pixel PNGs and an SVG present, the 128 file is chosen and the SVG is
    // never returned.
    EXPECT_EQ(program_icon_png("chromium"), png("128"));  // the nearest larger size
    write_file(theme / "64x64/apps/chromium.png", png("64"));
    EXPECT_EQ(program_icon_png("chromium"), png("64"));
    write_file(theme / "64x64/apps/chromium.png", "not a png");
    // A file lacking the PNG signature is skipped, so the choice falls back to the 128 file.
    EXPECT_EQ(program_icon_png("chromium"), png("128"));

    // The user's own entry comes first; an absolute Icon is read as it is.
    write_file(local / "icon.png", png("own"));
    write_file(local / "applications/chromium.desktop", "[Desktop Entry]\nIcon=" + (local / "icon.png").string() + "\n");
    EXPECT_EQ(program_icon_png("chromium"), png("own"));

    // Entries are tried in order: firefox-esr before firefox.
    write_file(data / "applications/firefox.desktop", "[Desktop Entry]\nIcon=firefox\n");
    write_file(theme / "64x64/apps/firefox.png", png("ff"));
    write_file(theme / "64x64/apps/firefox-esr.png", png("esr"));
    // Only firefox.desktop exists yet, so its icon is used even though a firefox-esr.png is
    // installed.
    EXPECT_EQ(program_icon_png("firefox"), png("ff"));
    write_file(data / "applications/firefox-esr.desktop", "[Desktop Entry]\nIcon=firefox-esr\n");
    EXPECT_EQ(program_icon_png("firefox"), png("esr"));

    // A name found only among the pixmaps.
    write_file(data / "applications/vivaldi-stable.desktop", "[Desktop Entry]\nIcon=vivaldi.png\n");
    write_file(data / "pixmaps/vivaldi.png", png("pixmap"));
    // The vivaldi program is matched through vivaldi-stable.desktop, and its Icon value, which
    // includes the .png extension, is resolved under pixmaps.
    EXPECT_EQ(program_icon_png("vivaldi"), png("pixmap"));

    // An icon name that is a path leads nowhere.
    write_file(data / "applications/brave-browser.desktop", "[Desktop Entry]\nIcon=../../../x\n");
    EXPECT_EQ(program_icon_png("brave"), std::nullopt);
    EXPECT_EQ(program_icon_png("arc"), std::nullopt);
    EXPECT_TRUE(desktop_entry_ids("arc").empty());
}

}  // namespace
