/*
 * Tests the awake module through a service host, using a fake clock, a recorded thread starter,
 * fake power requests that log each set, clear and close, and shared sample counters for received
 * bytes and CPU times. SetUp starts the module with keep_display on. Each test then drives
 * sessions with the "start", "stop" and "status" calls and moves time with run_for, which ticks
 * the session every five simulated seconds. The load modes are checked by writing per-tick rates
 * into the samples before each tick. A second fixture swaps in the D-Bus power request, points
 * both bus addresses at private dbus-daemon instances, and starts Python fake services whose
 * shared log the tests poll.
 */
#include "modules/awake/awake.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/modules/support/service_host.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace brisklet {
namespace {

using modules::AwakeModule;
using testing::FakeClock;
using testing::RecordedThreads;
using testing::ServiceHost;
using testing::TempDir;

// Records what is set and cleared; fails the kinds named in `failing`.
struct PowerLog {
    // Every set, clear and destruction in the order it happened; tests compare the whole sequence,
    // so the order of holds and releases matters.
    std::vector<std::string> lines;
    // A kind listed here makes set return a PowerFailure and logs nothing, so a refused hold
    // leaves no "set" line.
    std::set<platform::PowerKind> failing;
    bool no_display_hold = false;  // a failing display kind says nothing can hold the display
};

// One instance is made for each power_request call; its destructor logs "closed", which lets tests
// see exactly when the module drops the request.
class FakePower final : public platform::PowerRequest {
public:
    explicit FakePower(std::shared_ptr<PowerLog> log) : log_(std::move(log)) {}
    ~FakePower() override { log_->lines.push_back("closed"); }
    // The failure's detail is always "refused"; its second field is true only for the display kind
    // while no_display_hold is set, which the module turns into a different error key.
    std::optional<platform::PowerFailure> set(platform::PowerKind kind) override {
        if (log_->failing.count(kind))
            return platform::PowerFailure{"refused", kind == platform::PowerKind::display && log_->no_display_hold};
        log_->lines.push_back(kind == platform::PowerKind::system ? "set system" : "set display");
        return std::nullopt;
    }
    // Logs even a kind whose set failed. For example, with system refused, stopping a display-only
    // session still logs "clear system".
    void clear(platform::PowerKind kind) override {
        log_->lines.push_back(kind == platform::PowerKind::system ? "clear system" : "clear display");
    }

private:
    std::shared_ptr<PowerLog> log_;
};

// Shared with the service lambdas. The zero defaults give a new session a valid baseline, and
// nullopt stands for a failed sample.
struct Samples {
    std::optional<std::uint64_t> bytes = 0;
    std::optional<platform::CpuTimes> cpu = platform::CpuTimes{0, 0};
};

struct Awake : ::testing::Test {
    TempDir dir;
    FakeClock clock;
    RecordedThreads threads;
    // Held by shared_ptr so the lambdas built in fake_services keep the objects alive and see
    // changes the test makes after start.
    std::shared_ptr<PowerLog> power = std::make_shared<PowerLog>();
    std::shared_ptr<Samples> samples = std::make_shared<Samples>();
    std::unique_ptr<ServiceHost<AwakeModule>> awake;

    // The power_request lambda ignores its string argument and hands each new FakePower the same
    // log.
    modules::awake::Services fake_services() {
        modules::awake::Services s;
        s.power_request = [log = power](std::string_view) { return std::make_unique<FakePower>(log); };
        s.now = clock.clock();
        s.received_bytes = [samples = samples] { return samples->bytes; };
        s.cpu_times = [samples = samples] { return samples->cpu; };
        s.threads = threads.starter();
        return s;
    }
    // Replaces any earlier host, which destroys it. The toggle is set before start so the module
    // starts with it. The ASSERT only returns from this helper, not from the calling test.
    void start(modules::awake::Services services, bool keep_display = true) {
        awake = std::make_unique<ServiceHost<AwakeModule>>(dir.path(), std::make_unique<AwakeModule>(std::move(services)));
        awake->set_toggle("keep_display", keep_display);
        awake->start();
        ASSERT_TRUE(awake->status().is(ModuleStatus::Kind::running));
    }
    void SetUp() override { start(fake_services()); }

