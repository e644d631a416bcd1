/*
 * Tests the break reminder module through a ServiceHost with fake desktop services. A shared Desk
 * holds the clock, idle time and notification state behind one mutex. Tests move time with tick(),
 * which advances the clock and then runs one tick of the module's run on the test thread.
 * RecordedThreads notes the threads the module asks to start and can make one fail. The fixture
 * checks that the module started, asked for one "break-reminder" thread and began its run. A last
 * test uses the system thread starter with a HeldSleep to stop the real thread mid-sleep.
 */
#include "modules/reminder/reminder.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "core/usage.h"
#include "tests/modules/support/service_host.h"
#include "tests/support/temp_dir.h"

namespace brisklet {
namespace {

using modules::ReminderModule;
namespace reminder = modules::reminder;
using testing::Event;
using testing::RecordedThreads;
using testing::ServiceHost;
using testing::TempDir;

// What the desktop answers: the idle time, the notification state, and the clock.
struct Desk {
    // Guards every field: the service lambdas read them for the module while the test changes
    // them.
    std::mutex mutex;
    // The clock starts at 1000 s and idle at 10 s, below the 300 s that resets sitting time.
    double clock = 1000;
    std::optional<double> idle = 10.0;
    std::optional<platform::NotificationState> notification = platform::NotificationState{};
    // Incremented on each notification_state call.
    int notification_asks = 0;
};

// Formats whichever alternative the state holds, e.g. Focus{120, 1500} as "focus 120/1500" and
// OnBreak{240} as "break 240".
std::string describe(const reminder::ReminderState& state) {
    std::ostringstream out;
    if (const auto* s = std::get_if<reminder::Sitting>(&state)) out << "sitting " << s->seconds;
    if (const auto* f = std::get_if<reminder::Focus>(&state)) out << "focus " << f->left << "/" << f->length;
    if (const auto* b = std::get_if<reminder::OnBreak>(&state)) out << "break " << b->left;
    return out.str();
}

// Usage counters are process-wide, so tests compare before and after; a key never recorded reads
// as 0.
std::uint64_t counted(const std::string& key) {
    auto counters = usage::snapshot().counters;
    auto it = counters.find(key);
    return it == counters.end() ? 0 : it->second;
}

reminder::Services desk_services(const std::shared_ptr<Desk>& desk, platform::ThreadStarter threads) {
    reminder::Services s;
    // Each service reads the Desk under its mutex, so a tick on another thread sees consistent
    // values.
    s.clock = [desk] {
        std::lock_guard lock(desk->mutex);
        return desk->clock;
    };
    s.idle_seconds = [desk] {
        std::lock_guard lock(desk->mutex);
        return desk->idle;
    };
    s.notification_state = [desk] {
        std::lock_guard lock(desk->mutex);
        ++desk->notification_asks;
        return desk->notification;
    };
    // Never waits: returns at once, true unless stop has been set.
    s.sleep = [](reminder::StopFlag& stop) { return !stop.is_set(); };
    s.threads = std::move(threads);
    return s;
}

struct Reminder : ::testing::Test {
    TempDir dir;
    std::shared_ptr<Desk> desk = std::make_shared<Desk>();
    RecordedThreads threads;
    std::unique_ptr<ServiceHost<ReminderModule>> host;

