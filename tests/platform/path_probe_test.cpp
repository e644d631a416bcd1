#include "platform/path_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <thread>

#include "tests/support/temp_dir.h"

namespace brisklet::platform {
namespace {

using namespace std::chrono_literals;
using Clock = PathProbe::Clock;
using Paths = std::vector<std::string>;

// A clock that moves only when a wait gives up: an impatient wait passes its deadline at once;
// a patient one waits for the answers, as if they came just in time.
class FakeWaiter final : public PathProbe::Waiter {
public:
    Clock::time_point now() override { return time; }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Clock::time_point until,
                    const std::function<bool()>& done) override {
        waited_until.push_back(until);
        if (on_wait) on_wait(waited_until.size());
        if (patient) {
            cv.wait(lock, done);
            return true;
        }
        if (done()) return true;
        time = std::max(time, until);
        return done();
    }

    Clock::time_point time{};
    bool patient = false;
    std::vector<Clock::time_point> waited_until;
    std::function<void(std::size_t)> on_wait;
};

// Starts each probe on a thread of its own, or runs it before returning when the next mode says
// so; refuses when told to. Every thread is joined at the end.
struct Launcher {
    enum class Mode { thread, inline_run, refuse };
    std::deque<Mode> modes;
    std::vector<std::thread> threads;
    int launches = 0;

    PathProbe::Launch function() {
        return [this](const std::string&, std::function<void()> job) {
            ++launches;
            const Mode mode = modes.empty() ? Mode::thread : modes.front();
            if (!modes.empty()) modes.pop_front();
            if (mode == Mode::refuse) return false;
            if (mode == Mode::inline_run) job();
            else threads.emplace_back(std::move(job));
            return true;
        };
    }
    ~Launcher() {
        for (auto& t : threads) t.join();
    }
};

// Answers at once, except for "/stuck", which answers only once the test lets it.
struct Questions {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    std::atomic<int> asked_stuck{0};