    // Ticks every five seconds until the session ends or `seconds` have passed; the seconds it ran.
    std::uint64_t run_for(std::uint64_t seconds, const std::function<void(std::uint64_t)>& before_tick = {}) {
        // Starts at t = 5, so the first tick comes after five seconds. before_tick runs after the
        // clock moves and before the tick, so values written for second t are what that tick
        // samples. For example, a forever session ends at 43200, a multiple of 5, so
        // run_for(100000) returns exactly 43200.
        for (std::uint64_t t = 5; t <= seconds; t += 5) {
            clock.advance(5);
            if (before_tick) before_tick(t);
            // A true result from tick means the session ended on this tick.
            if (awake->module->session()->tick()) return t;
        }
        return seconds;
    }
    Json status() { return awake->call("status").value(); }
};

// With no session, status and stop both reply with just active false and emit no event.
TEST_F(Awake, StatusBeforeAnySessionAndStopWithoutOne) {
    EXPECT_EQ(status(), Json({{"active", false}}));
    EXPECT_EQ(awake->call("stop").value(), Json({{"active", false}}));
    EXPECT_TRUE(awake->events.take().empty());
}

// Covers a wrongly cased mode, an unknown mode, a missing mode, negative minutes and missing
// minutes. Each must fail before any power request is made.
TEST_F(Awake, BadModesAreRefusedAndTouchNothing) {
    for (const Json& args : {Json{{"mode", "Minutes"}, {"minutes", 5}}, Json{{"mode", "sleep"}}, Json{{"minutes", 5}},
                             Json{{"mode", "minutes"}, {"minutes", -1}}, Json{{"mode", "minutes"}}}) {
        Result<Json> r = awake->call("start", args);
        ASSERT_FALSE(r.ok()) << args;
        EXPECT_EQ(r.error().key(), "error.module.bad_args") << args;
        EXPECT_EQ(*r.error().param("method"), "start");
    }
    EXPECT_TRUE(power->lines.empty());
    EXPECT_EQ(status(), Json({{"active", false}}));
}

TEST_F(Awake, MinutesSessionsPlanTheirEndAndEndDone) {
    struct Case {
        std::uint32_t minutes;
        std::uint64_t planned_seconds;
    };
    // Zero minutes plans 60 seconds. 1440 minutes plans 86400 seconds, which is past the
    // 43200-second limit, so that session ends at 43200 with "limit" instead of "done".
    for (Case c : {Case{0, 60}, Case{30, 1800}, Case{1440, 86400}}) {
        std::uint64_t t0 = clock.get();
        Json reply = awake->call("start", Json{{"mode", "minutes"}, {"minutes", c.minutes}}).value();
        EXPECT_EQ(reply, Json({{"active", true}, {"mode", "minutes"}, {"minutes", c.minutes}, {"ends_at", t0 + c.planned_seconds}}));
        // 60 and 1800 are multiples of five, so run_for returns the planned end exactly.
        if (c.planned_seconds <= 43199) EXPECT_EQ(run_for(100000), c.planned_seconds) << c.minutes;
        else EXPECT_EQ(run_for(100000), 43200u) << c.minutes;  // the 12-hour limit comes first
        // The first event repeats the start reply. The end event drops ends_at but keeps the
        // minutes asked for.
        std::vector<testing::Event> events = awake->events.take();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].payload, reply);
        EXPECT_EQ(events[1].payload["ended"], c.planned_seconds <= 43199 ? "done" : "limit");
        EXPECT_EQ(events[1].payload["active"], false);
        EXPECT_FALSE(events[1].payload.contains("ends_at"));
        EXPECT_EQ(events[1].payload["minutes"], c.minutes);
        // Moves the clock between cases so each case has its own t0.
        clock.advance(1000);
    }
}

