#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/worker_thread.h"

// Calls the look at the page processes when the pages' activity asks for it, from a thread of
// its own: the event loop does not wake for a look, only for what a look finds.
namespace brisklet::shell {

class PageTimer {
public:
    using Clock = platform::DeadlineWaiter::Clock;

    // `look` runs on the timer's thread, one at a time; it answers false when there is no page
    // process to look at, and the looks pause until the next plan.
    explicit PageTimer(std::function<bool()> look,
                       std::shared_ptr<platform::DeadlineWaiter> waiter = platform::system_deadline_waiter(),
                       platform::ThreadStarter starter = platform::system_thread_starter());
    ~PageTimer();
    PageTimer(const PageTimer&) = delete;
    PageTimer& operator=(const PageTimer&) = delete;

    // Looks every `every` from now on, and every kPageWatchFast until `fast_until`; the next look
    // comes within kPageWatchFast when `soon`, and never later than that plan asks. The thread
    // starts with the first plan. Any thread.
    void plan(std::chrono::milliseconds every, Clock::time_point fast_until, bool soon);
    // Ends the looks and waits for the one in hand; plans after it do nothing.
    void stop();

private:
    void run();
    std::chrono::milliseconds wait_at(Clock::time_point now) const;

    std::function<bool()> look_;
    std::shared_ptr<platform::DeadlineWaiter> waiter_;
    platform::ThreadStarter starter_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool started_ = false;
    bool stopping_ = false;
    Clock::time_point due_ = Clock::time_point::max();  // max: paused
    std::chrono::milliseconds every_{0};
    Clock::time_point fast_until_{};
    std::uint64_t plans_ = 0;
    platform::WorkerThread thread_;
};

}  // namespace brisklet::shell
