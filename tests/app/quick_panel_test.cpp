// The quick panel over a fake shell: placement, showing and hiding, the hold, the size limits,
// the idle teardown and the shortcut's re-registration.
#include "app/quick_panel.h"

#include <gtest/gtest.h>

#include "app/peek.h"
#include "app/quick_shortcut.h"
#include "tests/app/reactions/fake_timing.h"
#include "tests/app/support/fake_app.h"

using namespace brisklet;
using namespace brisklet::testing;

namespace {

// search.files with a "quick" toggle that is on by default and a "quick_key" choice over three key
// names, defaulting to alt_space. The shortcut tests switch between these.
ModuleManifest search_manifest() {
    ModuleManifest search = manifest("search.files");
    search.toggles = {{"quick", "t.quick", true}};
    ChoiceSpec key;
    key.id = "quick_key";
    key.label_key = "t.key";
    key.default_value = "alt_space";
    for (const char* v : {"alt_space", "alt_shift_space", "ctrl_alt_space"}) key.options.push_back({v, "t.v", std::nullopt});
    search.choices = {key};
    return search;
}

// Only the search module is installed. The fake timing is put into the state so that delayed jobs
// wait until run_all, and the pointer's monitor is 1280x800 at the origin with scale 1, which
// gives the 280,160 placement expected below.
struct QuickFixture {
    FakeApp fake{{search_manifest()}};
    std::shared_ptr<FakeTiming> timing = std::make_shared<FakeTiming>();
    QuickFixture() {
        fake.state.timing = timing;
        fake.shell.monitor = shell::PointerMonitor{0, 0, 1280, 800, 1};
    }
    app::App& app() { return *fake.app; }
    // Runs the one job a window event left waiting; answers how long it waited.
    std::int64_t run_waiting_job() {
        // Each window event must leave exactly one job. A second job waiting, or none, fails here.
        EXPECT_EQ(timing->waiting(), 1u);
        const std::int64_t before = timing->milliseconds();
        timing->run_all();
        return timing->milliseconds() - before;
    }
    // Events sent to the "quick" window, oldest first, for example quick-show then quick-hide.
    std::vector<std::string> quick_events() {
        std::vector<std::string> out;
        for (const auto& e : fake.shell.emitted_to)
            if (e.label == "quick") out.push_back(e.event);
        return out;
    }
};

}  // namespace

// The cases fit x = left/scale + (width/scale - 720)/2 and y = top/scale + height/scale/5. For
// example, 2560x1440 at 1.5 is 1706.67x960 logical, giving x = 493.33 and y = 192. The last case,
// with top -1200 at scale 2, gives -600 + 240 = -360.
TEST(QuickPanel, GoesAFifthDownTheMiddleOfThePointersMonitor) {
    struct Case {
        double left, top, width, height, scale, x, y;
    };
    const Case cases[] = {
        {0, 0, 2560, 1440, 1.5, 493.333, 192},
        {0, 0, 1280, 800, 1, 280, 160},
        {1920, 0, 1920, 1080, 1, 2520, 216},
        {0, -1200, 3840, 2400, 2, 600, -360},
    };
    for (const auto& c : cases) {
        const auto at = app::quick_panel_position(c.left, c.top, c.width, c.height, c.scale);
        EXPECT_NEAR(at.x, c.x, 0.01) << c.width << "x" << c.height << "@" << c.scale;
        EXPECT_NEAR(at.y, c.y, 0.01) << c.width << "x" << c.height << "@" << c.scale;
    }
}

TEST(QuickPanel, HeightStaysBetween64And560) {
    // Out-of-range heights are clamped, and a negative or NaN height falls to the 64 minimum.
    const std::pair<double, double> cases[] = {{20, 64}, {900, 560}, {300, 300}, {-1, 64}, {std::nan(""), 64}};
    for (const auto& [asked, got] : cases) EXPECT_EQ(app::quick_panel_height(asked), got) << asked;

    QuickFixture q;
    app::quick_resize(q.app(), 900);
    // Resizing before the panel exists records no size at all.
    EXPECT_TRUE(q.fake.shell.sizes.empty()) << "no window, nothing to size";
    app::toggle_quick_panel(q.app());
    app::quick_resize(q.app(), 20);
    // The width stays at 720 while only the height is clamped.
    EXPECT_EQ(q.fake.shell.sizes["quick"], (std::pair<double, double>{720, 64}));
    app::quick_resize(q.app(), 900);
    EXPECT_EQ(q.fake.shell.sizes["quick"], (std::pair<double, double>{720, 560}));
}