    void SetUp() override {
        // Turns recording on so the break and focus counters below move.
        usage::set_record_enabled(true);
        host = std::make_unique<ServiceHost<ReminderModule>>(
            dir.path(), std::make_unique<ReminderModule>(desk_services(desk, threads.starter())));
        host->start();
        ASSERT_TRUE(host->status().is(ModuleStatus::Kind::running));
        // The start must have asked for exactly one thread named "break-reminder".
        ASSERT_EQ(threads.count("break-reminder"), 1u);
        // begin() readies the run before any tick.
        ASSERT_TRUE(run().begin());
    }
    // The module's current run; it exists only while the module is started.
    reminder::Run& run() { return *host->module->run(); }
    void choose(const std::string& choice, const std::string& value) {
        ASSERT_TRUE(host->host->set_choice(host->id(), choice, value).ok()) << choice << "=" << value;
    }
    void set_phase(reminder::ReminderState state) { run().shared().set_phase(state); }
    std::string phase() { return describe(run().shared().phase()); }
    // The clock is moved under the lock, which is released before the tick. The tick reads the
    // clock through the same mutex, and one thread cannot take a std::mutex twice.
    void tick(double gap) {
        {
            std::lock_guard lock(desk->mutex);
            desk->clock += gap;
        }
        run().tick();
    }
    void desk_state(bool busy, bool presentation) {
        std::lock_guard lock(desk->mutex);
        desk->notification = platform::NotificationState{busy, presentation};
    }
    Json status() { return host->call("status").value(); }
};

// Choices are minutes read as seconds: "30" gives 1800 and "1.5" gives 90. With no choices the
// defaults are a 120-minute interval, 25-minute focus, 3-minute break, 5-minute focus break and
// medium intensity. Unparsable text, an empty value, "inf" and "Strong" (case counts) fall back to
// the default. Break lengths are whole seconds: 0.51 minutes is 30.6 s and reads as 30. "-5"
// floors at 0, and 1e12 minutes caps at the uint32 maximum.
TEST(ReminderSettings, ChoicesAreReadWithTheirFallBacks) {
    struct Case {
        reminder::Choices choices;
        double interval, focus_length;
        std::uint32_t duration, focus_break;
        reminder::Intensity intensity;
    };
    using I = reminder::Intensity;
    const Case cases[] = {
        {{}, 7200, 1500, 180, 300, I::medium},
        {{{"interval", "30"}, {"duration", "1"}, {"focus_length", "60"}, {"focus_break", "10"}, {"intensity", "light"}},
         1800, 3600, 60, 600, I::light},
        {{{"interval", "1.5"}, {"duration", "0.51"}, {"intensity", "strong"}}, 90, 1500, 30, 300, I::strong},
        {{{"interval", "two"}, {"duration", "3m"}, {"focus_length", ""}, {"focus_break", "inf"}, {"intensity", "Strong"}},
         7200, 1500, 180, 300, I::medium},
        {{{"duration", "-5"}, {"focus_break", "1e12"}}, 7200, 1500, 0, 4294967295u, I::medium},
    };
    for (const Case& c : cases) {
        reminder::ReminderSettings s = reminder::read_settings(c.choices);
        Json shown(c.choices);
        EXPECT_EQ(s.interval, c.interval) << shown;
        EXPECT_EQ(s.focus_length, c.focus_length) << shown;
        EXPECT_EQ(s.duration, c.duration) << shown;
        EXPECT_EQ(s.focus_break, c.focus_break) << shown;
        EXPECT_EQ(s.intensity, c.intensity) << shown;
    }
}

// Sitting time grows by the gap while idle is under 300 s (an unknown idle time counts as active)
// and the gap is at most 60 s; otherwise it resets to 0. Reaching the 7200 s interval starts a
// break of duration plus 60 s (180 + 60 = 240). The break is light when busy, and strong adds a 30
// s skip delay. A presentation pushes sitting back to 6900, 300 s before the interval.
TEST_F(Reminder, TicksFollowTheTransitionTable) {
    using reminder::Focus;
    using reminder::OnBreak;
    using reminder::Sitting;
    struct Case {
        const char* what;
        reminder::ReminderState before;
        double gap;
        std::optional<double> idle;
        bool busy, presentation;
        std::string intensity;
        std::string after;
        std::vector<std::string> events;  // "name payload"
    };
    // Focus counts down by any gap, idle or not, and emits an event when the whole minutes left,
    // rounded up, change: 125 s is 3 and 120 s is 2. A finished focus gives a 300 + 60 = 360 s
    // break, or another 300 s of focus during a presentation. A break counts down and ends in
    // sitting 0.
    const Case cases[] = {
        {"sitting counts", Sitting{100}, 5, 10.0, false, false, "medium", "sitting 105", {}},
        {"unknown idle time counts as active", Sitting{100}, 5, std::nullopt, false, false, "medium", "sitting 105", {}},
        {"idle 299 keeps counting", Sitting{100}, 5, 299.0, false, false, "medium", "sitting 105", {}},
        {"idle 300 resets", Sitting{100}, 5, 300.0, false, false, "medium", "sitting 0", {}},
        {"a 60 s gap still counts", Sitting{100}, 60, 10.0, false, false, "medium", "sitting 160", {}},
        {"a 61 s gap resets", Sitting{100}, 61, 10.0, false, false, "medium", "sitting 0", {}},
        {"interval reached", Sitting{7195}, 5, 10.0, false, false, "medium", "break 240",
         {R"(break {"intensity":"medium","reason":"sitting","sat_minutes":120,"seconds":180,"skip_after":0})"}},
        {"strong gives 30 s before skipping", Sitting{7195}, 5, 10.0, false, false, "strong", "break 240",
         {R"(break {"intensity":"strong","reason":"sitting","sat_minutes":120,"seconds":180,"skip_after":30})"}},
        {"busy gives a light break", Sitting{7195}, 5, 10.0, true, false, "strong", "break 240",
         {R"(break {"intensity":"light","reason":"sitting","sat_minutes":120,"seconds":180,"skip_after":0})"}},
        {"presentation defers", Sitting{7195}, 5, 10.0, false, true, "medium", "sitting 6900", {}},
        {"focus counts down, the minute changes", Focus{125, 1500}, 5, 10.0, false, false, "medium", "focus 120/1500",
         {R"(focus {"active":true,"minutes":25,"minutes_left":2})"}},
        {"focus counts down within a minute", Focus{130, 1500}, 5, 10.0, false, false, "medium", "focus 125/1500", {}},
        {"focus counts a long gap whole", Focus{100, 1500}, 61, 10.0, false, false, "medium", "focus 39/1500",
         {R"(focus {"active":true,"minutes":25,"minutes_left":1})"}},
        {"focus counts while idle", Focus{100, 1500}, 5, 1000.0, false, false, "medium", "focus 95/1500", {}},
        {"focus ends in a break", Focus{3, 1500}, 5, 10.0, false, false, "medium", "break 360",
         {R"(break {"intensity":"medium","reason":"focus","sat_minutes":25,"seconds":300,"skip_after":0})",
          R"(focus {"active":false})"}},
        {"focus ends while presenting", Focus{3, 1500}, 5, 10.0, false, true, "medium", "focus 300/1500",
         {R"(focus {"active":true,"minutes":25,"minutes_left":5})"}},
        {"a break counts down", OnBreak{10}, 5, 10.0, false, false, "medium", "break 5", {}},
        {"a break ends by itself", OnBreak{5}, 5, 10.0, false, false, "medium", "sitting 0", {R"(break_end {})"}},
    };
    for (const Case& c : cases) {
        // Intensity is chosen per case because the tick reads the current choice.
        choose("intensity", c.intensity);
        {
            std::lock_guard lock(desk->mutex);
            desk->idle = c.idle;
        }
        desk_state(c.busy, c.presentation);
        set_phase(c.before);
        // Drains earlier events, so only the events of this tick are compared.
        host->events.take();
        tick(c.gap);
        EXPECT_EQ(phase(), c.after) << c.what;
        std::vector<std::string> got;
        for (const Event& e : host->events.take()) got.push_back(e.name + " " + e.payload.dump());
        EXPECT_EQ(got, c.events) << c.what;
    }
}

// With a 30-minute interval and a 1-minute break, sitting from 0 needs 360 five-second ticks. The
// break then lasts 60 + 60 = 120 s, so 23 more ticks (115 s) stay silent and the 24th ends it with
// break_end.
TEST_F(Reminder, AFullSittingRunEndsInABreakThatEndsItself) {
    choose("interval", "30");
    choose("duration", "1");
    std::uint64_t shown = counted("reminder.break_shown");
    int ticks = 0;
    while (phase().starts_with("sitting") && ticks < 1000) tick(5), ++ticks;
    EXPECT_EQ(ticks, 360);  // 1800 s of five-second ticks
    EXPECT_EQ(host->events.names(), (std::vector<std::string>{"break"}));
    EXPECT_EQ(counted("reminder.break_shown"), shown + 1);
    EXPECT_EQ(status(), Json({{"on_break", true}, {"focus_left_seconds", nullptr}}));
    // Nobody finishes it: it ends 60 + 60 seconds later.
    for (int i = 0; i < 23; ++i) tick(5);
    EXPECT_TRUE(host->events.take().empty());
    tick(5);
    EXPECT_EQ(host->events.names(), (std::vector<std::string>{"break_end"}));
    EXPECT_EQ(phase(), "sitting 0");
}

// With the default 7200 s interval, 1800 s is just sitting time. Once the interval is 30 minutes,
// the same step reaches it and a 240 s break begins.
TEST_F(Reminder, AChoiceChangeTakesEffectAtTheNextTick) {
    set_phase(reminder::Sitting{1795});
    tick(5);
    EXPECT_EQ(phase(), "sitting 1800");
    choose("interval", "30");
    set_phase(reminder::Sitting{1795});
    tick(5);
    EXPECT_EQ(phase(), "break 240");
}

TEST_F(Reminder, AMethodThatChangesThePhaseDuringATickWins) {
    // The idle time is asked after the tick has read the phase: a focus session started right
    // then is kept, not overwritten by the tick's sitting time.
    auto desk_idle = std::make_shared<std::function<void()>>();
    {
        std::lock_guard lock(desk->mutex);
        desk->idle = 10.0;
    }
    // The fixture's host is stopped and rebuilt with an idle_seconds service that first runs
    // whatever hook is set.
    host->host->stop(0);
    reminder::Services services = desk_services(desk, threads.starter());
    // The hook is held through a shared pointer, so it can be set after the services have been
    // handed to the module.
    services.idle_seconds = [desk_idle] {
        if (*desk_idle) (*desk_idle)();
        return std::optional<double>(10.0);
    };
    host = std::make_unique<ServiceHost<ReminderModule>>(dir.path(), std::make_unique<ReminderModule>(services));
    host->start();
    ASSERT_TRUE(run().begin());
    set_phase(reminder::Sitting{100});
    *desk_idle = [this] { ASSERT_TRUE(host->call("start_focus").ok()); };
    tick(5);
    *desk_idle = nullptr;
    // The tick neither wrote its sitting time of 105 over the focus nor counted the new focus
    // down; the following tick counts it.
    EXPECT_EQ(phase(), "focus 1500/1500");
    tick(5);
    EXPECT_EQ(phase(), "focus 1495/1500");
}

// Sitting 100.4 shows as 100, with the next break in 7100 s; past the interval it shows 0, never a
// negative value. Focus with 89.6 s left shows as 90, so values are rounded, not cut. Only sitting
// reports sitting fields, and focus_left_seconds is null outside focus.
TEST_F(Reminder, StatusPerPhase) {
    set_phase(reminder::Sitting{100.4});
    EXPECT_EQ(status(), Json({{"sitting_seconds", 100.0},
                              {"next_break_in_seconds", 7100.0},
                              {"on_break", false},
                              {"focus_left_seconds", nullptr}}));
    set_phase(reminder::Sitting{9000});
    EXPECT_EQ(status()["next_break_in_seconds"], 0.0);
    set_phase(reminder::Focus{89.6, 1500});
    EXPECT_EQ(status(), Json({{"on_break", false}, {"focus_left_seconds", 90.0}}));
    set_phase(reminder::OnBreak{20});
    EXPECT_EQ(status(), Json({{"on_break", true}, {"focus_left_seconds", nullptr}}));
}

// Preview breaks at once, even during focus or a presentation, counts no break_shown, and still
// honours intensity: strong gives a 30 s skip delay and busy makes it light. Focus at 600 of 1500
// means 900 s sat, which is 15 minutes.
TEST_F(Reminder, PreviewStartsABreakAtOnce) {
    choose("intensity", "strong");
    std::uint64_t shown = counted("reminder.break_shown");
    desk_state(false, true);  // presentation mode is not asked about
    set_phase(reminder::Focus{600, 1500});
    ASSERT_EQ(host->call("preview").value(), Json::object());
    std::vector<Event> events = host->events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "break");
    // The time sat so far in the focus period, not the interval between breaks.
    EXPECT_EQ(events[0].payload, Json({{"intensity", "strong"}, {"reason", "sitting"}, {"sat_minutes", 15},
                                       {"seconds", 180}, {"skip_after", 30}}));
    EXPECT_EQ(phase(), "break 240");
    EXPECT_EQ(counted("reminder.break_shown"), shown);