// 5000 minutes is echoed back, but ends_at is capped at 1440 * 60 = 86400 seconds. The 12-hour
// limit still ends the session first, at 43200.
TEST_F(Awake, LongRequestsAreCappedButShowTheMinutesAsked) {
    std::uint64_t t0 = clock.get();
    Json reply = awake->call("start", Json{{"mode", "minutes"}, {"minutes", 5000u}}).value();
    EXPECT_EQ(reply["ends_at"], t0 + 1440 * 60);
    EXPECT_EQ(reply["minutes"], 5000);
    EXPECT_EQ(run_for(100000), 43200u);
    EXPECT_EQ(status(), Json({{"active", false}, {"mode", "minutes"}, {"minutes", 5000}, {"ended", "limit"}}));
}

TEST_F(Awake, ForeverEndsOnlyAtTheLimitOrWhenStopped) {
    awake->call("start", Json{{"mode", "forever"}}).value();
    EXPECT_EQ(run_for(100000), 43200u);
    EXPECT_EQ(status()["ended"], "limit");
    // The system hold is set before the display hold and released in reverse order, and the
    // request is closed last.
    EXPECT_EQ(power->lines, (std::vector<std::string>{"set system", "set display", "clear display", "clear system", "closed"}));

    // A positional array argument is accepted as the mode. Taking the events here leaves only the
    // stop event for the checks below.
    awake->call("start", Json::array({"forever"})).value();
    awake->events.take();
    EXPECT_EQ(awake->call("stop").value(), Json({{"active", false}, {"mode", "forever"}, {"ended", "stopped"}}));
    std::vector<testing::Event> events = awake->events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["ended"], "stopped");
}

// Each tick's rate in bytes per second (downloads) or busy share in percent (idle).
struct LoadCase {
    const char* name;
    // The rate for each five-second tick in turn; the last value repeats for every later tick.
    std::vector<std::uint64_t> per_tick;
    std::uint64_t repeat_last_until;  // seconds
    std::uint64_t ends_at;            // seconds after the start, 0: still running then
};

// Before each case the counters are reset to zero, so the session's baseline is zero. For bytes,
// each tick adds rate * 5 bytes. For idle, each tick adds v * 5 busy out of 500 total, so v = 20
// gives 100/500, a 20 percent busy share.
void run_load_cases(Awake& t, const char* mode, bool bytes, const std::vector<LoadCase>& cases) {
    for (const LoadCase& c : cases) {
        std::uint64_t received = 0;
        std::uint64_t busy = 0, total = 0;
        t.samples->bytes = received;
        t.samples->cpu = platform::CpuTimes{busy, total};
        t.awake->call("start", Json{{"mode", mode}}).value();
        std::uint64_t ended = t.run_for(c.repeat_last_until, [&](std::uint64_t second) {
            // Second 5 maps to index 0, second 10 to index 1, and so on.
            std::size_t i = second / 5 - 1;
            std::uint64_t v = i < c.per_tick.size() ? c.per_tick[i] : c.per_tick.back();
            if (bytes) {
                received += v * 5;
                t.samples->bytes = received;
            } else {
                busy += v * 5;
                total += 500;
                t.samples->cpu = platform::CpuTimes{busy, total};
            }
        });
        Json s = t.status();
        // A case still active at repeat_last_until is stopped here so the next case starts with no
        // session.
        if (c.ends_at == 0) {
            EXPECT_TRUE(s["active"]) << c.name;
            t.awake->call("stop").value();
        } else {
            EXPECT_EQ(ended, c.ends_at) << c.name;
            EXPECT_EQ(s["ended"], "done") << c.name;
        }
        // Separates the cases in time.
        t.clock.advance(100);
    }
}

