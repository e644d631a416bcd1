// Run whole under xvfb-run: the real GTK dialog, driven by xdotool.
#include "app/shell/gtk_folder_picker.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace brisklet::shell {
namespace {

namespace fs = std::filesystem;

// Runs a script of xdotool commands beside the main loop.
pid_t start_script(const std::string& script) {
    pid_t pid = 0;
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    return pid;
}

struct Outcome {
    bool answered = false;
    std::optional<std::string> picked;
};

// Shows the dialog, lets the script drive it, and spins the loop until it answers.
Outcome pick_with(disk::FolderPickOptions options, const std::string& keys) {
    Outcome out;
    gtk_folder_picker("Brisklet", nullptr)->pick(std::move(options), [&out](std::optional<std::string> picked) {
        out.answered = true;
        out.picked = std::move(picked);
    });
    const std::string script =
        "id=$(xdotool search --sync --onlyvisible --name '^Pick a folder$' | head -n1) && "
        "xdotool windowfocus --sync $id && sleep 0.3 && " + keys;
    const pid_t script_pid = start_script(script);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!out.answered && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    if (script_pid > 0) waitpid(script_pid, nullptr, 0);
    return out;
}

class FolderDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ready = gtk_init_check(nullptr, nullptr); }
    void SetUp() override {
        if (!ready) GTEST_SKIP() << "needs a display (run under xvfb-run)";
        if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
    }
    static inline bool ready = false;
    testing::TempDir dir;
};

TEST_F(FolderDialogTest, TypedPathIsPicked) {
    fs::create_directories(dir / "chosen folder");
    const std::string target = (dir / "chosen folder").string();
    const Outcome out = pick_with({"Pick a folder", dir.path().string(), false},
                                  "xdotool key --clearmodifiers ctrl+l && sleep 0.3 && "
                                  "xdotool type --delay 20 '" + target + "' && sleep 0.5 && xdotool key Return");
    ASSERT_TRUE(out.answered);
    ASSERT_TRUE(out.picked);
    EXPECT_TRUE(fs::equivalent(*out.picked, target)) << *out.picked;
}

TEST_F(FolderDialogTest, EscapeGivesNothing) {
    const Outcome out = pick_with({"Pick a folder", dir.path().string(), true}, "xdotool key Escape");
    ASSERT_TRUE(out.answered);
    EXPECT_FALSE(out.picked);
}

}  // namespace
}  // namespace brisklet::shell