    desk_state(true, false);
    ASSERT_TRUE(host->call("preview").ok());
    EXPECT_EQ(host->events.take()[0].payload["intensity"], "light");
}

// sat_minutes is the sitting time rounded to minutes (1790 s gives 30). A fresh focus gives 0, and
// so does a break.
TEST_F(Reminder, PreviewSaysHowLongThePersonHasActuallySat) {
    struct Case {
        reminder::ReminderState state;
        std::uint32_t sat_minutes;
    };
    const Case cases[] = {
        {reminder::Sitting{5}, 0},      // seconds after a start
        {reminder::Sitting{1790}, 30},
        {reminder::Focus{1500, 1500}, 0},
        {reminder::OnBreak{20}, 0},
    };
    for (const Case& c : cases) {
        set_phase(c.state);
        ASSERT_TRUE(host->call("preview").ok());
        std::vector<Event> events = host->events.take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].payload["sat_minutes"], c.sat_minutes) << phase();
    }
}

// A 45-minute focus starts at 2700 of 2700 s, with one focus event and a rise in focus_started.
// stop_focus returns to sitting 0; outside focus it changes nothing and emits nothing.
TEST_F(Reminder, FocusSessionsStartAndStop) {
    std::uint64_t started = counted("reminder.focus_started");
    choose("focus_length", "45");
    ASSERT_EQ(host->call("start_focus").value(), Json::object());
    EXPECT_EQ(phase(), "focus 2700/2700");
    EXPECT_EQ(counted("reminder.focus_started"), started + 1);
    std::vector<Event> events = host->events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, Json({{"active", true}, {"minutes_left", 45}, {"minutes", 45}}));

    ASSERT_EQ(host->call("stop_focus").value(), Json::object());
    EXPECT_EQ(phase(), "sitting 0");
    events = host->events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, Json({{"active", false}}));

    set_phase(reminder::Sitting{50});
    ASSERT_TRUE(host->call("stop_focus").ok());
    EXPECT_EQ(phase(), "sitting 50");
    EXPECT_TRUE(host->events.take().empty());
}

