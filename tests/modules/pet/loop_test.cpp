/*
 * These tests drive the pet loop and the pet module against a scripted World whose environment
 * callbacks record every window job, render request, counted key and probe flag, and whose clock
 * the test moves by hand. LoopFixture builds a PetLoop on that world and ticks it, advancing the
 * clock after each tick and handing back the pause the loop asked for. Tests then compare those
 * pauses, the recorded jobs and the loop's state. ModuleFixture wraps PetModule in a ServiceHost
 * over a temporary directory. It can swap in a runner that drops every job, so that a stop can be
 * timed while a window creation never answers.
 */
#include "modules/pet/loop.h"

#include <gtest/gtest.h>

#include <chrono>

#include "modules/pet/pet.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "tests/modules/support/service_host.h"
#include "tests/support/temp_dir.h"

namespace brisklet::modules::pet {
namespace {

// The world of the pet thread, scripted by the test.
struct World {
    // With yes, creation succeeds. With no, it fails at once. With never, it sleeps 80 ms, past
    // the 0.05 s create_timeout, and then fails, so the loop stops waiting before the reply
    // arrives.
    enum class Answer { yes, no, never };
    Answer create_answer = Answer::yes;
    bool probe_answers = true;
    // The monotonic callback captures its own copy of this pointer, so every `*clock += ...` in a
    // test is what the loop reads as the current time.
    std::shared_ptr<double> clock = std::make_shared<double>(100);
    std::uint64_t unix_now = 1'700'000'000;
    DesktopState desktop;
    std::optional<double> idle;
    // A single span 1280 pixels wide whose floor, 760, is the value the first render is checked
    // against.
    std::vector<FloorSpan> spans = {{0, 1280, 760}};
    std::optional<std::pair<double, double>> pointer;
    bool follows_motion = false;
    std::function<void()> motion_wake;  // armed by the loop
    std::vector<std::string> jobs;  // what reached the window, in order
    std::vector<RenderRequest> renders;
    std::vector<std::string> counted;
    std::vector<bool> probe_flags;

    PetEnvironment env() {
        PetEnvironment e;
        // Each posted job runs at once on the calling thread, so `jobs` lists the window calls in
        // the order the loop posted them.
        e.runner = std::make_shared<const std::function<void(MainThreadJob)>>([this](MainThreadJob job) { job(); });
        e.monotonic = [c = clock] { return *c; };
        e.unix_seconds = [this] { return unix_now; };
        e.pointer = [this] { return pointer; };
        // The wake callback is kept only when motion can be followed; the returned flag tells the
        // loop whether it may wait for motion instead of polling.
        e.wake_on_pointer_motion = [this](std::function<void()> wake) {
            if (follows_motion) motion_wake = std::move(wake);
            return follows_motion;
        };
        e.desktop = [this] { return desktop; };
        e.idle_seconds = [this] { return idle; };
        e.cpu_times = [] { return std::optional<platform::CpuTimes>(); };
        e.local_hour = [] { return std::optional<int>(12); };
        e.free_share = [] { return std::optional<double>(0.5); };
        e.count = [this](std::string_view key) { counted.emplace_back(key); };
        e.create = [this](std::vector<FrameImage> frames) {
            jobs.push_back("create " + std::to_string(frames.size()));
            // Sleeping 80 ms outlasts the 0.05 s create_timeout set below, which is how "never"
            // differs from "no".
            if (create_answer == Answer::never) std::this_thread::sleep_for(std::chrono::milliseconds(80));
            return create_answer == Answer::yes;
        };
        e.render = [this](RenderRequest r) {
            jobs.push_back("render");
            renders.push_back(std::move(r));
        };
        e.probe = [this](bool flag) {
            probe_flags.push_back(flag);
            // A silent probe still returns `spans` after 80 ms, but only after the 0.05 s
            // probe_timeout has passed.
            if (!probe_answers) std::this_thread::sleep_for(std::chrono::milliseconds(80));
            return spans;
        };
        e.show = [this] { jobs.push_back("show"); };
        e.set_hidden = [this](bool hidden) { jobs.push_back(hidden ? "hide" : "unhide"); };
        e.destroy = [this] { jobs.push_back("destroy"); };
        // Both timeouts are shorter than the 80 ms sleeps above, so the unanswered cases really
        // time out in these tests.
        e.create_timeout = 0.05;
        e.probe_timeout = 0.05;
        return e;
    }
};

// A loop on a scripted world; the runner runs jobs at once (a reply that comes late is lost).
struct LoopFixture {
    World world;
    testing::EventLog events;
    std::shared_ptr<PetShared> shared = std::make_shared<PetShared>();
    std::unique_ptr<PetLoop> loop;

