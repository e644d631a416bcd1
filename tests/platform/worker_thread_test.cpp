#include "platform/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <thread>

#include "platform/thread_name.h"

namespace brisklet::platform {
namespace {

std::string name_seen_by_body(std::string name) {
    std::string seen = "(unnamed)";
    auto thread = start_thread(std::move(name), [&seen] {
        char buffer[64];
        if (current_thread_name(buffer, sizeof buffer)) seen = buffer;
    });
    EXPECT_TRUE(thread.ok());
    thread->join();
    return seen;
}

TEST(StartThread, NamesTheThreadAndJoinWaitsForItsBody) {
    EXPECT_EQ(name_seen_by_body("disk-scan"), "disk-scan");
    EXPECT_EQ(name_seen_by_body(""), "(unnamed)");

    // The body ends after the caller lets it; join and the destructor both wait for that.
    std::atomic<bool> ended = false;
    std::promise<void> go;
    {
        auto thread = start_thread("worker", [&ended, wait = go.get_future().share()] {
            wait.wait();
            ended = true;
        });
        ASSERT_TRUE(thread.ok());
        EXPECT_TRUE(thread->joinable());
        go.set_value();
    }
    EXPECT_TRUE(ended.load());

    // Move-assigning over a running thread waits for the old one first.
    std::atomic<int> finished = 0;
    WorkerThread held = start_thread("first", [&finished] { finished = 1; }).take_value();
    held = start_thread("second", [] {}).take_value();
    EXPECT_EQ(finished.load(), 1);
    held.join();
    EXPECT_FALSE(held.joinable());
}

TEST(StartThread, ADetachedThreadOutlivesItsHandleAndKeepsItsBody) {
    std::promise<void> go;
    std::promise<std::string> result;
    auto answer = result.get_future();
    {
        auto thread = start_thread("detached", [wait = go.get_future().share(), &result, text = std::string(512, 'x')] {
            wait.wait();
            result.set_value(text);  // the body's captures are still there after the handle went
        });
        ASSERT_TRUE(thread.ok());
        thread->detach();
        EXPECT_FALSE(thread->joinable());
    }
    go.set_value();
    EXPECT_EQ(answer.get(), std::string(512, 'x'));
}

TEST(StartThread, WhatTheSystemRefusesIsAnErrorAndTheBodyNeverRuns) {
    struct Case {
        std::size_t stack_bytes;
        std::string_view call;
    };
    const Case cases[] = {
        {1, "pthread_attr_setstacksize"},                  // below the smallest stack
        {std::uint64_t{1} << 62, "pthread_create"},        // more than any address space
    };
    for (const Case& c : cases) {
        bool ran = false;
        auto thread = start_thread("refused", [&ran] { ran = true; }, c.stack_bytes);
        ASSERT_FALSE(thread.ok()) << c.call;
        EXPECT_EQ(thread.error().call, c.call);
        EXPECT_NE(thread.error().code, 0) << c.call;
        EXPECT_FALSE(thread.error().text.empty()) << c.call;
        EXPECT_FALSE(ran) << c.call;
    }
}

TEST(StartThread, AnEmptyHandleHasNothingToJoinOrLetGo) {
    WorkerThread empty;
    EXPECT_FALSE(empty.joinable());
    empty.join();
    empty.detach();
    WorkerThread moved = start_thread("moved", [] {}).take_value();
    WorkerThread to(std::move(moved));
    EXPECT_FALSE(moved.joinable());  // NOLINT(bugprone-use-after-move): a moved-from handle is empty
    EXPECT_TRUE(to.joinable());
}

TEST(SystemThreadStarter, StartsNamedThreads) {
    std::promise<std::string> seen;
    auto answer = seen.get_future();
    auto thread = system_thread_starter()("search", [&seen] {
        char buffer[64];
        seen.set_value(current_thread_name(buffer, sizeof buffer) ? buffer : "");
    });
    ASSERT_TRUE(thread.ok());
    EXPECT_EQ(answer.get(), "search");
}

// What the system tells of a thread: one asleep on a wait is neither runnable nor gaining time on
// the processors; one at work gains time, or is runnable (waiting for a processor) when looked at.
TEST(ThreadActivity, TellsAThreadAsleepFromOneAtWork) {
    std::promise<long> asleep_id, busy_id;
    std::promise<void> wake;
    std::atomic<bool> stop{false};
    auto asleep = start_thread("asleep", [&, woken = wake.get_future().share()] {
        asleep_id.set_value(current_thread_id());
        woken.wait();
    });
    auto busy = start_thread("busy", [&] {
        busy_id.set_value(current_thread_id());
        volatile std::uint64_t spins = 0;
        while (!stop.load()) spins = spins + 1;
    });
    ASSERT_TRUE(asleep.ok() && busy.ok());
    const long asleep_thread = asleep_id.get_future().get();
    const long busy_thread = busy_id.get_future().get();

    // The sleeper is asleep once two looks find it not runnable with the same time.
    std::optional<ThreadActivity> before;
    for (int i = 0; i < 6000; ++i) {
        const auto first = thread_activity(asleep_thread);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        before = thread_activity(asleep_thread);
        if (first && before && !first->runnable && !before->runnable &&
            first->time_on_processors == before->time_on_processors)
            break;
    }
    ASSERT_TRUE(before);
    ASSERT_FALSE(before->runnable);
    const auto busy_before = thread_activity(busy_thread);
    ASSERT_TRUE(busy_before);
    // The busy thread gains time as soon as it is given a processor: looked at until it has.
    bool busy_seen = false;
    for (int i = 0; i < 6000 && !busy_seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto now = thread_activity(busy_thread);
        ASSERT_TRUE(now);
        busy_seen = now->time_on_processors > busy_before->time_on_processors;
    }
    EXPECT_TRUE(busy_seen);
    const auto after = thread_activity(asleep_thread);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->runnable);
    EXPECT_EQ(after->time_on_processors, before->time_on_processors) << "asleep all along";

    stop = true;
    wake.set_value();
    asleep->join();
    busy->join();
    EXPECT_FALSE(thread_activity(asleep_thread)) << "an ended thread has no activity";
    EXPECT_FALSE(thread_activity(0));
}

}  // namespace
}  // namespace brisklet::platform
