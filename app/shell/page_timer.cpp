/*
 * Runs one thread that sleeps until the next look is due, calls look_ with the lock released, and
 * picks the next wait from the pace, the fast window and whether the pages were still. plan sets
 * these under lock_ and wakes the thread, and plans_ lets a look that raced a plan keep the plan's
 * time.
 */
#include "app/shell/page_timer.h"

#include <cstdio>
#include <utility>

namespace brisklet::shell {

PageTimer::PageTimer(std::function<Looked()> look, std::shared_ptr<platform::DeadlineWaiter> waiter,
                     platform::ThreadStarter starter)
    : look_(std::move(look)), waiter_(std::move(waiter)), starter_(std::move(starter)) {}

PageTimer::~PageTimer() { stop(); }

// The fast window overrides both paces: a still pace of 1000 ms still gives 100 ms until
// fast_until.
std::chrono::milliseconds PageTimer::wait_at(Clock::time_point now) const {
    if (now < fast_until_) return kPageWatchFast;
    return still_ ? pace_.still : pace_.every;
}

void PageTimer::plan(PagePace pace, Clock::time_point fast_until, bool soon) {
    {
        std::lock_guard guard(lock_);
        if (stopping_) return;
        pace_ = pace;
        still_ = false;
        fast_until_ = fast_until;
        ++plans_;
        const auto now = waiter_->now();
        const auto due = now + (soon ? kPageWatchFast : wait_at(now));
        // A plan only brings the next look forward: a look due in 200 ms stays there under a plan
        // asking 2000 ms.
        if (due < due_) due_ = due;
        if (!started_) {
            started_ = true;
            auto thread = starter_("page-timer", [this] { run(); });
            if (thread.ok()) {
                thread_ = thread.take_value();
            } else {
                // No look runs then: with the engine's own monitor off, no page is held to its bounds.
                std::fprintf(stderr, "[shell] no thread to watch the page processes: %s\n", thread.error().text.c_str());
            }
        }
    }
    // Notified after the lock is let go, so the woken thread can take it at once.
    wake_.notify_all();
}

void PageTimer::stop() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PageTimer::run() {
    platform::set_timer_slack(kPageTimerSlack);
    std::unique_lock lock(lock_);
    while (!stopping_) {
        if (due_ == Clock::time_point::max()) {
            wake_.wait(lock, [&] { return stopping_ || due_ != Clock::time_point::max(); });
            continue;
        }
        const auto due = due_;
        // A plan that brings the look forward wakes the wait.
        waiter_->wait_until(lock, wake_, due, [&] { return stopping_ || due_ < due; });
        if (stopping_) break;
        const auto now = waiter_->now();
        // Woken by a plan that moved the look forward, or before the due time: wait again for the
        // newer time.
        if (due_ < due || now < due) continue;
        // Set before the look, so that a plan made during it can only bring this time forward.
        due_ = now + wait_at(now);
        const auto plans = plans_;
        lock.unlock();
        const Looked looked = look_();
        lock.lock();
        // A plan made meanwhile has set the next look.
        if (plans_ != plans) continue;
        // No page process: no looks until a plan says one came.
        if (looked == Looked::none) {
            due_ = Clock::time_point::max();
        } else if ((looked == Looked::still) != still_) {
            still_ = looked == Looked::still;
            due_ = now + wait_at(now);
        }
    }
}

}  // namespace brisklet::shell