TEST(QuickPanel, ShortcutShowsThenHidesAndTheIdleTeardownStopsTheModule) {
    QuickFixture q;
    app::toggle_quick_panel(q.app());
    EXPECT_EQ(q.fake.shell.created, std::vector<std::string>{"quick"});
    // The module is started before the panel opens.
    EXPECT_EQ(q.fake.module("search.files").starts, 1) << "the panel never opens without the module";
    EXPECT_EQ(q.fake.shell.positions["quick"], (std::pair<double, double>{280, 160}));
    EXPECT_TRUE(q.fake.shell.is_window_visible("quick"));
    EXPECT_EQ(q.quick_events(), std::vector<std::string>{"quick-show"});

    app::toggle_quick_panel(q.app());  // in front: hides
    EXPECT_FALSE(q.fake.shell.is_window_visible("quick"));
    EXPECT_EQ(q.quick_events(), (std::vector<std::string>{"quick-show", "quick-hide"}));

    const auto hidden_at = std::chrono::steady_clock::now();
    // The teardown falls between 599 and 601 seconds after the hide. The tick answers true while
    // it is still waiting and false once there is nothing left to wait for.
    EXPECT_TRUE(app::quick_teardown_tick(q.app(), hidden_at + std::chrono::seconds(599)));
    EXPECT_TRUE(q.fake.shell.window_exists("quick"));
    EXPECT_FALSE(app::quick_teardown_tick(q.app(), hidden_at + std::chrono::seconds(601)));
    EXPECT_FALSE(q.fake.shell.window_exists("quick"));
    EXPECT_EQ(q.fake.module("search.files").stops, 1) << "no main window: the module is released";

    app::toggle_quick_panel(q.app());  // the next press builds it anew and starts the module
    EXPECT_EQ(q.fake.shell.created, (std::vector<std::string>{"quick", "quick"}));
    EXPECT_EQ(q.fake.module("search.files").starts, 2);
}

// A show after a hide cancels that hide's teardown, so a tick an hour later finds nothing to do. A
// later hide with the main window open removes the panel but keeps the module running.
TEST(QuickPanel, AShowingAfterTheHidingVoidsItsTeardown) {
    QuickFixture q;
    app::toggle_quick_panel(q.app());
    app::quick_hide(q.app());
    // With the panel no longer the active window, the toggle shows it instead of hiding it.
    q.fake.shell.active.clear();  // another window is in front: the press shows it again
    app::toggle_quick_panel(q.app());
    EXPECT_FALSE(app::quick_teardown_tick(q.app(), std::chrono::steady_clock::now() + std::chrono::hours(1)));
    EXPECT_TRUE(q.fake.shell.window_exists("quick"));
    EXPECT_EQ(q.fake.module("search.files").stops, 0);

    app::quick_hide(q.app());
    // The main window exists during the second hide's teardown.
    q.fake.shell.windows.insert("main");
    EXPECT_FALSE(app::quick_teardown_tick(q.app(), std::chrono::steady_clock::now() + std::chrono::hours(1)));
    EXPECT_FALSE(q.fake.shell.window_exists("quick"));
    EXPECT_EQ(q.fake.module("search.files").stops, 0) << "the main window still needs the module";
}

// While the module is disabled, a toggle builds nothing. Once it is enabled again, a failed window
// build emits no quick-show.
TEST(QuickPanel, DisabledModuleKeepsThePanelShut) {
    QuickFixture q;
    {
        auto lock = q.app().lock_host();
        ASSERT_TRUE(q.app().host().set_enabled("search.files", false).ok());
    }
    app::toggle_quick_panel(q.app());
    EXPECT_TRUE(q.fake.shell.created.empty());
    q.fake.shell.fail_create = true;
    {
        auto lock = q.app().lock_host();
        ASSERT_TRUE(q.app().host().set_enabled("search.files", true).ok());
    }
    app::toggle_quick_panel(q.app());
    EXPECT_TRUE(q.quick_events().empty()) << "a panel that cannot be built shows nothing";
}