    LoopFixture() {
        shared->form_id = "tabby";
        loop = std::make_unique<PetLoop>("/nonexistent", "pet.desktop", events.sink(), world.env(), shared, 42);
        // Every test ticks only after begin has succeeded here.
        EXPECT_TRUE(loop->begin());
    }
    // The pause is read before the clock moves, so each tick sees the time advanced by the
    // previous call (0.05 s by default).
    double tick(double advance = 0.05) {
        double pause = loop->tick();
        *world.clock += advance;
        return pause;
    }
    // Emptying the list means each check sees only the jobs posted since the last take.
    std::vector<std::string> take_jobs() { return std::exchange(world.jobs, {}); }
};

// Without a window the loop sleeps a minute at a time (what it follows wakes it), or until a timed
// nap ends, so that the nap still ends on time.
TEST(PetLoop, WithoutActiveItIdlesAndMakesNoWindow) {
    LoopFixture f;
    // Inactive, the loop asks for a 60 s pause on every tick and posts no window job.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.tick(), 60.0);
    EXPECT_TRUE(f.take_jobs().empty());
    *f.world.clock += 120;
    f.tick();
    EXPECT_TRUE(f.world.counted.empty());  // no pet.minutes without a window

    const std::uint64_t now = f.world.unix_now;
    const struct {
        std::uint64_t end;
        double pause;
    } kNaps[] = {{now + 5, 5.0}, {now + 600, 60.0}, {now, 60.0}};  // the last one ends on this tick
    for (const auto& nap : kNaps) {
        f.shared->nap = {kNapUntil, nap.end};
        EXPECT_EQ(f.tick(), nap.pause) << nap.end - now;
    }
    EXPECT_EQ(f.shared->nap.tag, kAwake);
}

// A failed or unanswered creation posts one create job with 116 frames, leaves no window, asks for
// a 1 s pause and is tried again on the next tick. A successful one posts create, show and render,
// in that order.
TEST(PetLoop, WindowCreationAnsweredTrueFalseOrNever) {
    for (auto answer : {World::Answer::no, World::Answer::never}) {
        LoopFixture f;
        f.world.create_answer = answer;
        f.shared->active = true;
        EXPECT_EQ(f.tick(), 1.0);
        EXPECT_EQ(f.take_jobs(), (std::vector<std::string>{"create 116"}));
        EXPECT_FALSE(f.loop->window_present());
        EXPECT_EQ(f.tick(), 1.0);  // retried on the next tick
    }
    LoopFixture f;
    f.shared->active = true;
    double pause = f.tick();
    EXPECT_GT(pause, 0);
    EXPECT_LE(pause, 0.25);
    EXPECT_EQ(f.take_jobs(), (std::vector<std::string>{"create 116", "show", "render"}));
    EXPECT_TRUE(f.loop->motion().placed);
    // The pet is placed 15 % of the span in from its right edge, minus 112.5: 1280 - 192 - 112.5 =
    // 975.5.
    EXPECT_DOUBLE_EQ(f.loop->motion().x, 1280 - 0.15 * 1280 - 112.5);
    ASSERT_EQ(f.world.renders.size(), 1u);
    // The standing pose is a strip frame; the floor is the span's.
    EXPECT_EQ(std::get<RenderRequest::Strip>(f.world.renders[0].frame).index, 35u);
    EXPECT_EQ(f.world.renders[0].floor, 760);
    EXPECT_FALSE(f.world.renders[0].faces_right);

    f.tick();
    EXPECT_TRUE(f.take_jobs().empty());  // nothing visible changed

    // Clearing `active` destroys the window and brings back the 60 s idle pause.
    f.shared->active = false;
    EXPECT_EQ(f.tick(), 60.0);
    EXPECT_EQ(f.take_jobs(), (std::vector<std::string>{"destroy"}));
}

TEST(PetLoop, PresentationAndFullScreenHideThePet) {
    struct Case {
        bool busy, presentation, display_required, in_fullscreen, hidden;
    };
    // Each row is busy, presentation, display_required, in_fullscreen and the expected hidden
    // state. Presentation alone hides the pet. Busy hides it when not full screen, or in full
    // screen with display required. All false leaves it shown.
    const Case kCases[] = {
        {false, true, false, true, true},  {true, false, false, true, false}, {true, false, true, true, true},
        {true, false, false, false, true}, {false, false, false, false, false},
    };
    for (const Case& c : kCases) {
        LoopFixture f;
        f.shared->active = true;
        f.shared->in_fullscreen = c.in_fullscreen;
        f.world.desktop = {c.busy, c.presentation, c.display_required};
        f.tick();
        EXPECT_EQ(f.loop->window_hidden(), c.hidden) << c.busy << c.presentation << c.display_required;
        auto jobs = f.take_jobs();
        EXPECT_EQ(std::count(jobs.begin(), jobs.end(), "hide"), c.hidden ? 1 : 0);
        if (c.hidden) {
            // While hidden the loop ticks every 0.25 s. A cleared desktop state, once 2 s have
            // passed, unhides the pet, and unhide is the first job posted.
            EXPECT_EQ(f.tick(), 0.25);
            f.world.desktop = {};
            *f.world.clock += 2;
            f.tick();
            EXPECT_FALSE(f.loop->window_hidden());
            jobs = f.take_jobs();
            EXPECT_EQ(jobs.front(), "unhide");
        }
    }
}

// A timed nap ends on the first tick at or after its end, even with no window. It emits a single
// `nap` event whose payload clears both fields.
TEST(PetLoop, NapEndsEvenWithoutAWindow) {
    LoopFixture f;
    f.shared->nap = {kNapUntil, f.world.unix_now + 10};
    f.tick();
    EXPECT_TRUE(f.events.take().empty());
    f.world.unix_now += 10;
    f.tick();
    auto events = f.events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "nap");
    EXPECT_EQ(events[0].payload, Json::parse(R"({"active": false, "ends_at": null})"));
    EXPECT_EQ(f.shared->nap.tag, kAwake);
}

TEST(PetLoop, ScreensAndMood) {
    LoopFixture f;
    f.world.spans = {{1280, 3200, 1040}, {0, 1280, 760}, {3200, 3300, 1000}};  // the third is too narrow
    f.shared->active = true;
    f.tick();
    ASSERT_TRUE(f.loop->screens());
    // Of the three spans, two are kept once the narrow one is dropped; the first probe is made
    // with its flag set to true.
    EXPECT_EQ(f.loop->screens()->spans.size(), 2u);
    EXPECT_TRUE(f.world.probe_flags.at(0));

    // Without roaming, only the first probed span remains, the one starting at 1280.
    f.shared->roam_screens = false;
    f.tick();
    EXPECT_EQ(f.loop->screens()->spans.size(), 1u);
    EXPECT_EQ(f.loop->screens()->spans[0].left, 1280);

    // A probe that does not answer leaves the pet where it is.
    double x = f.loop->motion().x;
    f.world.probe_answers = false;
    f.world.spans = {};
    *f.world.clock += 11;
    // The clock is not advanced after this tick, so the checks see the state right after the
    // unanswered probe. One span is kept, and x moves less than 40.
    f.tick(0);
    EXPECT_EQ(f.loop->screens()->spans.size(), 1u);
    EXPECT_NEAR(f.loop->motion().x, x, 40);

    // Idle input for 200 s turns the mood asleep and copies it into `shared->mood` as its byte
    // value; clearing `map_away` brings it back to normal on the next tick.
    f.world.idle = 200;
    *f.world.clock += 5;
    f.tick();
    EXPECT_EQ(f.loop->mood(), Mood::asleep);
    EXPECT_EQ(f.shared->mood, static_cast<std::uint8_t>(Mood::asleep));
    f.shared->map_away = false;
    f.tick();
    EXPECT_EQ(f.loop->mood(), Mood::normal);
}

TEST(PetLoop, ReloadMakesANewWindow) {
    LoopFixture f;
    f.shared->active = true;
    f.tick();
    f.take_jobs();
    // A reload posts destroy and then a fresh create with the same 116 frames, and the pet starts
    // over standing.
    f.shared->reload = true;
    f.tick();
    auto jobs = f.take_jobs();
    ASSERT_GE(jobs.size(), 3u);
    EXPECT_EQ(jobs[0], "destroy");
    EXPECT_EQ(jobs[1], "create 116");
    EXPECT_EQ(f.loop->motion().state, PetState::Stand);
}

// While the pointer keeps still away from the pet, the ticks of a still pose stretch to 0.25 s and the next
// motion wakes the thread; a moving pointer, or one whose motion cannot be followed, is read every 100 ms.
TEST(PetLoop, AStillPointerIsNotPolled) {
    for (bool follows : {false, true}) {
        LoopFixture f;
        f.world.follows_motion = follows;
        f.world.pointer = std::pair(100.0, 100.0);  // far above the pet
        f.shared->active = true;
        ASSERT_EQ(f.loop->motion().state, PetState::Stand);
        EXPECT_EQ(f.tick(), 0.1) << follows;  // no earlier reading to compare with
        // Once a previous reading shows the pointer unmoved, a loop that can follow motion
        // stretches to 0.25 s; without motion events it keeps polling at 0.1 s.
        EXPECT_EQ(f.tick(), follows ? 0.25 : 0.1) << follows;
        EXPECT_EQ(f.tick(), follows ? 0.25 : 0.1) << follows;
        // A 40-pixel move brings the 0.1 s pause back in both cases.
        f.world.pointer = std::pair(140.0, 100.0);
        EXPECT_EQ(f.tick(), 0.1) << follows;
        if (!follows) {
            // A loop told that motion cannot be followed never hands over a wake callback.
            EXPECT_FALSE(f.world.motion_wake);
            continue;
        }
        ASSERT_TRUE(f.world.motion_wake);
        f.world.motion_wake();  // the pointer moves during the long pause
        constexpr double kLongPause = 120;
        auto start = std::chrono::steady_clock::now();
        // Because the wake fired before the sleep began, the 120 s pause must return early, well
        // under 60 s.
        sleep_unless_stopped(kLongPause, *f.shared);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(kLongPause / 2))
            << "ended by the motion, not by its time";
        EXPECT_FALSE(f.shared->tick_requested);  // taken by the pause it ended
    }
    // Near the pet the 33 ms cap stands, and fading keeps its short ticks until it settles.
    LoopFixture f;
    f.world.follows_motion = true;
    // This point lies over the pet, which stands at x 975.5 on a floor of 760; all 20 ticks must
    // stay at or under 33 ms.
    f.world.pointer = std::pair(1000.0, 740.0);  // over the pet
    f.shared->active = true;
    for (int i = 0; i < 20; ++i) EXPECT_LE(f.tick(0.033), 0.033) << i;
}

