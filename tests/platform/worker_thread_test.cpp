#include "platform/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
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

}  // namespace
}  // namespace brisklet::platform