// Holding drops keep-above so another window, such as the preview, can sit in front. Each
// deactivation only schedules a check 150 ms later, and that check decides whether to hide.
TEST(QuickPanel, HoldKeepsItOpenAndADeactivationRightAfterTheReleaseIsIgnored) {
    QuickFixture q;
    app::toggle_quick_panel(q.app());
    app::quick_hold(q.app(), true);
    EXPECT_FALSE(q.fake.shell.keep_above["quick"]);
    q.fake.shell.active.clear();  // the preview window is in front
    app::on_quick_window_event(q.app(), shell::WindowEvent::deactivated);
    EXPECT_EQ(q.run_waiting_job(), 150);
    EXPECT_TRUE(q.fake.shell.is_window_visible("quick")) << "held";

    q.fake.shell.focused.clear();
    app::quick_hold(q.app(), false);
    // Releasing the hold restores keep-above and gives focus back to the panel.
    EXPECT_TRUE(q.fake.shell.keep_above["quick"]);
    EXPECT_EQ(q.fake.shell.focused, std::vector<std::string>{"quick"});
    app::on_quick_window_event(q.app(), shell::WindowEvent::deactivated);
    EXPECT_EQ(q.run_waiting_job(), 150);
    EXPECT_TRUE(q.fake.shell.is_window_visible("quick")) << "within 500 ms of the release";

    {
        // Set under the same lock the panel code uses. Moving the release one second into the past
        // puts it outside the 500 ms grace, so this deactivation counts.
        std::lock_guard guard(q.fake.state.quick_panel.released_lock);
        q.fake.state.quick_panel.hold_released_at = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    }
    app::on_quick_window_event(q.app(), shell::WindowEvent::deactivated);
    EXPECT_EQ(q.run_waiting_job(), 150);
    EXPECT_FALSE(q.fake.shell.is_window_visible("quick")) << "turning to another window hides it";

    // The toggle shows the panel and makes it active again, so when the check runs after 150 ms
    // the panel is in front once more.
    app::toggle_quick_panel(q.app());
    app::on_quick_window_event(q.app(), shell::WindowEvent::deactivated);
    EXPECT_EQ(q.run_waiting_job(), 150);
    EXPECT_TRUE(q.fake.shell.is_window_visible("quick")) << "a deactivation that did not last (a key grab)";
}

// Each focus-out schedules a refocus 150 ms later, but only the first three of the five grant
// focus. The page's own quick_focus still focuses the panel after that limit.
TEST(QuickPanel, FocusRecoveryStopsAfterThreeTries) {
    QuickFixture q;
    app::toggle_quick_panel(q.app());
    q.fake.shell.focused.clear();
    for (int i = 0; i < 5; ++i) {
        app::on_quick_window_event(q.app(), shell::WindowEvent::view_focus_out);
        EXPECT_EQ(q.run_waiting_job(), 150);
    }
    EXPECT_EQ(q.fake.shell.focused.size(), 3u);
    app::on_quick_window_event(q.app(), shell::WindowEvent::view_focus_in);
    app::quick_focus(q.app());
    EXPECT_EQ(q.fake.shell.focused.size(), 4u) << "the page's own request";
}

TEST(QuickShortcut, ReRegistersOnlyWhenTheWantedKeyChanges) {
    QuickFixture q;
    app::register_quick_shortcut(q.app());
    // The default alt_space becomes the "Alt+Space" accelerator.
    EXPECT_EQ(q.fake.shell.shortcuts, (std::set<std::string>{"Alt+Space"}));

    struct Step {
        const char* what;
        std::function<void(ModuleHost&)> change;
        std::set<std::string> want;
    };
    // Each step's change is made under the host lock, then the shortcut is registered again. The
    // expected set is what the shell holds afterwards. Turning the toggle off or disabling the
    // module leaves no shortcut.
    const Step steps[] = {
        {"unchanged", [](ModuleHost&) {}, {"Alt+Space"}},
        {"switched", [](ModuleHost& h) { (void)h.set_choice("search.files", "quick_key", "ctrl_alt_space"); }, {"Control+Alt+Space"}},
        {"switched back and forth", [](ModuleHost& h) {
             (void)h.set_choice("search.files", "quick_key", "alt_space");
             (void)h.set_choice("search.files", "quick_key", "ctrl_alt_space");
         }, {"Control+Alt+Space"}},
        {"toggle off", [](ModuleHost& h) { (void)h.set_toggle("search.files", "quick", false); }, {}},
        {"toggle on", [](ModuleHost& h) { (void)h.set_toggle("search.files", "quick", true); }, {"Control+Alt+Space"}},
        {"disabled", [](ModuleHost& h) { (void)h.set_enabled("search.files", false); }, {}},
    };
    for (const auto& step : steps) {
        {
            auto lock = q.app().lock_host();
            step.change(q.app().host());
        }
        app::register_quick_shortcut(q.app());
        EXPECT_EQ(q.fake.shell.shortcuts, step.want) << step.what;
    }
}