// ---- the module through the host ----

// How long the module's thread waits for a window job that never answers.
constexpr double kCreateWait = 120;

// Builds the module under a temporary `lings` directory, using a factory that hands it the
// scripted world's environment.
struct ModuleFixture {
    testing::TempDir dir;
    World world;
    bool drop_jobs = false;
    std::shared_ptr<std::atomic<int>> dropped = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<testing::ServiceHost<PetModule>> service;

    ModuleFixture() {
        // The runner passed in is ignored. `drop_jobs` is read when the factory runs, not when the
        // fixture is built, so a test can set it any time before start.
        auto module = std::make_unique<PetModule>(dir.path() / "lings", [this](MainThreadRunner) {
            PetEnvironment env = world.env();
            if (drop_jobs) {
                env.runner = std::make_shared<const std::function<void(MainThreadJob)>>(
                    [dropped = dropped](MainThreadJob) { ++*dropped; });
                env.create_timeout = kCreateWait;
            }
            return env;
        });
        service = std::make_unique<testing::ServiceHost<PetModule>>(dir.path(), std::move(module));
    }
    Result<Json> call(const std::string& method, Json args = Json::object()) {
        // Calls go through the host under the module id `pet.desktop`, as any caller's would.
        return service->host->call("pet.desktop", method, std::move(args));
    }
};

