/*
 * Tests the module that keeps a desktop autostart entry, which starts the program with "--tray",
 * in step with an "at_login" toggle. Each fixture test builds the module inside a ServiceHost over
 * a temporary folder and injects the program path and the entry path through callbacks. The tests
 * cover writing, rewriting and removing the entry, and whether a failure fails the start or goes
 * to standard error. Free tests check how a path is quoted for the Exec line, read it back with a
 * local copy of the Desktop Entry rules and with GLib, and check the startup-task verdict table
 * and the XDG entry path.
 */
#include "modules/launch/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/data_dir.h"
#include "tests/modules/support/service_host.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace brisklet {
namespace {

namespace fs = std::filesystem;
using modules::LaunchModule;
using testing::ServiceHost;
using testing::TempDir;

struct Launch : ::testing::Test {
    TempDir dir;
    fs::path program = "/opt/Brisklet/brisklet";
    // The entry lives under the temporary folder, so no test touches the real user configuration.
    fs::path entry = dir / "config/autostart/Brisklet.desktop";
    std::unique_ptr<ServiceHost<LaunchModule>> launch;

    // The lambdas capture `this` and read `program` and `entry` when called. Changing `program`
    // after start therefore changes what the next write uses, as the last failure test relies on.
    modules::launch::Services services() {
        return {[this] { return SysResult<fs::path>(program); }, [this] { return entry; }};
    }
    void start(bool at_login) {
        // Every call builds a fresh module and host. The toggle gets its value before start(), so
        // start sees the initial setting.
        launch = std::make_unique<ServiceHost<LaunchModule>>(dir.path(), std::make_unique<LaunchModule>(services()));
        launch->set_toggle("at_login", at_login);
        launch->start();
    }
    // The standard-error lines written while `body` runs.
    std::string stderr_of(const std::function<void()>& body) {
        ::testing::internal::CaptureStderr();
        // CaptureStderr and GetCapturedStderr must pair up, so `body` runs strictly between them.
        body();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(Launch, TheEntryStartsTheProgramInTheTray) {
    start(true);
    EXPECT_TRUE(launch->status().is(ModuleStatus::Kind::running));
    EXPECT_EQ(testing::file_text(entry),
              "[Desktop Entry]\nType=Application\nName=Brisklet\nExec=\"/opt/Brisklet/brisklet\" --tray\n");
    // The validator only runs where it is installed; elsewhere the exact text check above stands
    // alone.
    if (fs::exists("/usr/bin/desktop-file-validate")) {
        std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
        FILE* out = popen(command.c_str(), "r");
        std::string said;
        char buffer[512];
        while (out && fgets(buffer, sizeof buffer, out)) said += buffer;
        // When popen fails, status is -1, so the expectation below fails instead of passing
        // silently.
        int status = out ? pclose(out) : -1;
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(said, "");
    }
}

TEST_F(Launch, StartRewritesTheEntryWholeAndLeavesItAloneWhenOff) {
    fs::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Brisklet\nExec=/old/place --tray\nHidden=true\n"
                            "X-GNOME-Autostart-enabled=false\n";
    std::string old = testing::file_text(entry);
    start(false);
    EXPECT_EQ(testing::file_text(entry), old) << "a start with the toggle off touches nothing";
    // The host is stopped before the toggle changes, so the next start() is a fresh start with the
    // toggle on.
    launch->host->stop(0);
    launch->set_toggle("at_login", true);
    launch->start();
    std::string now = testing::file_text(entry);
    EXPECT_NE(now.find("Exec=\"/opt/Brisklet/brisklet\" --tray\n"), std::string::npos);
    EXPECT_EQ(now.find("Hidden"), std::string::npos);
    EXPECT_EQ(now.find("X-GNOME-Autostart-enabled"), std::string::npos);
    // Besides losing the old keys, the rewrite must leave no temporary file beside the entry.
    EXPECT_FALSE(fs::exists(entry.parent_path() / "Brisklet.desktop.tmp"));
}

TEST_F(Launch, TogglesApplyOnChangeOnly) {
    start(false);
    EXPECT_FALSE(fs::exists(entry));
    launch->set_toggle("at_login", true);
    EXPECT_TRUE(fs::exists(entry));
    fs::remove(entry);
    // The entry is only written or removed when the value changes, so setting true again does not
    // bring the removed file back.
    launch->set_toggle("at_login", true);  // the value it already has
    EXPECT_FALSE(fs::exists(entry));
    launch->set_toggle("at_login", false);  // off with no entry: still fine
    EXPECT_EQ(stderr_of([&] { launch->set_toggle("at_login", true); }), "");
    EXPECT_TRUE(fs::exists(entry));
    launch->set_toggle("at_login", false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(launch->call("list").error().key(), "error.module.unknown_method");
}

TEST_F(Launch, FailuresFailTheStartOrGoToStandardError) {
    // A file where the autostart folder should be: no entry can be written, even by root.
    fs::create_directories(entry.parent_path().parent_path());
    // A regular file at the folder's path makes creating the entry fail whatever the permissions
    // are.
    std::ofstream(entry.parent_path()) << "not a folder";
    start(true);
    ModuleStatus status = launch->status();
    ASSERT_TRUE(status.is(ModuleStatus::Kind::failed));
    // A failed start shows in the status with a key and a non-empty detail. A failing toggle while
    // the module runs only prints "[launch] <key>".
    EXPECT_EQ(status.error->key(), "error.launch.failed");
    EXPECT_NE(testing::detail_of(*status.error), "");

    launch->host->stop(0);
    launch->set_toggle("at_login", false);
    launch->start();
    EXPECT_EQ(stderr_of([&] { launch->set_toggle("at_login", true); }), "[launch] error.launch.failed\n");

    fs::remove(entry.parent_path());
    // With the folder fixed, a newline in the program path is refused by exec_argument, so turning
    // the toggle on fails with no entry written.
    program = "/opt/two\nlines";
    EXPECT_EQ(stderr_of([&] { launch->set_toggle("at_login", false); }), "");
    EXPECT_EQ(stderr_of([&] { launch->set_toggle("at_login", true); }), "[launch] error.launch.failed\n");
    EXPECT_FALSE(fs::exists(entry)) << "a path that would break the command is refused";
}

// The path is wrapped in double quotes, and `"`, `\`, `$` and a backtick get a backslash. The
// file's string escape then doubles every backslash, so `"` becomes `\\"`, and "%" becomes "%%".
// Newline, tab and invalid UTF-8 are refused.
TEST(ExecArgument, QuotesEscapesAndRefuses) {
    struct Case {
        std::string_view path;
        std::string_view want;  // empty: refused
    };
    const Case cases[] = {
        {"/usr/bin/brisklet", R"("/usr/bin/brisklet")"},
        {"/a b/c", R"("/a b/c")"},
        {"/say\"hi\"", R"("/say\\"hi\\"")"},
        {"/back\\slash", R"("/back\\\\slash")"},
        {"/$HOME/`id`", R"("/\\$HOME/\\`id\\`")"},
        {"/100%/%f", R"("/100%%/%%f")"},
        {"/caf\xC3\xA9", "\"/caf\xC3\xA9\""},
        {"/line\nbreak", ""},
        {"/tab\there", ""},
        {"/bad\xFF", ""},
    };
    for (const Case& c : cases) {
        Result<std::string> r = modules::launch::exec_argument(c.path);
        if (c.want.empty()) {
            ASSERT_FALSE(r.ok()) << c.path;
            EXPECT_EQ(r.error().key(), "error.launch.failed");
        } else {
            ASSERT_TRUE(r.ok()) << c.path;
            EXPECT_EQ(*r, c.want) << c.path;
        }
    }
}

// The program of an Exec value by the Desktop Entry rules: the string escapes of the file, then
// the quoting of the first argument, then "%%" as "%".
std::string exec_program(std::string_view value) {
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // First pass: undo the string escapes. For example, `\s` becomes a space and `\\` becomes
        // `\`. A lone backslash at the end is kept as it is.
        if (value[i] == '\\' && i + 1 < value.size()) {
            char next = value[++i];
            unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
            continue;
        }
        unescaped += value[i];
    }
    std::string program;
    // An unquoted value's program runs up to the first space.
    if (unescaped.empty() || unescaped[0] != '"') return unescaped.substr(0, unescaped.find(' '));
    // A quoted program runs to the closing quote, and a backslash takes the next character
    // literally. For example, `"/a\\\\b"` becomes `/a\\b` after the first pass and `/a\b` here.
    for (std::size_t i = 1; i < unescaped.size() && unescaped[i] != '"'; ++i) {
        if (unescaped[i] == '\\' && i + 1 < unescaped.size()) ++i;
        program += unescaped[i];
    }
    std::string out;
    // Last pass: "%%" becomes "%". For example, `"/100%%/%%f"` reads back as `/100%/%f`.
    for (std::size_t i = 0; i < program.size(); ++i) {
        out += program[i];
        if (program[i] == '%' && i + 1 < program.size() && program[i + 1] == '%') ++i;
    }
    return out;
}

TEST(ExecArgument, ReadsBackByTheDesktopEntryRules) {
    for (std::string_view path : {"/plain", "/a b", "/odd $name `x` \"q\" back\\slash 100%/run me", "/%%/\\\"", "/end\\"}) {
        Result<std::string> value = modules::launch::exec_argument(path);
        ASSERT_TRUE(value.ok()) << path;
        // The appended " --tray" mirrors the written line. The round trip must give back exactly
        // the path, including a path that ends in a backslash.
        EXPECT_EQ(exec_program(*value + " --tray"), path);
    }
}

// GLib's own desktop-entry reader launches the entry: the program it starts is ours, under its
// awkward name, with "--tray" as its one argument.
TEST_F(Launch, AnAwkwardPathReadsBackToTheSameProgram) {
    if (!fs::exists("/usr/bin/gio")) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    // GLib looks for the program before it expands "%%", so this path holds no "%".
    fs::path folder = dir / "odd $name `x` \"q\" back\\slash";
    fs::create_directories(folder);
    program = folder / "run me";
    fs::path said = dir / "said.txt";
    // The script writes its $0 and each argument on its own line, so the test sees exactly what
    // gio ran.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << said.string() << "'\n";
    // owner_all gives the owner the execute bit that gio needs.
    fs::permissions(program, fs::perms::owner_all);
    start(true);
    ASSERT_TRUE(launch->status().is(ModuleStatus::Kind::running));
    std::string command = "gio launch '" + entry.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // gio starts the program without waiting for it: poll for what it wrote.
    for (int i = 0; i < 3000 && testing::file_text(said).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testing::file_text(said), program.string() + "\n--tray\n");
}

TEST(StartupTaskVerdict, TheStateTable) {
    struct Case {
        std::int64_t state;
        std::optional<std::string> on, off;
    };
    // A nullopt verdict means the state fits the wish and nothing is reported. States 1 and 7
    // complain when on is wanted, state 7 also when off is wanted. State 1 is the only one with
    // its own wording.
    const Case cases[] = {
        {0, "startup task state 0", std::nullopt},
        {1, "switched off in Task Manager", std::nullopt},
        {2, std::nullopt, "startup task state 2"},
        {3, "startup task state 3", std::nullopt},
        {4, std::nullopt, "startup task state 4"},
        {7, "startup task state 7", "startup task state 7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(modules::launch::startup_task_verdict(true, c.state), c.on) << c.state;
        EXPECT_EQ(modules::launch::startup_task_verdict(false, c.state), c.off) << c.state;
    }
}

TEST(AutostartEntryPath, FollowsTheConfigFolder) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The old value is copied before setenv, and it is restored or unset afterwards so later tests
    // see the environment unchanged.
    std::string kept = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/tmp/cfg-test", 1);
    EXPECT_EQ(platform::autostart_entry_path(), fs::path("/tmp/cfg-test/autostart/Brisklet.desktop"));
    if (old) setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace brisklet