// The default 1500 s focus takes 300 five-second ticks. A minute event comes each time the
// rounded-up minutes drop, from 24 down to 1, and the last tick brings a 300 s focus break and the
// focus_completed count.
TEST_F(Reminder, AFocusSessionRunsToItsBreak) {
    std::uint64_t completed = counted("reminder.focus_completed");
    ASSERT_TRUE(host->call("start_focus").ok());
    host->events.take();
    std::vector<std::uint32_t> minutes;
    for (int i = 0; i < 300; ++i) {
        tick(5);
        for (const Event& e : host->events.take()) {
            if (e.name == "focus" && e.payload["active"] == true) minutes.push_back(e.payload["minutes_left"]);
            if (e.name == "break") {
                EXPECT_EQ(e.payload["reason"], "focus");
                EXPECT_EQ(e.payload["seconds"], 300);
                EXPECT_EQ(i, 299);
            }
        }
    }
    EXPECT_EQ(minutes, (std::vector<std::uint32_t>{24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                                   6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(counted("reminder.focus_completed"), completed + 1);
}

// done, skipped and snoozed each raise their own counter, while "later" raises none. A non-string
// or null outcome is treated as done. Snoozing puts the next break 300 s away; every other outcome
// puts it a full interval away.
TEST_F(Reminder, FinishEndsTheBreakWithItsOutcome) {
    struct Case {
        Json args;
        std::string echoed;
        std::string counter;  // empty: nothing counted
        double next_break_in;
    };
    const Case cases[] = {
        {Json{{"outcome", "done"}}, "done", "reminder.break_done", 7200},
        {Json{{"outcome", "skipped"}}, "skipped", "reminder.break_skipped", 7200},
        {Json{{"outcome", "snoozed"}}, "snoozed", "reminder.break_snoozed", 300},
        {Json{{"outcome", "later"}}, "later", "", 7200},
        {Json{{"outcome", 3}}, "done", "reminder.break_done", 7200},
        {Json(nullptr), "done", "reminder.break_done", 7200},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(host->call("preview").ok());
        host->events.take();
        auto before = usage::snapshot().counters;
        ASSERT_EQ(host->call("finish", c.args).value(), Json::object()) << c.args;
        std::vector<Event> events = host->events.take();
        ASSERT_EQ(events.size(), 1u) << c.args;
        EXPECT_EQ(events[0].name, "break_end");
        EXPECT_EQ(events[0].payload, Json({{"outcome", c.echoed}})) << c.args;
        EXPECT_EQ(status()["next_break_in_seconds"], c.next_break_in) << c.args;
        auto after = usage::snapshot().counters;
        for (auto& [key, n] : after) {
            if (!key.starts_with("reminder.")) continue;
            // A counter absent before counts from 0, so a newly created key shows a rise of 1.
            std::uint64_t was = before.count(key) ? before[key] : 0;
            EXPECT_EQ(n - was, key == c.counter ? 1u : 0u) << c.args << " " << key;
        }
        if (!c.counter.empty()) {
            EXPECT_TRUE(after.count(c.counter)) << c.args;
        }
    }
}

// Finishing a break during focus ends the focus too: break_end, then focus inactive, and sitting
// restarts at 0.
TEST_F(Reminder, FinishDuringAFocusSessionEndsItForTheTrayToo) {
    ASSERT_TRUE(host->call("start_focus").ok());
    host->events.take();
    ASSERT_TRUE(host->call("finish", Json{{"outcome", "done"}}).ok());
    EXPECT_EQ(phase(), "sitting 0");
    std::vector<Event> events = host->events.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "break_end");
    EXPECT_EQ(events[1].name, "focus");
    EXPECT_EQ(events[1].payload, Json({{"active", false}}));
}

TEST_F(Reminder, UnknownMethodsAndStoppedCalls) {
    // An unknown method is refused with the module id and the method name as parameters.
    Result<Json> r = host->call("pause");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().key(), "error.module.unknown_method");
    EXPECT_EQ(*r.error().param("method"), "pause");
    EXPECT_EQ(*r.error().param("id"), "reminder.break");

    // Stops the module itself rather than through the host; a call to a stopped module gets
    // not_running.
    host->module->stop();
    r = host->module->call("status", nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().key(), "error.module.not_running");
    EXPECT_EQ(*r.error().param("id"), "reminder.break");
}

// Stopping during a break emits nothing; stopping during focus emits one focus inactive event.
TEST_F(Reminder, StopEmitsFocusInactiveOnlyDuringFocus) {
    set_phase(reminder::OnBreak{50});
    host->host->stop(0);
    EXPECT_TRUE(host->events.take().empty());

    host->start();
    ASSERT_TRUE(run().begin());
    EXPECT_EQ(phase(), "sitting 0");  // a new start begins afresh
    ASSERT_TRUE(host->call("start_focus").ok());
    host->events.take();
    host->host->stop(0);
    std::vector<Event> events = host->events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "focus");
    EXPECT_EQ(events[0].payload, Json({{"active", false}}));
}