TEST(PetModule, MethodsWhileStoppedAndRunning) {
    ModuleFixture f;
    std::string stopped = R"({"id": "pet.desktop"})";
    // Before start, status reports the defaults, argument types are still checked, and nap
    // succeeds without emitting any event.
    auto status = f.service->module->call("status", Json::object());
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, Json::parse(R"({"focus": false, "mood": "normal", "nap": false})"));
    for (const char* method : {"set_focus", "set_active"}) {
        // Both fields hold the wrong type, so each method reports the field it reads: focus for
        // set_focus, active for set_active.
        auto bad = f.service->module->call(method, Json::parse(R"({"focus": "yes", "active": 1})"));
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error().key(), "error.module.bad_args");
        EXPECT_EQ(*bad.error().param("detail"), std::string(method) == "set_focus" ? "focus: bool" : "active: bool");
    }
    EXPECT_TRUE(f.service->module->call("nap", Json::object()).ok());
    EXPECT_TRUE(f.service->events.take().empty());

    f.service->start();
    EXPECT_TRUE(f.call("set_focus", Json::parse(R"({"focus": true})")).ok());
    status = f.call("status");
    ASSERT_TRUE(status.ok());
    EXPECT_EQ((*status)["focus"], true);

    std::uint64_t now = platform::now_unix_seconds();
    ASSERT_TRUE(f.call("nap", Json::parse(R"({"minutes": 30})")).ok());
    auto events = f.service->events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["active"], true);
    // Thirty minutes are 1800 s; the two-second window allows for the clock ticking between the
    // reading and the call.
    EXPECT_GE(events[0].payload["ends_at"].get<std::uint64_t>(), now + 1800);
    EXPECT_LE(events[0].payload["ends_at"].get<std::uint64_t>(), now + 1802);

    // A missing, negative, fractional or null length still starts a nap, but one with no end time.
    for (const char* args : {"{}", R"({"minutes": -5})", R"({"minutes": 2.5})", R"({"minutes": null})"}) {
        ASSERT_TRUE(f.call("nap", Json::parse(args)).ok());
        events = f.service->events.take();
        ASSERT_EQ(events.size(), 1u) << args;
        EXPECT_EQ(events[0].payload, Json::parse(R"({"active": true, "ends_at": null})")) << args;
    }
    // A huge nap saturates instead of wrapping into the past.
    ASSERT_TRUE(f.call("nap", Json::parse(R"({"minutes": 18446744073709551615})")).ok());
    events = f.service->events.take();
    EXPECT_EQ(events.at(0).payload["ends_at"], Json(std::numeric_limits<std::uint64_t>::max()));

    // A second wake while already awake still emits an event, carrying the same cleared payload.
    ASSERT_TRUE(f.call("wake").ok());
    ASSERT_TRUE(f.call("wake").ok());
    events = f.service->events.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload, Json::parse(R"({"active": false, "ends_at": null})"));

    EXPECT_TRUE(f.call("set_alert", Json::parse(R"({"emoji": "!"})")).ok());
    EXPECT_TRUE(f.call("set_alert", Json::parse(R"({"emoji": null})")).ok());
    EXPECT_TRUE(f.call("reload").ok());
    auto unknown = f.call("jump");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().key(), "error.module.unknown_method");

    // With an empty `lings` directory the form `tabby` is refused. Once `lings/mine/form.json`
    // exists, `mine` is accepted, but only for the `form` key.
    EXPECT_FALSE(f.service->module->accepts_choice_value("form", "tabby"));
    ASSERT_TRUE(platform::write_file_atomically(f.dir.path() / "lings" / "mine" / "form.json", "{}").ok());
    EXPECT_TRUE(f.service->module->accepts_choice_value("form", "mine"));
    EXPECT_FALSE(f.service->module->accepts_choice_value("other", "mine"));

    f.service->host->stop_all();
    // After every module is stopped, status is back to the defaults seen before start.
    status = f.service->module->call("status", Json::object());
    EXPECT_EQ(*status, Json::parse(R"({"focus": false, "mood": "normal", "nap": false})"));
}

TEST(PetModule, StopReturnsAtOnceWhileACreateNeverAnswers) {
    ModuleFixture f;
    f.drop_jobs = true;
    f.service->start();
    ASSERT_TRUE(f.call("set_active", Json::parse(R"({"active": true})")).ok());
    // Once the create job is posted, the thread waits up to kCreateWait for its answer.
    for (int i = 0; i < 3000 && *f.dropped == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Exactly one job was dropped, the create, and the thread is now waiting on it.
    ASSERT_EQ(*f.dropped, 1);
    auto begin = std::chrono::steady_clock::now();
    f.service->host->stop_all();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::duration<double>(kCreateWait / 2))
        << "the stop did not wait for the answer";
}

}  // namespace
}  // namespace brisklet::modules::pet
