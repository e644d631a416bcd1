// Run on a session bus of its own (dbus-run-session).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/disk/path_services.h"
#include "tests/support/fake_service.h"
#include "platform/path_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

namespace brisklet::disk {
namespace {

struct Recorder {
    std::vector<std::string> opened;
    platform::UriOpener opener() {
        return [this](const std::string& uri) {
            opened.push_back(uri);
            return SysStatus{};
        };
    }
};

class RevealTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    }
    testing::TempDir dir;
    Recorder recorder;
};

TEST_F(RevealTest, ShowItemsReceivesTheFileUri) {
    const std::string log = (dir / "calls.jsonl").string();
    testing::FakeService manager("tests/core/disk/bus/fake_file_manager.py", {log});
    ASSERT_TRUE(manager.ready());
    ASSERT_TRUE(reveal_in_explorer("/srv/a b/\xc3\xbc#1.txt", recorder.opener()).ok());
    EXPECT_TRUE(recorder.opened.empty());
    std::ifstream in(log);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const nlohmann::json call = nlohmann::json::parse(line);
    EXPECT_EQ(call["uris"], nlohmann::json::array({"file:///srv/a%20b/%C3%BC%231.txt"}));
    EXPECT_EQ(call["startup"], "");
}

TEST_F(RevealTest, WithoutAFileManagerTheParentFolderIsOpened) {
    std::filesystem::create_directories(dir / "a b");
    const std::string folder = std::filesystem::canonical(dir / "a b").string();
    ASSERT_TRUE(reveal_in_explorer(folder + "/-rf", recorder.opener()).ok());
    EXPECT_EQ(recorder.opened, std::vector<std::string>{platform::file_uri(folder)});
}

// The fallback opens a folder or nothing: a file where the parent folder should be (a recorded
// folder ".../notes.txt/inner"), or a link to one, is never handed to an application. A link to a
// folder hands on the folder it leads to.
TEST_F(RevealTest, WithoutAFileManagerAFileShapedParentIsNeverOpened) {
    testing::write_file(dir / "notes.txt", "text");
    testing::write_file(dir / "apps/evil.desktop", "[Desktop Entry]\nExec=xterm\n");
    std::filesystem::create_symlink(dir / "notes.txt", dir / "link-to-file");
    std::filesystem::create_directories(dir / "real folder");
    std::filesystem::create_symlink(dir / "real folder", dir / "link-to-folder");
    const std::string real_folder = std::filesystem::canonical(dir / "real folder").string();
    const struct {
        std::filesystem::path path;
        std::string key;  // empty: the folder below is opened
        std::string opened;
    } kCases[] = {
        {dir / "notes.txt/inner", "error.disk.reveal_not_folder", ""},
        {dir / "apps/evil.desktop/x", "error.disk.reveal_not_folder", ""},
        {dir / "link-to-file/inner", "error.disk.reveal_not_folder", ""},
        {dir / "gone/inner", "error.disk.reveal_failed", ""},
        {dir / "link-to-folder/item", "", platform::file_uri(real_folder)},
    };
    for (const auto& c : kCases) {
        recorder.opened.clear();
        const Status s = reveal_in_explorer(c.path.string(), recorder.opener());
        if (c.key.empty()) {
            EXPECT_TRUE(s.ok()) << c.path;
            EXPECT_EQ(recorder.opened, std::vector<std::string>{c.opened}) << c.path;
            continue;
        }
        ASSERT_FALSE(s.ok()) << c.path;
        EXPECT_EQ(s.error().key(), c.key) << c.path;
        EXPECT_EQ(*s.error().param("name"), c.path.filename().string());
        EXPECT_TRUE(recorder.opened.empty()) << c.path;
    }
}

TEST_F(RevealTest, RefusedPathsStartNothing) {
    struct Case {
        std::string_view path;
        std::string_view detail;
    };
    const Case cases[] = {{"/srv/say \"hi\".txt", "path contains a quote"}, {"notes/a.txt", "not an absolute path"}};
    for (const Case& c : cases) {
        const Status s = reveal_in_explorer(c.path, recorder.opener());
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().key(), "error.disk.reveal_failed");
        EXPECT_EQ(*s.error().param("path"), c.path);
        EXPECT_EQ(*s.error().param("detail"), c.detail);
    }
    EXPECT_TRUE(recorder.opened.empty());
}

TEST_F(RevealTest, WhenNeitherAnswersBothReasonsAreReported) {
    // Without an application for folders the message says so; any other launch failure is the
    // general one. Either way the bus's own text comes first (no FileManager1 on this bus).
    const struct {
        int code;
        std::string key;
    } kCases[] = {{0, "error.disk.reveal_failed"}, {EACCES, "error.disk.reveal_failed"}, {ENOTSUP, "error.disk.reveal_no_app"}};
    for (const auto& c : kCases) {
        const auto failing = [&](const std::string&) -> SysStatus {
            return SysError{"g_app_info_launch_default_for_uri", "", c.code, "No application is registered as handling this file"};
        };
        const std::string path = (dir / "x").string();
        const Status s = reveal_in_explorer(path, failing);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().key(), c.key) << c.code;
        EXPECT_EQ(*s.error().param("path"), path);
        // The message names the item, not its whole path, before the systems' texts.
        EXPECT_EQ(*s.error().param("name"), "x");
        const std::string detail = *s.error().param("detail");
        EXPECT_NE(detail.find("org.freedesktop.FileManager1"), std::string::npos) << detail;
        EXPECT_TRUE(detail.ends_with("; No application is registered as handling this file")) << detail;
    }
}

}  // namespace
}  // namespace brisklet::disk