TEST(QuickShortcut, AFailedRegistrationIsToldToTheMainWindowUntilAKeyWorks) {
    QuickFixture q;
    // This drains the main window's quick-shortcut events, so each check sees only those that
    // arrived since the last one.
    const auto shortcut_events = [&] {
        std::vector<Json> out;
        for (const auto& e : q.fake.shell.emitted_to)
            if (e.label == "main" && e.event == "quick-shortcut") out.push_back(Json::parse(e.payload));
        q.fake.shell.emitted_to.clear();
        return out;
    };
    const Json taken = {{"failure",
                         {{"accelerator", "Alt+Space"},
                          {"reason", {{"key", "error.shortcut.register"}, {"params", {{"detail", "taken"}}}}}}}};
    // Before any attempt, the state holds a null failure.
    EXPECT_EQ(app::quick_shortcut_state(q.app()), Json({{"failure", nullptr}}));

    q.fake.shell.shortcut_taken = true;
    app::register_quick_shortcut(q.app());
    // A taken key leaves nothing registered, and the failure names the accelerator and carries the
    // shell's detail.
    EXPECT_TRUE(q.fake.shell.shortcuts.empty());
    EXPECT_EQ(shortcut_events(), std::vector<Json>{taken});
    EXPECT_EQ(app::quick_shortcut_state(q.app()), taken);

    // Tried again at every change of the settings; the same failure is not told twice.
    app::register_quick_shortcut(q.app());
    EXPECT_TRUE(shortcut_events().empty());
    EXPECT_EQ(app::quick_shortcut_state(q.app()), taken);

    // Another key that works clears it.
    q.fake.shell.shortcut_taken = false;
    {
        auto lock = q.app().lock_host();
        ASSERT_TRUE(q.app().host().set_choice("search.files", "quick_key", "ctrl_alt_space").ok());
    }
    app::register_quick_shortcut(q.app());
    EXPECT_EQ(q.fake.shell.shortcuts, (std::set<std::string>{"Control+Alt+Space"}));
    EXPECT_EQ(shortcut_events(), std::vector<Json>{Json({{"failure", nullptr}})});
    EXPECT_EQ(app::quick_shortcut_state(q.app()), Json({{"failure", nullptr}}));

    // A shortcut switched off while failing is no longer a failure.
    q.fake.shell.shortcut_taken = true;
    {
        auto lock = q.app().lock_host();
        ASSERT_TRUE(q.app().host().set_choice("search.files", "quick_key", "alt_shift_space").ok());
    }
    app::register_quick_shortcut(q.app());
    // The failure of the alt_shift_space key is told once. Switching the toggle off afterwards
    // clears it with a null failure.
    EXPECT_EQ(shortcut_events().size(), 1u);
    {
        auto lock = q.app().lock_host();
        ASSERT_TRUE(q.app().host().set_toggle("search.files", "quick", false).ok());
    }
    app::register_quick_shortcut(q.app());
    EXPECT_EQ(shortcut_events(), std::vector<Json>{Json({{"failure", nullptr}})});
}

// A preview request is set for each caller and the panel is hidden. Only a preview the panel
// itself opened is cleared, while one from "main" is kept.
TEST(QuickPanel, HidingClosesAPreviewItOpened) {
    for (const char* caller : {"quick", "main"}) {
        QuickFixture q;
        app::toggle_quick_panel(q.app());
        {
            std::lock_guard guard(q.fake.state.peek.request_lock);
            q.fake.state.peek.request = app::PeekRequest{"/tmp/a.txt", caller};
        }
        app::quick_hide(q.app());
        // The clearing happens in a posted job, so it must run before the request is checked.
        q.fake.shell.run_posted();
        std::lock_guard guard(q.fake.state.peek.request_lock);
        EXPECT_EQ(q.fake.state.peek.request.has_value(), std::string(caller) != "quick") << caller;
    }
}
