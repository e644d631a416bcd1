// Run on a session bus of its own (dbus-run-session).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/disk/path_services.h"
#include "tests/support/fake_service.h"
#include "tests/support/temp_dir.h"

namespace brisklet::disk {
namespace {

struct Recorder {
    std::vector<std::vector<std::string>> calls;
    platform::ProgramStarter starter() {
        return [this](const std::vector<std::string>& argv) {
            calls.push_back(argv);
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
    ASSERT_TRUE(reveal_in_explorer("/srv/a b/\xc3\xbc#1.txt", recorder.starter()).ok());
    EXPECT_TRUE(recorder.calls.empty());
    std::ifstream in(log);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const nlohmann::json call = nlohmann::json::parse(line);
    EXPECT_EQ(call["uris"], nlohmann::json::array({"file:///srv/a%20b/%C3%BC%231.txt"}));
    EXPECT_EQ(call["startup"], "");
}

TEST_F(RevealTest, WithoutAFileManagerTheParentFolderIsOpened) {
    ASSERT_TRUE(reveal_in_explorer("/srv/a b/-rf", recorder.starter()).ok());
    ASSERT_EQ(recorder.calls.size(), 1u);
    const auto& argv = recorder.calls[0];
    ASSERT_GE(argv.size(), 2u);
    EXPECT_EQ(argv.back(), "file:///srv/a%20b");
    if (argv[0] == "/usr/bin/gio") {
        EXPECT_EQ(argv, (std::vector<std::string>{"/usr/bin/gio", "open", "file:///srv/a%20b"}));
    }
}

TEST_F(RevealTest, RefusedPathsStartNothing) {
    struct Case {
        std::string_view path;
        std::string_view detail;
    };
    const Case cases[] = {{"/srv/say \"hi\".txt", "path contains a quote"}, {"notes/a.txt", "not an absolute path"}};
    for (const Case& c : cases) {
        const Status s = reveal_in_explorer(c.path, recorder.starter());
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().key(), "error.disk.reveal_failed");
        EXPECT_EQ(*s.error().param("path"), c.path);
        EXPECT_EQ(*s.error().param("detail"), c.detail);
    }
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(RevealTest, StartFailureIsReported) {
    const auto failing = [](const std::vector<std::string>&) -> SysStatus {
        return SysError{"posix_spawn", "/usr/bin/gio", ENOENT, "No such file"};
    };
    const Status s = reveal_in_explorer("/srv/x", failing);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(*s.error().param("detail"), "No such file");
}

}  // namespace
}  // namespace brisklet::disk
