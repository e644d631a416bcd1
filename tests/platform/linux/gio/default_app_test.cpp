// GIO's launch of the default application, in folders of the test's own: one desktop entry that
// handles https addresses, and nothing that handles files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/open_path.h"
#include "tests/support/temp_dir.h"

using namespace brisklet;
namespace fs = std::filesystem;

namespace {

TEST(LaunchDefaultForUri, LaunchesTheHandlerOrSaysWhyNot) {
    brisklet::testing::TempDir dir;
    const fs::path marker = dir / "launched";
    fs::create_directories(dir / "data" / "applications");
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "system");
    std::ofstream(dir / "data" / "applications" / "test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=/usr/bin/touch " << marker.native()
        << "\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(dir / "config" / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n";
    // Set before GIO first reads them.
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir / "system").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir / "system").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

    const fs::path file = dir / "data.bin";
    std::ofstream(file) << std::string("\x00\x01\x02", 3);
    const SysStatus no_handler = platform::launch_default_for_uri("file://" + file.native(), std::chrono::seconds(10));
    ASSERT_FALSE(no_handler.ok());
    EXPECT_FALSE(no_handler.error().text.empty());
    EXPECT_EQ(no_handler.error().call, "g_app_info_launch_default_for_uri");

    const SysStatus missing = platform::launch_default_for_uri("file://" + (dir / "gone.txt").native(), std::chrono::seconds(10));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().text.find("No such file"), std::string::npos) << missing.error().text;

    const SysStatus opened = platform::launch_default_for_uri("https://example.org/", std::chrono::seconds(10));
    ASSERT_TRUE(opened.ok()) << opened.error().describe();
    // The handler is a process of its own: wait for its mark, within a limit.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
