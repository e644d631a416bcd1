#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app/shell/page_bounds.h"
#include "platform/clock.h"
#include "platform/worker_thread.h"

// Calls the look at the page processes when the pages' activity asks for it, from a thread of
// its own: the event loop does not wake for a look, only for what a look finds.
namespace brisklet::shell {

// What a look found.
enum class Looked {
    none,   // no page process: the looks pause until the next plan
    pages,
    still,  // no page process used processor time since the look before, nor grew
};

class PageTimer {
public:
    using Clock = platform::DeadlineWaiter::Clock;

    // `look` runs on the timer's thread, one at a time.
    explicit PageTimer(std::function<Looked()> look,
                       std::shared_ptr<platform::DeadlineWaiter> waiter = platform::system_deadline_waiter(),
                       platform::ThreadStarter starter = platform::system_thread_starter());
    ~PageTimer();
    PageTimer(const PageTimer&) = delete;
    PageTimer& operator=(const PageTimer&) = delete;

    // Looks at `pace` from now on (its `still` pace after a look that found the pages still, until
    // the next plan), and every kPageWatchFast until `fast_until`; the next look comes within
    // kPageWatchFast when `soon`, and never later than that plan asks. The thread starts with the
    // first plan. Any thread.
    void plan(PagePace pace, Clock::time_point fast_until, bool soon);
    // Ends the looks and waits for the one in hand; plans after it do nothing.
    void stop();

private:
    void run();
    std::chrono::milliseconds wait_at(Clock::time_point now) const;

    std::function<Looked()> look_;
    std::shared_ptr<platform::DeadlineWaiter> waiter_;
    platform::ThreadStarter starter_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool started_ = false;
    bool stopping_ = false;
    Clock::time_point due_ = Clock::time_point::max();  // max: paused
    PagePace pace_{};
    bool still_ = false;
    Clock::time_point fast_until_{};
    std::uint64_t plans_ = 0;
    platform::WorkerThread thread_;
};

}  // namespace brisklet::shell
