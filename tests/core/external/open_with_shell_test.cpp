#include "core/external/open_with_shell.h"

#include <gtest/gtest.h>

#include "platform/open_path.h"

namespace brisklet {
namespace {

// Records what would have been started instead of starting it.
struct RecordingStarter {
    std::vector<std::vector<std::string>> started;
    SysStatus answer;
    platform::ProgramStarter fn() {
        return [this](const std::vector<std::string>& argv) {
            started.push_back(argv);
            return answer;
        };
    }
};

std::string detail_of(const Message& m) { return m.param("detail") ? *m.param("detail") : "<none>"; }

TEST(OpenWithShell, PathReachesTheOpenerAsOneArgumentUnchanged) {
    RecordingStarter starter;
    const std::string path = "/home/a/My files, old/report (1).pdf";
    ASSERT_TRUE(open_with_shell(path, starter.fn()).ok());
    ASSERT_EQ(starter.started.size(), 1u);
    EXPECT_EQ(starter.started[0], platform::default_app_command(path));
    EXPECT_EQ(starter.started[0].back(), path);
}

TEST(OpenWithShell, RefusedPathsStartNothing) {
    struct Case {
        std::string path;
        std::string detail;
    };
    const Case kCases[] = {
        {"/tmp/say \"hi\".txt", "path contains a quote"},
        {"\"", "path contains a quote"},
        {"relative/file.txt", "not an absolute path"},
        {"--help", "not an absolute path"},
        {"-", "not an absolute path"},
        {"", "not an absolute path"},
        {"https://example.org/", "not an absolute path"},
        {std::string("/tmp/a\0b", 8), "not an absolute path"},
    };
    for (const Case& c : kCases) {
        RecordingStarter starter;
        Status s = open_with_shell(c.path, starter.fn());
        ASSERT_FALSE(s.ok()) << c.path;
        EXPECT_EQ(s.error().key(), "error.search.open_failed");
        EXPECT_EQ(detail_of(s.error()), c.detail) << c.path;
        EXPECT_TRUE(starter.started.empty()) << c.path;
    }
}

TEST(OpenWithShell, StartFailureCarriesTheSystemText) {
    RecordingStarter starter;
    starter.answer = SysError::from_errno("posix_spawn", "/usr/bin/gio", ENOENT);
    Status s = open_with_shell("/srv/caf\xC3\xA9 \xff.txt", starter.fn());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(detail_of(s.error()), "No such file or directory");
    EXPECT_EQ(*s.error().param("path"), "/srv/caf\xC3\xA9 \xEF\xBF\xBD.txt");
    ASSERT_EQ(starter.started.size(), 1u);
    EXPECT_EQ(starter.started[0].back(), "/srv/caf\xC3\xA9 \xff.txt");  // the real bytes are opened
}

TEST(OpenTarget, OnlyAbsolutePathsAndHttpsAddresses) {
    struct Case {
        std::string_view target;
        bool ok;
    };
    constexpr Case kCases[] = {
        {"/", true},          {"/home/a b", true},        {"https://x.example/", true}, {"http://x.example/", false},
        {"-a", false},        {"--version", false},        {"file.txt", false},          {"./file", false},
        {"", false},          {"~/file", false},           {"HTTPS://x/", false},        {"javascript:alert(1)", false},
    };
    for (const Case& c : kCases) EXPECT_EQ(platform::is_openable_target(c.target), c.ok) << c.target;
}

TEST(StartDetached, StartsWithoutWaitingAndReportsAMissingProgram) {
    EXPECT_TRUE(platform::start_detached({"/bin/true"}).ok());
    const SysStatus missing = platform::start_detached({"/nonexistent/opener", "/tmp"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "No such file or directory");
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().path, "/nonexistent/opener");
    EXPECT_FALSE(platform::start_detached({}).ok());
}

}  // namespace
}  // namespace brisklet