// threads.fail makes starting the named thread fail. The start then leaves the module failed with
// error.reminder.thread, whose detail is the starter's error text.
TEST_F(Reminder, AThreadThatCannotStartFailsTheStart) {
    host->host->stop(0);
    threads.fail("break-reminder");
    host->start();
    ModuleStatus status = host->status();
    ASSERT_TRUE(status.is(ModuleStatus::Kind::failed));
    EXPECT_EQ(status.error->key(), "error.reminder.thread");
    EXPECT_EQ(*status.error->param("detail"), "Resource temporarily unavailable");
}

// The real thread: every sleep moves the clock five seconds on at once, except the one before
// the interval is reached, which lasts until the module is stopped.
struct HeldSleep {
    // Guards calls, hold_at and holding between the reminder thread and the test.
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int hold_at = 0;
    bool holding = false;

    // Each sleep first moves the Desk clock on 5 s, then counts itself. The hold_at-th call sets
    // holding and wakes the waiting test. It unlocks before blocking in stop.sleep for up to 3600
    // s, so the test can take the mutex and stop the module meanwhile.
    std::function<bool(reminder::StopFlag&)> sleep(const std::shared_ptr<Desk>& desk) {
        return [this, desk](reminder::StopFlag& stop) {
            {
                std::lock_guard lock(desk->mutex);
                desk->clock += 5;
            }
            std::unique_lock lock(mutex);
            if (++calls != hold_at) return !stop.is_set();
            holding = true;
            changed.notify_all();
            lock.unlock();
            return stop.sleep(3600);
        };
    }
    void wait_until_holding() {
        std::unique_lock lock(mutex);
        // Waits at most 30 s for the thread to reach the held sleep.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [this] { return holding; }));
    }
};

