// Run whole on a virtual display (tests/support/with_xvfb.py): the real GTK dialog, driven by xdotool
// one step at a time, each once the dialog shows the state its keys need.
#include "app/shell/gtk_folder_picker.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

// Last: Xlib's macros (None, Bool) clash with the test framework's names.
#include <gdk/gdkx.h>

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

GtkWidget* open_dialog() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at; at = at->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(at->data) && gtk_widget_get_visible(GTK_WIDGET(at->data))) found = GTK_WIDGET(at->data);
    g_list_free(windows);
    return found;
}

// The text of the entry that has the dialog's focus, if an entry has it.
std::optional<std::string> focused_entry_text(GtkWidget* dialog) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (!focus || !GTK_IS_ENTRY(focus) || !gtk_widget_get_mapped(focus)) return std::nullopt;
    return std::string(gtk_entry_get_text(GTK_ENTRY(focus)));
}

// One step of a script: its keys are pressed once the dialog shows the state they need.
struct Step {
    std::function<bool(GtkWidget* dialog)> ready;
    std::string keys;
};

struct Outcome {
    bool answered = false;
    std::optional<std::string> picked;
};

// Shows the dialog, focuses it, then presses each step's keys once the dialog is ready for them,
// spinning the loop until it answers.
Outcome pick_with(disk::FolderPickOptions options, std::vector<Step> steps) {
    Outcome out;
    gtk_folder_picker([] { return ChooserTexts{"Brisklet", "Choose", "Cancel"}; }, nullptr)->pick(std::move(options), [&out](std::optional<std::string> picked) {
        out.answered = true;
        out.picked = std::move(picked);
    });
    steps.insert(steps.begin(), Step{[](GtkWidget* dialog) { return gtk_widget_get_mapped(dialog) != FALSE; }, ""});
    steps.insert(steps.begin() + 1, Step{[](GtkWidget* dialog) { return gtk_window_is_active(GTK_WINDOW(dialog)) != FALSE; }, ""});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t next = 0;
    pid_t running = -1;
    while (!out.answered && std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        if (running > 0) {
            if (waitpid(running, nullptr, WNOHANG) == 0) continue;
            running = -1;
        }
        GtkWidget* dialog = open_dialog();
        if (next == steps.size() || !dialog || !steps[next].ready(dialog)) continue;
        std::string keys = steps[next].keys;
        if (next == 0) keys = "xdotool windowfocus --sync " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(dialog)));
        ++next;
        if (!keys.empty()) running = start_script(keys);
    }
    if (running > 0) waitpid(running, nullptr, 0);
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
                                  {{[](GtkWidget*) { return true; }, "xdotool key --clearmodifiers ctrl+l"},
                                   {[](GtkWidget* d) { return focused_entry_text(d).has_value(); },
                                    "xdotool type --delay 20 '" + target + "'"},
                                   {[&](GtkWidget* d) { return focused_entry_text(d).value_or("").starts_with(target); },
                                    "xdotool key Return"}});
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
    const Outcome out = pick_with({"Pick a folder", dir.path().string(), true}, {{[](GtkWidget*) { return true; }, "xdotool key Escape"}});
    ASSERT_TRUE(out.answered);
    EXPECT_FALSE(out.picked);
}

}  // namespace
}  // namespace brisklet::shell