// Going by the expected ends, 250000 and 300000 B/s count as busy, 100000 as neither busy nor
// quiet, and 1000 or 10000 as quiet. For example, ticks at 5 and 10 are busy, quiet starts at 15,
// and 120 quiet seconds later the session ends at 135.
TEST_F(Awake, DownloadsEndWhenTrafficDiesDown) {
    run_load_cases(*this, "downloads", true,
                   {
                       {"never busy: done at 600 s", {10000}, 2000, 600},
                       {"busy, then quiet for 120 s", {300000, 300000, 1000}, 2000, 10 + 5 + 120},
                       {"between the thresholds keeps it going", {300000, 100000}, 2000, 0},
                       {"a middle tick restarts the quiet period", {300000, 1000, 1000, 100000, 1000}, 2000, 20 + 5 + 120},
                       {"busy throughout", {250000}, 2000, 0},
                   });
}

// Here 50 percent counts as busy and 5 as quiet. For example, busy at 5, quiet from 10, and done
// at 130.
TEST_F(Awake, IdleEndsWhenTheProcessorGoesQuiet) {
    run_load_cases(*this, "idle", false,
                   {
                       {"never busy: done at 600 s", {20}, 2000, 600},
                       {"busy, then quiet", {50, 5}, 2000, 5 + 5 + 120},
                       {"between 10 and 30 percent keeps it going", {50, 20}, 2000, 0},
                   });
}

// A failed sample at start and on every tick ends the session at 600 seconds, the same as the
// never-busy cases.
TEST_F(Awake, FailedSamplesCountAsQuietNeverBusy) {
    samples->bytes = std::nullopt;
    awake->call("start", Json{{"mode", "downloads"}}).value();
    EXPECT_EQ(run_for(2000, [&](std::uint64_t) { samples->bytes = std::nullopt; }), 600u);
}

// Trace: a 60-minute session with 49.5 minutes gone has 630 s left, which rounds up to 11 minutes,
// so the new ends_at is now + 660.
TEST_F(Awake, SwitchingTheDisplayToggleRestartsWithTheMinutesLeftRoundedUp) {
    awake->call("start", Json{{"mode", "minutes"}, {"minutes", 60u}}).value();
    awake->events.take();
    clock.advance(49 * 60 + 30);  // 10 minutes 30 seconds left
    power->lines.clear();
    awake->set_toggle("keep_display", false);
    std::vector<testing::Event> events = awake->events.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload["ended"], "stopped");
    EXPECT_EQ(events[1].payload, Json({{"active", true}, {"mode", "minutes"}, {"minutes", 11}, {"ends_at", clock.get() + 660}}));
    // The old request releases both holds and closes. The new request sets only system, because
    // keep_display is now off.
    EXPECT_EQ(power->lines, (std::vector<std::string>{"clear display", "clear system", "closed", "set system"}));
}

// A display nothing can hold is told apart from a refusal: the person can turn the screen setting off.
TEST_F(Awake, ARefusedRequestLeavesNothingSet) {
    // In both runs the system hold set first is cleared and the request closed once the display
    // fails. Only the error key depends on no_display_hold.
    for (const auto& [no_display_hold, key] : {std::pair{false, "error.awake.failed"}, {true, "error.awake.no_display"}}) {
        power->lines.clear();
        power->failing = {platform::PowerKind::display};
        power->no_display_hold = no_display_hold;
        Result<Json> r = awake->call("start", Json{{"mode", "forever"}});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().key(), key);
        EXPECT_EQ(testing::detail_of(r.error()), "refused");
        EXPECT_EQ(power->lines, (std::vector<std::string>{"set system", "clear system", "closed"}));
        EXPECT_EQ(status(), Json({{"active", false}}));
    }
}

