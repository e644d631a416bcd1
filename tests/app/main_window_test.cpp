// The main window's life, the run events, the single-instance actions and the quick shortcut,
// driven through a fake shell.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include "app/quick_shortcut.h"
#include "app/run_events.h"
#include "app/setup.h"
#include "core/usage.h"
#include "tests/app/reactions/fake_timing.h"
#include "tests/app/support/fake_app.h"

using namespace brisklet;
using namespace brisklet::testing;

namespace {

// Reads one usage counter from a fresh snapshot and gives 0 when the key was never counted, so a
// test can take a baseline before it acts and compare against baseline plus one rather than
// against an absolute number.
std::uint64_t counted(const std::string& key) {
    const auto counters = usage::snapshot().counters;
    const auto it = counters.find(key);
    return it == counters.end() ? 0 : it->second;
}

}  // namespace

TEST(MainWindow, OpeningBuildsOnceAndStartsEnabledModules) {
    // Recording is switched on here because the window-open counter is only checked to move when
    // usage is recorded.
    usage::set_record_enabled(true);
    // As the later tests use it, the second argument marks a module resident and the third false
    // makes it disabled, so "fake.off" must never be started by the opening.
    FakeApp fake({manifest("fake.one"), manifest("fake.off", false, false)});
    const std::uint64_t opened = counted("app.window_open");
    app::open_main_window(*fake.app);
    EXPECT_EQ(fake.shell.created, std::vector<std::string>{"main"});
    EXPECT_EQ(fake.module("fake.one").starts, 1);
    EXPECT_EQ(fake.module("fake.off").starts, 0);
    EXPECT_EQ(counted("app.window_open"), opened + 1);

    // A second open finds the window already present: it is only shown, so nothing is built again,
    // the module is not started twice and the counter stays at baseline plus one.
    app::open_main_window(*fake.app);
    EXPECT_EQ(fake.shell.created.size(), 1u) << "a present window is only shown";
    EXPECT_EQ(fake.shell.shown, std::vector<std::string>{"main"});
    EXPECT_EQ(fake.module("fake.one").starts, 1);
    EXPECT_EQ(counted("app.window_open"), opened + 1) << "raising a visible window is no new opening";
}

TEST(MainWindow, AFailedBuildIsReportedAndChangesNothing) {
    FakeApp fake({manifest("fake.one")});
    // A create that fails must leave no module started and must report once on stderr; rfind with
    // position 0 checks that the text begins with the prefix.
    fake.shell.fail_create = true;
    ::testing::internal::CaptureStderr();
    app::open_main_window(*fake.app);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("could not open the main window: ", 0), 0u) << err;
    EXPECT_EQ(fake.module("fake.one").starts, 0);
}

TEST(MainWindow, ClosingKeepsOnlyResidentModules) {
    FakeApp fake({manifest("fake.plain"), manifest("fake.resident", true), manifest("fake.resident_off", true, false)});
    app::open_main_window(*fake.app);
    // The shell's window list is emptied before the destroyed event, so the next open has no
    // present window to show and must build "main" again.
    fake.shell.windows.clear();
    // A destroyed event for any label other than "main" must leave the modules as they are.
    app::on_window_event(*fake.app, "quick", shell::WindowEvent::destroyed);
    EXPECT_EQ(fake.status("fake.plain"), ModuleStatus::Kind::running) << "other windows change nothing";
    // Closing "main" stops the non-resident module and keeps the enabled resident one running; the
    // disabled resident module stays stopped.
    app::on_window_event(*fake.app, "main", shell::WindowEvent::destroyed);
    EXPECT_EQ(fake.status("fake.plain"), ModuleStatus::Kind::stopped);
    EXPECT_EQ(fake.status("fake.resident"), ModuleStatus::Kind::running);
    EXPECT_EQ(fake.status("fake.resident_off"), ModuleStatus::Kind::stopped);

    // The rebuild counts as a second creation, and the non-resident module is started again with
    // it.
    app::open_main_window(*fake.app);
    EXPECT_EQ(fake.shell.created.size(), 2u) << "a closed window is built again";
    EXPECT_EQ(fake.status("fake.plain"), ModuleStatus::Kind::running);
}

TEST(MainWindow, StartingHiddenRunsOnlyEnabledResidentModules) {
    FakeApp fake({manifest("fake.plain"), manifest("fake.resident", true)});
    // Entering the background builds no window and starts only modules that are both enabled and
    // resident.
    app::enter_background(*fake.app);
    EXPECT_TRUE(fake.shell.created.empty());
    EXPECT_EQ(fake.status("fake.plain"), ModuleStatus::Kind::stopped);
    EXPECT_EQ(fake.status("fake.resident"), ModuleStatus::Kind::running);
}

