// Run whole on a virtual display (tests/support/with_xvfb.py): the real GTK dialog, driven by xdotool.
#include "app/shell/gtk_folder_picker.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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
    gtk_folder_picker([] { return ChooserTexts{"Brisklet", "Choose", "Cancel"}; }, nullptr)->pick(std::move(options), [&out](std::optional<std::string> picked) {
        out.answered = true;
        out.picked = std::move(picked);
    });
    const std::string script =
        // Searched again until it shows: a search fails whole when a window goes while it walks the tree.
        "for i in $(seq 600); do id=$(xdotool search --onlyvisible --name '^Pick a folder$' 2>/dev/null | head -n1); "
        "[ -n \"$id\" ] && break; sleep 0.1; done; [ -n \"$id\" ] && "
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
        if (!ready) GTEST_SKIP() << "needs a display (run under with_xvfb.py)";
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

// The labels of the buttons inside a widget, in order.
void collect_buttons(GtkWidget* widget, std::vector<std::string>& labels) {
    if (GTK_IS_BUTTON(widget)) {
        if (const char* label = gtk_button_get_label(GTK_BUTTON(widget))) labels.emplace_back(label);
        return;
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* at = children; at; at = at->next) collect_buttons(GTK_WIDGET(at->data), labels);
        g_list_free(children);
    }
}

GtkWidget* open_dialog() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at; at = at->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(at->data) && gtk_widget_get_visible(GTK_WIDGET(at->data))) found = GTK_WIDGET(at->data);
    g_list_free(windows);
    return found;
}

TEST_F(FolderDialogTest, TitleAndButtonsComeFromTheProgramsTextsAtEachOpening) {
    int asked = 0;
    const ChooserTexts texts[] = {{"フォルダーを選択", "選択", "キャンセル"}, {"폴더 선택", "선택", "취소"}};
    auto picker = gtk_folder_picker([&] { return texts[asked++ % 2]; }, nullptr);
    for (const ChooserTexts& want : texts) {
        bool answered = false;
        picker->pick({"", dir.path().string(), false}, [&](std::optional<std::string>) { answered = true; });
        GtkWidget* dialog = open_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), want.title);
        std::vector<std::string> labels;
        collect_buttons(dialog, labels);
        EXPECT_NE(std::find(labels.begin(), labels.end(), want.accept), labels.end()) << want.accept;
        EXPECT_NE(std::find(labels.begin(), labels.end(), want.cancel), labels.end()) << want.cancel;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        while (!answered) g_main_context_iteration(nullptr, FALSE);
    }
    // A request with a title of its own keeps it.
    bool answered = false;
    picker->pick({"Allow Brisklet to read Backup", dir.path().string(), false}, [&](std::optional<std::string>) { answered = true; });
    GtkWidget* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), "Allow Brisklet to read Backup");
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    while (!answered) g_main_context_iteration(nullptr, FALSE);
}

TEST_F(FolderDialogTest, EscapeGivesNothing) {
    const Outcome out = pick_with({"Pick a folder", dir.path().string(), true}, "xdotool key Escape");
    ASSERT_TRUE(out.answered);
    EXPECT_FALSE(out.picked);
}

}  // namespace
}  // namespace brisklet::shell