    PathProbe::Question function() {
        return [this](const std::string& path) {
            PathFacts facts;
            facts.directory = true;
            facts.space = VolumeBytes{100, 40};
            if (path == "/stuck") {
                if (asked_stuck++ == 0) entered.set_value();
                released.wait();
            }
            facts.canonical = path;
            return facts;
        };
    }
    void let_go() {
        try {
            release.set_value();
        } catch (const std::future_error&) {
        }
    }
};

constexpr auto kDeadline = 1500ms;

TEST(PathProbe, StuckPathIsLeftOutWithinOneDeadlineAndNotProbedAgainWhileOut) {
    Questions questions;
    Launcher launcher;
    auto waiter = std::make_shared<FakeWaiter>();
    {
        PathProbe probe(questions.function(), kDeadline, launcher.function(), waiter);
        const Clock::time_point start = waiter->time;

        launcher.modes = {Launcher::Mode::inline_run, Launcher::Mode::thread, Launcher::Mode::inline_run};
        const auto first = probe.ask(Paths{"/", "/stuck", "/home"});
        ASSERT_EQ(first.size(), 3u);
        ASSERT_TRUE(first[0]);
        EXPECT_EQ(first[0]->canonical, "/");
        EXPECT_FALSE(first[1]) << "the stuck mount is left out";
        ASSERT_TRUE(first[2]);
        EXPECT_EQ(waiter->waited_until, (std::vector<Clock::time_point>{start + kDeadline})) << "one wait for the batch";
        EXPECT_EQ(launcher.launches, 3);
        EXPECT_EQ(probe.outstanding(), 1u);

        // Asked again, many times: the stuck probe is neither waited for nor started again.
        for (int i = 0; i < 5; ++i) {
            launcher.modes = {Launcher::Mode::inline_run};
            const auto again = probe.ask(Paths{"/stuck", "/"});
            EXPECT_FALSE(again[0]);
            EXPECT_TRUE(again[1]);
        }
        EXPECT_EQ(launcher.launches, 3 + 5) << "only the answering path was probed again";
        EXPECT_EQ(waiter->waited_until.size(), 1u) << "nothing left to wait for";
        questions.entered.get_future().wait();
        EXPECT_EQ(questions.asked_stuck, 1);

        // Once it comes back, the next question asks afresh.
        questions.let_go();
        for (auto& t : launcher.threads) t.join();
        launcher.threads.clear();
        EXPECT_EQ(probe.outstanding(), 0u);
        launcher.modes = {Launcher::Mode::inline_run};
        const auto later = probe.ask(std::string("/stuck"));
        ASSERT_TRUE(later && later->space);
        EXPECT_EQ(later->space->total, 100u);
        EXPECT_EQ(questions.asked_stuck, 2);
    }
}

TEST(PathProbe, ConcurrentAskersShareTheOutstandingProbe) {
    Questions questions;
    Launcher launcher;
    auto waiter = std::make_shared<FakeWaiter>();
    waiter->patient = true;
    // The second asker is inside its wait before the answer comes.
    waiter->on_wait = [&](std::size_t waits) {
        if (waits == 2) questions.let_go();
    };
    PathProbe probe(questions.function(), kDeadline, launcher.function(), waiter);

    auto first = std::async(std::launch::async, [&] { return probe.ask(std::string("/stuck")); });
    questions.entered.get_future().wait();
    waiter->time += 500ms;  // the wait runs to the first probe's deadline, not a new one
    const auto second = probe.ask(std::string("/stuck"));
    const auto first_answer = first.get();

    EXPECT_TRUE(first_answer);
    EXPECT_TRUE(second);
    EXPECT_EQ(launcher.launches, 1);
    EXPECT_EQ(questions.asked_stuck, 1);
    ASSERT_EQ(waiter->waited_until.size(), 2u);
    EXPECT_EQ(waiter->waited_until[1], waiter->waited_until[0]);
}

TEST(PathProbe, NoThreadMeansNoAnswerAndNoWait) {
    Questions questions;
    Launcher launcher;
    auto waiter = std::make_shared<FakeWaiter>();
    PathProbe probe(questions.function(), kDeadline, launcher.function(), waiter);
    launcher.modes = {Launcher::Mode::refuse};
    EXPECT_FALSE(probe.ask(std::string("/")));
    EXPECT_TRUE(waiter->waited_until.empty());
    EXPECT_EQ(probe.outstanding(), 0u);
    launcher.modes = {Launcher::Mode::inline_run};
    EXPECT_TRUE(probe.ask(std::string("/"))) << "asked again on the next call";
}

TEST(PathProbe, APathWhereAnotherFileSystemIsMountedIsProbedAfreshBesideTheStuckProbe) {
    Launcher launcher;
    std::vector<std::string> keys;
    const PathProbe::Launch launch = [&](const std::string& key, std::function<void()> job) {
        keys.push_back(key);
        return launcher.function()(key, std::move(job));
    };
    // The probe on a thread of its own (the first) waits until the end of the test: its file
    // system stopped. The one run in line answers.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto test_thread = std::this_thread::get_id();
    const PathProbe::Question question = [test_thread, released](const std::string& path) {
        if (std::this_thread::get_id() != test_thread) released.wait();
        PathFacts facts;
        facts.directory = true;
        facts.canonical = path;
        return facts;
    };
    std::string mounted = "0:51";
    const PathProbe::Place place = [&](const Paths& paths) { return Paths(paths.size(), mounted); };
    auto waiter = std::make_shared<FakeWaiter>();
    {
        PathProbe probe(question, kDeadline, launch, waiter, place);
        EXPECT_FALSE(probe.ask(std::string("/home/u/Drive")));
        EXPECT_FALSE(probe.ask(std::string("/home/u/Drive"))) << "while its probe is out, the stuck drive is not asked again";
        EXPECT_EQ(keys.size(), 1u);

        // Another file system mounted at the same place: asked at once, on a key of its own.
        mounted = "0:70";
        launcher.modes = {Launcher::Mode::inline_run};
        const auto now = probe.ask(std::string("/home/u/Drive"));
        ASSERT_TRUE(now);
        EXPECT_TRUE(now->directory);
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_NE(keys[0], keys[1]);
        EXPECT_EQ(probe.outstanding(), 1u) << "the stuck probe is still out";
        release.set_value();
    }
}

// The program's probes run on bounded workers keyed by their path: paths that do not answer hold
// at most the cap of threads, a new path past it waits its turn instead of being taken for one
// that does not answer, and runs once the held ones come back.
TEST(PathProbe, TheProgramsProbesHoldAtMostTheCap) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<std::size_t> entered{0};
    for (std::size_t i = 0; i < kProbeThreadCap; ++i) {
        EXPECT_TRUE(launch_probe_thread("/held/" + std::to_string(i), [released, &entered] {
            ++entered;
            released.wait();
        })) << i;
    }
    std::atomic<bool> ran{false};
    EXPECT_TRUE(launch_probe_thread("/held/one more", [&ran] { ran = true; }));
    release.set_value();
    const auto until = Clock::now() + 60s;
    while (!ran && Clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(ran);
    while (entered < kProbeThreadCap && Clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(entered, kProbeThreadCap) << "every held probe ran";
}

TEST(PathProbe, SystemFactsAndSystemProbe) {
    testing::TempDir dir;
    const std::string folder = dir.path().string();
    const PathFacts facts = system_path_facts(folder);
    EXPECT_TRUE(facts.directory);
    EXPECT_EQ(facts.canonical, std::filesystem::canonical(dir.path()).string());
    ASSERT_TRUE(facts.space);
    EXPECT_GT(facts.space->total, 0u);
    const PathFacts missing = system_path_facts(folder + "/missing");
    EXPECT_FALSE(missing.directory);
    EXPECT_FALSE(missing.canonical);
    EXPECT_FALSE(missing.space);

    const auto probed = system_path_probe().ask(Paths{folder, folder + "/missing"});
    ASSERT_TRUE(probed[0]);
    EXPECT_TRUE(probed[0]->directory);
    ASSERT_TRUE(probed[1]);
    EXPECT_FALSE(probed[1]->directory);
    EXPECT_TRUE(bounded_places().is_directory(folder));
    EXPECT_FALSE(bounded_places().is_directory(folder + "/missing"));
}

}  // namespace
}  // namespace brisklet::platform