TEST(MainWindow, PetVisibilityFollowsTheMode) {
    struct Case {
        const char* config;
        bool shown;
    };
    // Config fragment that turns on the pet's "in_pro" toggle, whose manifest default below is
    // false.
    const char* pet = "[modules.\"pet.desktop\"]\ntoggles = { in_pro = true }\n";
    const Case cases[] = {
        {"schema_version = 1\n", false},
        {"schema_version = 1\nmode = \"companion\"\n", true},
        {"schema_version = 1\nmode = \"pro\"\n", false},
    };
    for (const auto& c : cases) {
        ModuleManifest m = manifest("pet.desktop");
        m.toggles = {{"in_pro", "t", false}};
        FakeApp fake({m}, c.config);
        // The host is read only while its lock is held.
        auto lock = fake.app->lock_host();
        EXPECT_EQ(app::pet_shown_in_mode(fake.app->host()), c.shown) << c.config;
    }
    ModuleManifest m = manifest("pet.desktop");
    m.toggles = {{"in_pro", "t", false}};
    // Pro mode alone hides the pet, as the third case shows; with "in_pro" set in the config it is
    // shown.
    FakeApp pro({m}, std::string("schema_version = 1\nmode = \"pro\"\n") + pet);
    {
        auto lock = pro.app->lock_host();
        EXPECT_TRUE(app::pet_shown_in_mode(pro.app->host()));
        // Marking the window open before the sync makes the pet's last call "set_active" with
        // active true.
        pro.app->host().set_window_open(true);
        app::sync_pet_active(pro.app->host());
    }
    EXPECT_EQ(pro.module("pet.desktop").calls.back(), "set_active");
    EXPECT_EQ(pro.module("pet.desktop").last_args, (Json{{"active", true}}));
}

TEST(MainWindow, NavigationIsPendingUntilTakenAndSentToThePages) {
    FakeApp fake({manifest("fake.one")});
    // Navigation is posted to the main loop, so no window exists until the posted jobs run.
    app::navigate(*fake.app, "autostart");
    EXPECT_TRUE(fake.shell.created.empty()) << "the window is opened on the main loop";
    fake.shell.run_posted();
    EXPECT_EQ(fake.shell.created, std::vector<std::string>{"main"});
    const auto events = fake.shell.events_named("navigate");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, "autostart");
    // A second App is built to show that the pending view is kept per App, not shared.
    FakeApp other({manifest("fake.one")});
    EXPECT_EQ(app::take_pending_view(*other.app), std::nullopt) << "each App keeps its own";
    // The pending view is handed out once; the next take finds nothing.
    EXPECT_EQ(app::take_pending_view(*fake.app), std::optional<std::string>("autostart"));
    EXPECT_EQ(app::take_pending_view(*fake.app), std::nullopt);
}

TEST(RunEvents, OnlyAnExitWithACodeEndsTheProgramAndItStopsEveryModule) {
    FakeApp fake({manifest("fake.one"), manifest("fake.two")});
    app::open_main_window(*fake.app);
    // An exit request without a code is prevented; one with a code, here 0, lets the program exit.
    shell::RunEvent no_code{shell::RunEvent::Kind::exit_requested, std::nullopt};
    app::on_run_event(*fake.app, no_code);
    EXPECT_TRUE(no_code.prevent_exit);
    shell::RunEvent coded{shell::RunEvent::Kind::exit_requested, 0};
    app::on_run_event(*fake.app, coded);
    EXPECT_FALSE(coded.prevent_exit);
    // The final exit event stops every module, and each module's stop is called exactly once.
    shell::RunEvent exit{shell::RunEvent::Kind::exit, 0};
    app::on_run_event(*fake.app, exit);
    EXPECT_EQ(fake.status("fake.one"), ModuleStatus::Kind::stopped);
    EXPECT_EQ(fake.module("fake.one").stops, 1);
    EXPECT_EQ(fake.module("fake.two").stops, 1);
}

