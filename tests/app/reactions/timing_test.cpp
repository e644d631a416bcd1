/*
 * Checks system_timing against a fake main loop that keeps each timeout with its delay and runs
 * them only when fire_all is called. A delayed job must become a loop timeout with the same delay
 * and then start on a thread other than the caller's. It must start nothing once its timing object
 * is gone, or when no loop timer was given.
 */
#include "app/reactions/timing.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace brisklet::app {
namespace {

using namespace std::chrono_literals;

// A main loop that runs its timeouts only when the test says they are due.
struct FakeLoop {
    struct Timeout {
        std::chrono::milliseconds delay;
        std::function<void()> job;
    };
    std::vector<Timeout> waiting;

    // The timer accepts every timeout, returning true.
    MainLoopTimer timer() {
        return [this](std::chrono::milliseconds delay, std::function<void()> job) {
            waiting.push_back({delay, std::move(job)});
            return true;
        };
    }
    void fire_all() {
        // exchange empties the list first, so a job that adds a timeout leaves it for the next
        // call instead of changing the list being walked.
        for (Timeout& t : std::exchange(waiting, {})) t.job();
    }
};

TEST(SystemTiming, ADelayIsAMainLoopTimeoutAndItsJobRunsOnAThreadOfItsOwn) {
    FakeLoop loop;
    auto timing = system_timing(loop.timer());
    std::promise<std::thread::id> ran;
    auto where = ran.get_future();
    timing->start_thread_after(300s, [&ran] { ran.set_value(std::this_thread::get_id()); });

    ASSERT_EQ(loop.waiting.size(), 1u);
    EXPECT_EQ(loop.waiting[0].delay, 300'000ms);
    // wait_for(0s) only polls, so this checks without blocking.
    EXPECT_EQ(where.wait_for(0s), std::future_status::timeout) << "nothing runs before the timeout ends";
    loop.fire_all();
    EXPECT_NE(where.get(), std::this_thread::get_id()) << "the loop never runs the job itself";
}

TEST(SystemTiming, ATimeoutEndingAfterItsTimingWentStartsNothing) {
    FakeLoop loop;
    bool ran = false;
    {
        auto timing = system_timing(loop.timer());
        // The timing is destroyed at the end of this block, before fire_all runs its timeout.
        timing->start_thread_after(1s, [&ran] { ran = true; });
    }
    loop.fire_all();
    EXPECT_FALSE(ran);

    // Without a loop to wait on, a delayed job is dropped at once.
    auto unbuilt = system_timing();
    unbuilt->start_thread_after(0s, [&ran] { ran = true; });
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace brisklet::app