// Sleep and the display are held apart: the session runs while what was asked for holds, and
// says when the computer itself may still sleep.
TEST_F(Awake, WithoutTheSleepHoldTheDisplayIsStillHeld) {
    using platform::PowerKind;
    struct Case {
        std::set<PowerKind> failing;
        bool keep_display;
        std::optional<std::string> error;  // else it runs
        std::vector<std::string> lines;    // set, and cleared at a failure
    };
    // The cases are: system refused but display held, so it runs display-only; both refused,
    // giving nothing_held and the two details joined with "; "; and system refused with display
    // not wanted, so the request just closes.
    const Case cases[] = {
        {{PowerKind::system}, true, std::nullopt, {"set display"}},
        {{PowerKind::system, PowerKind::display}, true, "error.awake.nothing_held", {"clear system", "closed"}},
        {{PowerKind::system}, false, "error.awake.failed", {"closed"}},
    };
    for (const Case& c : cases) {
        // A fresh host is needed for each case because keep_display differs between cases.
        start(fake_services(), c.keep_display);
        // Cleared after start so only this call's power lines are compared.
        power->lines.clear();
        power->failing = c.failing;
        Result<Json> r = awake->call("start", Json{{"mode", "forever"}});
        EXPECT_EQ(power->lines, c.lines) << c.error.value_or("runs");
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().key(), *c.error);
            EXPECT_EQ(testing::detail_of(r.error()), c.failing.size() == 2 ? "refused; refused" : "refused");
            EXPECT_EQ(status(), Json({{"active", false}}));
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().debug();
        // The status says it holds only the screen for as long as it runs, to whoever asks later.
        EXPECT_EQ(r.value(), Json({{"active", true},
                                   {"mode", "forever"},
                                   {"display_only", true},
                                   {"notice", Message("awake.display_only").with("detail", "refused").to_json()}}));
        // Status repeats display_only but not the notice, which only the start reply carries.
        EXPECT_EQ(status(), Json({{"active", true}, {"mode", "forever"}, {"display_only", true}}));
        awake->call("stop").value();
        EXPECT_EQ(power->lines, (std::vector<std::string>{"set display", "clear display", "clear system", "closed"}));
        EXPECT_EQ(status(), Json({{"active", false}, {"mode", "forever"}, {"ended", "stopped"}}));
        // A later start that holds sleep too is no longer partial.
        power->failing.clear();
        ASSERT_TRUE(awake->call("start", Json{{"mode", "forever"}}).ok());
        EXPECT_EQ(status(), Json({{"active", true}, {"mode", "forever"}}));
        awake->call("stop").value();
    }
}