TEST(InstanceAction, LingPackagesFirstThenTrayThenTheWindow) {
    using K = app::InstanceAction::Kind;
    struct Case {
        std::vector<std::string> args;
        K kind;
        std::vector<std::string> lings;
    };
    // As the cases show, ".ling" paths are taken from the second argument on, with the extension
    // matched in any case but needing a name before it; any ling path wins over "--tray", which is
    // matched exactly and also counts as the sole argument; otherwise the window opens.
    const Case cases[] = {
        {{"/bin/brisklet"}, K::open_window, {}},
        {{"/bin/brisklet", "--tray"}, K::nothing, {}},
        {{"/bin/brisklet", "x", "--tray"}, K::nothing, {}},
        {{"--tray"}, K::nothing, {}},
        {{"/bin/brisklet", "--Tray"}, K::open_window, {}},
        {{"/bin/brisklet", "/a/b.LING"}, K::open_lings, {"/a/b.LING"}},
        {{"/bin/brisklet", "--tray", "c.ling"}, K::open_lings, {"c.ling"}},
        {{"/home/x.ling"}, K::open_window, {}},
        {{"/bin/brisklet", "ling", ".ling"}, K::open_window, {}},
    };
    for (const auto& c : cases) {
        const auto action = app::instance_action(c.args);
        EXPECT_EQ(action.kind, c.kind) << ::testing::PrintToString(c.args);
        EXPECT_EQ(action.ling_paths, c.lings) << ::testing::PrintToString(c.args);
    }
}

TEST(Automation, NeedsTheVariableAndTheArgument) {
    struct Case {
        std::vector<std::string> args;
        const char* env;
        bool allowed;
    };
    // Automation needs the variable to be exactly "1" and an exact "--automation" after the first
    // argument; the sole argument "--automation" and an empty list are both refused.
    const Case cases[] = {
        {{"/bin/brisklet", "--automation"}, "1", true},
        {{"/bin/brisklet", "x", "--automation"}, "1", true},
        {{"/bin/brisklet", "--automation"}, nullptr, false},
        {{"/bin/brisklet", "--automation"}, "", false},
        {{"/bin/brisklet", "--automation"}, "0", false},
        {{"/bin/brisklet", "--automation"}, "true", false},
        {{"/bin/brisklet"}, "1", false},
        {{"/bin/brisklet", "--Automation"}, "1", false},
        {{"--automation"}, "1", false},
        {{}, "1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::automation_requested(c.args, c.env), c.allowed)
            << ::testing::PrintToString(c.args) << " " << (c.env ? c.env : "(unset)");
}

TEST(QuickShortcut, EachAppRegistersItsOwnAndWarmsTheIndexOnceAfterFiveSeconds) {
    ModuleManifest search = manifest("search.files");
    search.toggles = {{"quick", "t.quick", true}};
    FakeApp first({search});
    FakeApp second({search});
    const auto timing = std::make_shared<FakeTiming>();
    // Only the first App's timing is kept for checks; the second gets its own FakeTiming so its
    // warm-up cannot be counted against the first.
    first.state.timing = timing;
    second.state.timing = std::make_shared<FakeTiming>();

    app::register_quick_shortcut(*first.app);
    // Registering twice on one App still leaves one "Alt+Space" and one pending warm-up.
    app::register_quick_shortcut(*first.app);
    app::register_quick_shortcut(*second.app);
    EXPECT_EQ(first.shell.shortcuts, (std::set<std::string>{"Alt+Space"}));
    EXPECT_EQ(second.shell.shortcuts, (std::set<std::string>{"Alt+Space"}));

    EXPECT_EQ(timing->waiting(), 1u) << "one warm-up per App";
    // Running the single pending warm-up advances the fake clock by exactly 5 seconds and leaves
    // nothing waiting.
    timing->run_all();
    EXPECT_EQ(timing->seconds(), 5);
    EXPECT_EQ(timing->waiting(), 0u);
}

TEST(QuickShortcut, FollowsTheSearchModuleSettings) {
    // An empty choice falls back to "Alt+Space", the same as "alt_space".
    for (const auto& [choice, key] : std::vector<std::pair<std::string, std::string>>{
             {"ctrl_alt_space", "Control+Alt+Space"}, {"alt_shift_space", "Alt+Shift+Space"}, {"alt_space", "Alt+Space"}, {"", "Alt+Space"}})
        EXPECT_EQ(app::quick_key_accelerator(choice), key) << choice;

    ModuleInfo search;
    search.enabled = true;
    // A stopped but enabled module with "quick" on still wants its shortcut; only the unsupported
    // status, a "quick" toggle that is off or a disabled module drop it.
    search.status = ModuleStatus::stopped();
    search.toggles = {{"quick", true}};
    search.choices = {{"quick_key", "ctrl_alt_space"}};
    EXPECT_EQ(app::wanted_quick_shortcut(search), std::optional<std::string>("Control+Alt+Space"));
    search.status = ModuleStatus::unsupported();
    EXPECT_FALSE(app::wanted_quick_shortcut(search).has_value());
    search.status = ModuleStatus::running();
    search.toggles["quick"] = false;
    EXPECT_FALSE(app::wanted_quick_shortcut(search).has_value());
    search.toggles["quick"] = true;
    search.enabled = false;
    EXPECT_FALSE(app::wanted_quick_shortcut(search).has_value());
}
