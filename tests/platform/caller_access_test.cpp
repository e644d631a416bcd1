// Jobs run with the caller's identity on a thread of their own: the wait for them is bounded by
// their headway, and a job given up on ends on its own with what it owns.
#include "platform/caller_access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>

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
    auto run = std::async(std::launch::async, [&] { return run_as_caller(root, stepped.job(), stepped.wait()); });
    stepped.clock_ms += 900;
    stepped.step(0);
    // The job waits for ever now; the clock moves until the waiter gives up.
    while (run.wait_for(10ms) != std::future_status::ready) stepped.clock_ms += 300;
    const auto answer = run.get();
    EXPECT_EQ(answer.run, CallerRun::not_answering);
    EXPECT_FALSE(answer.value);
    stepped.shared->go.back().set_value();  // it ends on its own, into what it holds
}

TEST_F(CallerAccess, ASlowJobIsGivenUpAndEndsOnItsOwn) {
    auto go = std::make_shared<std::promise<void>>();
    auto ended = std::make_shared<std::promise<std::string>>();
    auto ended_future = ended->get_future();
    auto result = std::make_shared<std::string>("kept");
    const auto answer = run_as_caller(
        root,
        [released = go->get_future().share(), ended, result] {
            released.wait();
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