// The power request is made before the thread is started. The failed start still emits a start
// event and an end event, keeps mode forever in status, and closes the request.
TEST_F(Awake, AThreadThatCannotStartLeavesNoPhantomSession) {
    threads.fail("awake");
    Result<Json> r = awake->call("start", Json{{"mode", "forever"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().key(), "error.awake.failed");
    EXPECT_EQ(status(), Json({{"active", false}, {"mode", "forever"}}));
    std::vector<testing::Event> events = awake->events.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload["active"], false);
    EXPECT_EQ(power->lines.back(), "closed");
}

// Stopping the host ends the running session and closes its request. Later calls are refused with
// not_running.
TEST_F(Awake, StoppingTheModuleEndsTheSessionAndRefusesNewOnes) {
    awake->call("start", Json{{"mode", "idle"}}).value();
    awake->host->stop(0);
    EXPECT_EQ(power->lines.back(), "closed");
    EXPECT_EQ(awake->call("start", Json{{"mode", "idle"}}).error().key(), "error.module.not_running");
}

TEST_F(Awake, ARealThreadNoticesTheStop) {
    modules::awake::Services services = fake_services();
    services.threads = platform::system_thread_starter();
    // The thread's pauses, each counted when the session's stop flag was already set as it began.
    std::atomic<const std::atomic<bool>*> stop{nullptr};
    std::atomic<int> pauses_after_stop{0};
    services.pause = [&](std::chrono::milliseconds step) {
        const std::atomic<bool>* flag = stop.load();
        if (flag != nullptr && flag->load()) ++pauses_after_stop;
        std::this_thread::sleep_for(step);
    };
    start(services);
    awake->call("start", Json{{"mode", "forever"}}).value();
    stop = &awake->module->session()->stop;
    EXPECT_EQ(awake->call("stop").value()["ended"], "stopped");
    // One pause may begin as the flag is set; the thread looks at it again before the next.
    EXPECT_LE(pauses_after_stop.load(), 1);
}

// ---- the D-Bus power requests, against fakes on buses of the test's own --------------------

class TestBus {
public:
    // dbus-daemon forks and prints its address line and then its pid. If either is missing,
    // ready() stays false.
    TestBus() {
        FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!out) return;
        char line[512];
        if (fgets(line, sizeof line, out)) address_ = std::string(line).substr(0, std::string(line).find('\n'));
        if (fgets(line, sizeof line, out)) pid_ = std::atoi(line);
        pclose(out);
    }
    ~TestBus() {
        // Only the forked daemon is signalled; the popen shell has already been reaped by pclose.
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    bool ready() const { return !address_.empty() && pid_ > 0; }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = 0;
};

// Waits (for another process) until the log holds the text; false after 30 seconds.
bool log_shows(const std::filesystem::path& log, const std::string& text) {
    // Polls 3000 times at 10 ms each, which is the 30-second limit.
    for (int i = 0; i < 3000; ++i) {
        if (testing::file_text(log).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class FakeService {
public:
    // The shell backgrounds the script, and echo $! prints the script's pid. The service counts as
    // ready only once the shared log shows "ready" followed by the given name.
    FakeService(const TestBus& bus, const std::string& which, const std::filesystem::path& log) {
        // Debian's own Python, which has python3-dbus.
    std::string command = "/usr/bin/python3 '" + std::string(BRISKLET_SOURCE_DIR) +
                              "/tests/modules/awake/fake_power_services.py' '" + bus.address() + "' " + which + " '" +
                              log.string() + "' >/dev/null 2>&1 & echo $!";
        FILE* out = popen(command.c_str(), "r");
        char line[64] = {};
        if (out && fgets(line, sizeof line, out)) pid_ = std::atoi(line);
        if (out) pclose(out);
        ready_ = pid_ > 0 && log_shows(log, "ready " + which);
    }
    ~FakeService() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = 0;
    bool ready_ = false;
};

class PowerOverDbus : public Awake {
protected:
    // The buses are created once for the suite. The environment variables point the platform D-Bus
    // code at them for the whole process. A daemon that failed to start leaves an empty address,
    // which SetUp then skips.
    static void SetUpTestSuite() {
        system_bus_ = new TestBus();
        session_bus_ = new TestBus();
        setenv("DBUS_SYSTEM_BUS_ADDRESS", system_bus_->address().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", session_bus_->address().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete system_bus_;
        delete session_bus_;
    }
    // Overrides Awake::SetUp without calling it, so the module starts only once, with the real
    // D-Bus power request.
    void SetUp() override {
        if (!system_bus_->ready() || !session_bus_->ready()) GTEST_SKIP() << "dbus-daemon could not start";
        modules::awake::Services services = fake_services();
        services.power_request = platform::create_power_request;
        start(services);
    }
    // Initialized after the base fixture's members, so dir already exists here.
    std::filesystem::path log_ = dir / "services.log";
    static TestBus* system_bus_;
    static TestBus* session_bus_;
};
TestBus* PowerOverDbus::system_bus_ = nullptr;
TestBus* PowerOverDbus::session_bus_ = nullptr;

// The fake services log the inhibit call's arguments and hand back cookie 42. After a tick the log
// must still have no "released", and stop must release the inhibitor and uninhibit cookie 42.
TEST_F(PowerOverDbus, TheLockIsHeldWhileTheSessionRunsAndTheCookieGoesBack) {
    FakeService logind(*system_bus_, "login1", log_);
    FakeService screensaver(*session_bus_, "screensaver", log_);
    ASSERT_TRUE(logind.ready() && screensaver.ready());
    Result<Json> started = awake->call("start", Json{{"mode", "minutes"}, {"minutes", 30u}});
    ASSERT_TRUE(started.ok()) << started.error().debug();
    std::string log = testing::file_text(log_);
    EXPECT_NE(log.find("inhibit sleep:idle|Brisklet|Brisklet: keep awake|block\n"), std::string::npos) << log;
    EXPECT_NE(log.find("screensaver Brisklet|Brisklet: keep awake -> 42\n"), std::string::npos) << log;
    clock.advance(60);
    awake->module->session()->tick();
    // Read once without waiting, so this only catches a release that has already been logged.
    EXPECT_EQ(testing::file_text(log_).find("released"), std::string::npos) << "the lock is held while the session runs";

    awake->call("stop").value();
    EXPECT_TRUE(log_shows(log_, "released"));
    EXPECT_TRUE(log_shows(log_, "uninhibit 42"));
}

// The first block runs with only the fake logind present. It ends that service when the block
// closes, so the second part has no services at all.
TEST_F(PowerOverDbus, AMissingServiceFailsWithNothingLeftSet) {
    {
        FakeService logind(*system_bus_, "login1", log_);
        ASSERT_TRUE(logind.ready());
        // No screen saver, and no X server to fall back on.
        const char* display = std::getenv("DISPLAY");
        const std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
        // With DISPLAY unset there is no X fallback. It is restored right after the call so later
        // tests see the original value.
        unsetenv("DISPLAY");
        Result<Json> r = awake->call("start", Json{{"mode", "forever"}});
        if (saved) setenv("DISPLAY", saved->c_str(), 1);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().key(), "error.awake.no_display");
        const std::string detail = testing::detail_of(r.error());
        EXPECT_NE(detail.find("org.freedesktop.ScreenSaver"), std::string::npos) << detail;
        EXPECT_NE(detail.find("no X display"), std::string::npos) << detail;
        // The sleep lock that logind granted is given back when the display hold fails.
        EXPECT_TRUE(log_shows(log_, "released"));
    }
    // No logind either: nothing is held.
    const char* display = std::getenv("DISPLAY");
    const std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
    unsetenv("DISPLAY");
    Result<Json> r = awake->call("start", Json{{"mode", "forever"}});
    if (saved) setenv("DISPLAY", saved->c_str(), 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().key(), "error.awake.nothing_held");
    // The sleep inhibitor's failure, then the display's.
    const std::string detail = testing::detail_of(r.error());
    // The sleep inhibitor's detail comes first, then "; ", then the display's detail.
    EXPECT_LT(detail.find("; "), detail.find("org.freedesktop.ScreenSaver")) << detail;
    EXPECT_NE(detail.find("no X display"), std::string::npos) << detail;
    EXPECT_EQ(status(), Json({{"active", false}}));
}

// With only the screen saver present, the session runs display-only, and the notice's detail names
// the missing login1 service.
TEST_F(PowerOverDbus, WithoutLogindTheScreenSaverServiceStillHoldsTheDisplay) {
    FakeService screensaver(*session_bus_, "screensaver", log_);
    ASSERT_TRUE(screensaver.ready());
    Result<Json> started = awake->call("start", Json{{"mode", "forever"}});
    ASSERT_TRUE(started.ok()) << started.error().debug();
    EXPECT_TRUE(log_shows(log_, "screensaver Brisklet|Brisklet: keep awake -> 42\n"));
    const Message notice = Message::from_json(started.value()["notice"]);
    EXPECT_EQ(notice.key(), "awake.display_only");
    EXPECT_NE(testing::detail_of(notice).find("org.freedesktop.login1"), std::string::npos) << notice.debug();
    awake->call("stop").value();
    EXPECT_TRUE(log_shows(log_, "uninhibit 42"));
}

}  // namespace
}  // namespace brisklet
