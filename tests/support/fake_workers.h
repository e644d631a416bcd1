#pragma once

// What a test hands a BoundedWorkers pool (platform/bounded_workers.h): a clock that moves only
// when told, and a thread starter that counts its threads, may hold them back, and joins them.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bounded_workers.h"

namespace brisklet::testing {

// A clock that moves only when told: an impatient wait for what is not done yet moves the clock
// to its deadline at once; a patient one waits until it is done or the test has moved the clock
// past its deadline.
class FakeWaiter final : public platform::DeadlineWaiter {
public:
    Clock::time_point now() override {
        std::lock_guard guard(time_lock);
        return time;
    }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Clock::time_point until,
                    const std::function<bool()>& done) override {
        if (patient) {
            // Looks again now and then, as moving the clock does not wake the wait.
            while (!done() && now() < until) cv.wait_for(lock, std::chrono::milliseconds(1));
            return done();
        }
        if (done()) return true;
        std::lock_guard guard(time_lock);
        time = std::max(time, until);
        return done();
    }
    void advance(Clock::duration by) {
        std::lock_guard guard(time_lock);
        time += by;
    }

    std::mutex time_lock;
    Clock::time_point time{};
    std::atomic<bool> patient = false;
};

// Starts real threads, counts those alive, and joins every one when it goes. While `hold` is set,
// a started thread waits to be begun by release(), so that a test sees what was started before
// anything runs.
class FakeThreads {
public:
    platform::ThreadStarter starter() {
        return [this](std::string name, std::function<void()> body) -> SysResult<platform::WorkerThread> {
            if (refuse) return SysError::from_errno("pthread_create", "", EAGAIN);
            if (expected_name) {
                EXPECT_EQ(name, *expected_name);
            }
            std::lock_guard guard(lock);
            ++alive;
            ++started;
            most_alive = std::max(most_alive, alive);
            if (hold) {
                held.push_back(std::move(body));
            } else {
                begin_locked(std::move(body));
            }
            return platform::WorkerThread();
        };
    }
    // Begins the threads held back; answers how many.
    std::size_t release() {
        std::lock_guard guard(lock);
        const std::size_t count = held.size();
        for (auto& body : held) begin_locked(std::move(body));
        held.clear();
        return count;
    }
    std::size_t held_count() {
        std::lock_guard guard(lock);
        return held.size();
    }
    void wait_alive(std::size_t count) {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return alive == count; });
    }
    ~FakeThreads() {
        release();
        for (auto& thread : threads) thread.join();
    }

    std::mutex lock;
    std::condition_variable changed;
    std::size_t alive = 0;  // started and not ended, held ones too
    std::size_t most_alive = 0;
    std::size_t started = 0;
    std::atomic<bool> refuse = false;
    std::atomic<bool> hold = false;
    std::optional<std::string> expected_name;

private:
    void begin_locked(std::function<void()> body) {
        threads.emplace_back([this, body = std::move(body)]() mutable {
            body();
            body = nullptr;
            std::lock_guard guard(lock);
            --alive;
            changed.notify_all();
        });
    }

    std::vector<std::function<void()>> held;
    std::vector<std::thread> threads;
};

}  // namespace brisklet::testing