TEST(ReminderThread, AStopDuringTheSleepEndsTheRunWithoutItsEvents) {
    usage::set_record_enabled(true);
    TempDir dir;
    auto desk = std::make_shared<Desk>();
    HeldSleep held;
    held.hold_at = 360;  // the sleep before the tick that reaches 30 minutes
    reminder::Services services = desk_services(desk, platform::system_thread_starter());
    services.sleep = held.sleep(desk);
    ServiceHost<ReminderModule> host(dir.path(), std::make_unique<ReminderModule>(services));
    host.start();
    // The interval is set to 30 minutes after the start; the thread reads it at each tick.
    ASSERT_TRUE(host.host->set_choice(host.id(), "interval", "30").ok());
    held.wait_until_holding();
    // 359 finished sleeps of 5 s give 1795 s, and the tick that would reach 1800 s and start the
    // break has not run.
    EXPECT_EQ(describe(host.module->run()->shared().phase()), "sitting 1795");

    host.host->stop(0);  // returns once the thread has ended
    // The held sleep returns after the stop, and the run emits no break event afterwards.
    EXPECT_TRUE(host.events.take().empty());

    // A new run starts afresh; the old one says nothing more.
    {
        std::lock_guard lock(held.mutex);
        held.calls = 0;
        held.holding = false;
        // Holds at the third sleep: two 5 s ticks of the new run give sitting 10, counted from 0
        // rather than from the old 1795.
        held.hold_at = 3;
    }
    host.start();
    held.wait_until_holding();
    EXPECT_EQ(describe(host.module->run()->shared().phase()), "sitting 10");
    host.host->stop(0);
    EXPECT_TRUE(host.events.take().empty());
}

}  // namespace
}  // namespace brisklet
