// Jobs run with the caller's identity on the caller's own threads: the wait for them is bounded
// by their look-ups, never by their computing, and a job given up on ends on its own with what
// it owns.
#include "platform/caller_access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "tests/support/temp_dir.h"

using namespace brisklet::platform;
using namespace std::chrono_literals;

namespace {

class CallerAccess : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "switching to the caller's identity needs root, like CI";
    }
    const CallerIdentity root{0, 0, {}};
};

// A job whose every step the test lets go, on a clock the test moves.
struct SteppedJob {
    struct Shared {
        std::vector<std::promise<void>> go;
        std::vector<std::promise<void>> looked;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::atomic<std::int64_t> clock_ms{0};

    explicit SteppedJob(std::size_t steps) {
        shared->go.resize(steps + 1);  // the last lets the job end
        shared->looked.resize(steps);
    }
    CallerWait wait() {
        return {1000ms, [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_ms.load())); }};
    }
    // Looks at a folder once per step, each when let go; ends when let go after the last.
    auto job() const {
        return [shared = shared] {
            for (std::size_t i = 0; i < shared->looked.size(); ++i) {
                shared->go[i].get_future().wait();
                (void)folder_access("/");
                shared->looked[i].set_value();
            }
            shared->go.back().get_future().wait();
            return 7;
        };
    }
    void step(std::size_t i) {
        shared->go[i].set_value();
        shared->looked[i].get_future().wait();
    }
};

TEST_F(CallerAccess, AJobThatKeepsLookingIsWaitedForPastTheDeadline) {
    SteppedJob stepped(3);
    auto run = std::async(std::launch::async, [&] { return run_as_caller(root, stepped.job(), stepped.wait()); });
    for (std::size_t i = 0; i < 3; ++i) {
        stepped.clock_ms += 900;  // under the deadline since the last look
        stepped.step(i);
    }
    stepped.clock_ms += 900;
    stepped.shared->go.back().set_value();
    const auto answer = run.get();  // 3.6 s on the clock, never 1 s without a look
    EXPECT_EQ(answer.run, CallerRun::done);
    EXPECT_EQ(answer.value, 7);
}

TEST_F(CallerAccess, AfterItsLastLookAJobHasTheDeadlineAgain) {
    SteppedJob stepped(1);
    auto stuck = std::make_shared<std::promise<void>>();
    auto run = std::async(std::launch::async, [&, released = stuck->get_future().share()] {
        auto job = stepped.job();
        return run_as_caller(
            root,
            [job, released]() mutable {
                const int value = job();
                caller_look([&] { released.wait(); });  // a look-up that does not come back
                return value;
            },
            stepped.wait());
    });
    stepped.clock_ms += 900;
    stepped.step(0);
    stepped.shared->go.back().set_value();
    // The job's next look-up never ends; the clock moves until the waiter gives up.
    while (run.wait_for(10ms) != std::future_status::ready) stepped.clock_ms += 300;
    const auto answer = run.get();
    EXPECT_EQ(answer.run, CallerRun::not_answering);
    EXPECT_FALSE(answer.value);
    stuck->set_value();  // it ends on its own, into what it holds
}

TEST_F(CallerAccess, AJobThatComputesIsWaitedForWhateverTheClockSays) {
    // Between look-ups a job computes: however long that takes, its waiter has no deadline.
    auto go = std::make_shared<std::promise<void>>();
    std::atomic<std::int64_t> clock_ms{0};
    const CallerWait wait{1000ms, [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_ms.load())); }};
    auto run = std::async(std::launch::async, [&, released = go->get_future().share()] {
        return run_as_caller(
            root,
            [released] {
                (void)folder_access("/");
                released.wait();
                return 3;
            },
            wait);
    });
    for (int i = 0; i < 50 && run.wait_for(10ms) != std::future_status::ready; ++i) clock_ms += 1000;
    EXPECT_EQ(run.wait_for(0ms), std::future_status::timeout) << "50 s on the clock, and still waited for";
    go->set_value();
    const auto answer = run.get();
    EXPECT_EQ(answer.run, CallerRun::done);
    EXPECT_EQ(answer.value, 3);
}

TEST_F(CallerAccess, ACallersStuckJobsHoldAtMostItsThreadsAndTheRestAreRefused) {
    // Every job of this caller is stuck in a look-up: the first kCallerThreads are given up on and
    // keep their threads; further ones find no thread until one comes back.
    const CallerIdentity caller{0, 0, {4711}};  // a caller of its own, so a pool of its own
    auto release = std::make_shared<std::promise<void>>();
    const auto released = release->get_future().share();
    const auto stuck = [released] {
        caller_look([&] { released.wait(); });
        return 1;
    };
    std::vector<CallerRun> runs;
    for (std::size_t i = 0; i < kCallerThreads + 2; ++i) runs.push_back(run_as_caller(caller, stuck, {.deadline = 10ms}).run);
    EXPECT_EQ(std::count(runs.begin(), runs.end(), CallerRun::not_answering), static_cast<long>(kCallerThreads));
    EXPECT_EQ(std::count(runs.begin(), runs.end(), CallerRun::busy), 2);
    release->set_value();
    // Once they come back, the caller is served again.
    CallerAnswer<int> again;
    for (int i = 0; i < 6000 && again.run != CallerRun::done; ++i) {
        again = run_as_caller(caller, [] { return 2; });
        if (again.run == CallerRun::busy) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(again.run, CallerRun::done);
    EXPECT_EQ(again.value, 2);
}

TEST_F(CallerAccess, ReadingAFolderIsNotSearchingIt) {
    brisklet::testing::TempDir dir;
    const std::string top = dir.path().native();
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    struct Case {
        const char* name;
        mode_t mode;
        FolderAccess want;
    };
    for (const Case& c : {Case{"read-and-search", 0755, FolderAccess::listable}, Case{"read-only", 0744, FolderAccess::denied},
                          Case{"search-only", 0711, FolderAccess::denied}}) {
        const std::string folder = top + "/" + c.name;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        const auto seen = run_as_caller(CallerIdentity{65534, 65534, {}}, [folder] { return folder_access(folder); });
        EXPECT_EQ(seen.value, c.want) << c.name;
    }
}

TEST_F(CallerAccess, ASlowJobIsGivenUpAndEndsOnItsOwn) {
    auto go = std::make_shared<std::promise<void>>();
    auto ended = std::make_shared<std::promise<std::string>>();
    auto ended_future = ended->get_future();
    auto result = std::make_shared<std::string>("kept");
    const auto answer = run_as_caller(
        root,
        [released = go->get_future().share(), ended, result] {
            caller_look([&] { released.wait(); });
            ended->set_value(*result);
            return *result;
        },
        {.deadline = 50ms});
    EXPECT_EQ(answer.run, CallerRun::not_answering);
    EXPECT_FALSE(answer.value);
    go->set_value();
    ASSERT_EQ(ended_future.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(ended_future.get(), "kept");
}

}  // namespace
