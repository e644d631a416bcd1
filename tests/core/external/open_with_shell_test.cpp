/*
 * Checks open_with_shell, which validates a path, turns it into a percent-encoded file URI, hands
 * that URI to an injected opener, and maps any opener failure to a message key with a detail.
 * RecordingOpener stands in for the opener, so nothing is ever launched: it records each URI and
 * returns whatever status is set in its answer field. The file also covers is_openable_target and
 * start_detached from the platform layer.
 */
#include "core/external/open_with_shell.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/open_path.h"

namespace brisklet {
namespace {

// Records what would have been opened instead of opening it.
struct RecordingOpener {
    std::vector<std::string> opened;
    // Left at its default, the answer lets open_with_shell succeed, as the first test shows.
    SysStatus answer;
    platform::UriOpener fn() {
        // The lambda captures this, so the RecordingOpener must outlive the call that uses the
        // returned opener.
        return [this](const std::string& uri) {
            opened.push_back(uri);
            return answer;
        };
    }
};

std::string detail_of(const Message& m) { return m.param("detail") ? *m.param("detail") : "<none>"; }

TEST(OpenWithShell, PathReachesTheOpenerAsItsFileUri) {
    RecordingOpener opener;
    ASSERT_TRUE(open_with_shell("/home/a/My files, old/report (1).pdf", opener.fn()).ok());
    EXPECT_EQ(opener.opened, std::vector<std::string>{"file:///home/a/My%20files%2C%20old/report%20%281%29.pdf"});
}

TEST(OpenWithShell, RefusedPathsOpenNothing) {
    struct Case {
        std::string path;
        std::string detail;
    };
    // A quote anywhere is refused with its own detail. Relative paths, leading dashes, the empty
    // string, URLs and a path holding a NUL byte are all reported as not absolute; the NUL case
    // builds its string with an explicit length of 8 so the NUL is kept.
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
        RecordingOpener opener;
        Status s = open_with_shell(c.path, opener.fn());
        ASSERT_FALSE(s.ok()) << c.path;
        EXPECT_EQ(s.error().key(), "error.search.open_failed");
        EXPECT_EQ(detail_of(s.error()), c.detail) << c.path;
        // A refused path never reaches the opener.
        EXPECT_TRUE(opener.opened.empty()) << c.path;
    }
}

TEST(OpenWithShell, LaunchFailureCarriesTheSystemText) {
    RecordingOpener opener;
    opener.answer = SysError{"g_app_info_launch_default_for_uri", "", 0, "No application is registered as handling this file"};
    // The path holds a valid two-byte character and one invalid byte.
    Status s = open_with_shell("/srv/caf\xC3\xA9 \xff.txt", opener.fn());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(detail_of(s.error()), "No application is registered as handling this file");
    // The path shown in the message has the invalid byte replaced, while the URI encodes the raw
    // byte, so the real file is the one opened.
    EXPECT_EQ(*s.error().param("path"), "/srv/caf\xC3\xA9 \xEF\xBF\xBD.txt");
    // The real bytes are opened.
    EXPECT_EQ(opener.opened, std::vector<std::string>{"file:///srv/caf%C3%A9%20%FF.txt"});
}

TEST(OpenWithShell, EachKindOfLaunchFailureHasItsOwnMessage) {
    struct Case {
        int code;
        const char* text;
        const char* key;
        const char* detail;
    };
    // ENOTSUP and ENOTTY get keys of their own with the system text as the detail. Any other code
    // falls back to open_failed, with "(os error N)" appended to the text.
    const Case kCases[] = {
        {ENOTSUP, "Failed to find default application for content type 'text/plain'", "error.search.open_no_app",
         "Failed to find default application for content type 'text/plain'"},
        {ENOTTY, "Unable to find terminal required for application", "error.search.open_no_terminal",
         "Unable to find terminal required for application"},
        // A file deleted since it was found: the number picks the person's sentence.
        {ENOENT, "Error when getting information for file: No such file or directory", "error.search.open_failed",
         "Error when getting information for file: No such file or directory (os error 2)"},
        {ETIMEDOUT, "no answer from the launch", "error.search.open_failed", "no answer from the launch (os error 110)"},
    };
    for (const Case& c : kCases) {
        RecordingOpener opener;
        opener.answer = SysError{"g_app_info_launch_default_for_uri", "file:///srv/notes.txt", c.code, c.text};
        Status s = open_with_shell("/srv/notes.txt", opener.fn());
        ASSERT_FALSE(s.ok()) << c.key;
        EXPECT_EQ(s.error().key(), c.key);
        EXPECT_EQ(*s.error().param("path"), "/srv/notes.txt");
        EXPECT_EQ(detail_of(s.error()), c.detail);
    }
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
    // Only absolute paths and lower-case https addresses are accepted. Anything beginning with a
    // dash is refused, so a target can never be read as an option.
    for (const Case& c : kCases) EXPECT_EQ(platform::is_openable_target(c.target), c.ok) << c.target;
}

TEST(StartDetached, StartsWithoutWaitingAndReportsAMissingProgram) {
    // start_detached returns as soon as the program has started, without waiting for it to end.
    EXPECT_TRUE(platform::start_detached({"/bin/true"}).ok());
    // A program that cannot start is reported with the errno text, its code and the program path.
    const SysStatus missing = platform::start_detached({"/nonexistent/opener", "/tmp"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "No such file or directory");
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().path, "/nonexistent/opener");
    // An empty argument list is refused.
    EXPECT_FALSE(platform::start_detached({}).ok());
}

}  // namespace
}  // namespace brisklet
