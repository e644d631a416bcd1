// GIO's launch of the default application, in folders of the test's own: one desktop entry that
// handles https addresses, one that runs in a terminal for text files, and nothing else.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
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
    std::ofstream(dir / "data" / "applications" / "test-console-editor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Console editor\nExec=/usr/bin/touch " << marker.native()
        << "\nTerminal=true\nMimeType=text/plain;\n";
    std::ofstream(dir / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\ntext/plain=test-console-editor.desktop\n";
    // The system's kinds of files, so that a name ending in ".txt" is text.
    const bool kinds = fs::exists("/usr/share/mime/mime.cache");
    if (kinds) {
        fs::create_directories(dir / "system" / "mime");
        fs::copy_file("/usr/share/mime/mime.cache", dir / "system" / "mime" / "mime.cache");
    }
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

    if (kinds) {
        // Its application runs in a terminal, and no terminal program is on the path.
        const fs::path text = dir / "notes.txt";
        std::ofstream(text) << "notes\n";
        fs::create_directories(dir / "empty");
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (dir / "empty").c_str(), 1);
        const SysStatus no_terminal = platform::launch_default_for_uri("file://" + text.native(), std::chrono::seconds(10));
        ::setenv("PATH", path.c_str(), 1);
        ASSERT_FALSE(no_terminal.ok());
        EXPECT_EQ(no_terminal.error().code, ENOTTY) << no_terminal.error().text;
        EXPECT_FALSE(fs::exists(marker));
    }

    const SysStatus opened = platform::launch_default_for_uri("https://example.org/", std::chrono::seconds(10));
    ASSERT_TRUE(opened.ok()) << opened.error().describe();
    // The handler is a process of its own: wait for its mark, within a limit.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
