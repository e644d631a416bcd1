/*
 * Drives PageTimer against a FakeWaiter clock and records the fake time of every look it makes.
 * Looks hands the timer a callback that logs each look and answers scripted Looked values, then
 * answers Looked::none once `until` looks are seen, which pauses the timer so each test ends at a
 * known point. The tests plan a pace, an optional hold of fast looks and an optional soon first
 * look, and compare the recorded times; they also check that a new plan restarts paused looks or
 * brings a late look forward, and that a stopped timer makes no looks.
 */
#include "app/shell/page_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/shell/page_bounds.h"
#include "tests/support/fake_workers.h"

namespace brisklet::shell {
namespace {

using namespace std::chrono_literals;
using Clock = PageTimer::Clock;

// The times of the looks on the fake clock, from its start; the looks pause once `until` are seen.
// Each look finds what `found` says for it (by its number), else pages that ran.
struct Looks {
    // Shared with the timer, which waits on it; its now() gives the fake time logged for each
    // look.
    std::shared_ptr<testing::FakeWaiter> waiter = std::make_shared<testing::FakeWaiter>();
    std::mutex lock;
    std::condition_variable seen;
    std::vector<std::chrono::milliseconds> at;
    std::size_t until = 1;
    std::vector<Looked> found;

    std::function<Looked()> look() {
        return [this] {
            std::lock_guard guard(lock);
            // Logged as the offset from the clock's zero point, so a fake clock that starts there
            // gives times such as 100ms.
            at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(waiter->now() - Clock::time_point{}));
            seen.notify_all();
            // Answering none here pauses the looks, so the fake clock stops moving and the log is
            // complete.
            if (at.size() >= until) return Looked::none;
            // found is indexed by look number, so the first look gets found[0]; looks beyond it
            // see pages that ran.
            return at.size() <= found.size() ? found[at.size() - 1] : Looked::pages;
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock guard(lock);
        // A real-time timeout, so a timer that never looks fails the assertion instead of hanging
        // the test.
        return seen.wait_for(guard, 30s, [&] { return at.size() >= count; });
    }
};

TEST(PageTimer, LooksComeAtThePaceThePagesAskFor) {
    const PagePace idle = page_watch_pace(PageActivity::idle);
    const PagePace shown = page_watch_pace(PageActivity::shown);
    const PagePace loading = page_watch_pace(PageActivity::loading);
    constexpr Looked kRan = Looked::pages;
    constexpr Looked kStill = Looked::still;
    struct Case {
        const char* name;
        PagePace pace;
        std::chrono::milliseconds fast_for;
        bool soon;
        std::vector<Looked> found;
        std::vector<std::chrono::milliseconds> want;
    };
    // For the process that stopped: shown looks come every 500ms while pages run and 1000ms apart
    // while still, so 500 (ran), 1000 (still), 2000 (still), 3000 (ran), 3500 and 4000.
    const Case cases[] = {
        {"idle pages", idle, 0ms, false, {}, {2000ms, 4000ms, 6000ms}},
        {"a new page process: a first look at once", idle, 0ms, true, {}, {100ms, 2100ms, 4100ms}},
        {"a file shown", shown, 0ms, false, {}, {500ms, 1000ms, 1500ms}},
        {"a page that grew: often until the hold ends, then at its pace", shown, 300ms, true, {},
         {100ms, 200ms, 300ms, 800ms, 1300ms}},
        {"a file shown whose process stopped running, then ran again", shown, 0ms, false,
         {kRan, kStill, kStill, kRan, kRan}, {500ms, 1000ms, 2000ms, 3000ms, 3500ms, 4000ms}},
        {"still pages that grew are looked at often until the hold ends", shown, 1200ms, false,
         std::vector<Looked>(12, kStill),
         {100ms, 200ms, 300ms, 400ms, 500ms, 600ms, 700ms, 800ms, 900ms, 1000ms, 1100ms, 1200ms, 2200ms}},
        {"a loading page is looked at often, running or not", loading, 0ms, false, {kStill, kStill, kStill},
         {100ms, 200ms, 300ms, 400ms}},
    };
    for (const Case& c : cases) {
        Looks looks;
        looks.until = c.want.size();
        looks.found = c.found;
        {
            // The timer lives only in this block, so it is destroyed before `at` is read below
            // without the lock.
            PageTimer timer(looks.look(), looks.waiter);
            // The hold of fast looks ends at an absolute fake time, 300ms after the clock's zero
            // point in the grown page case.
            timer.plan(c.pace, Clock::time_point{} + c.fast_for, c.soon);
            ASSERT_TRUE(looks.wait_for(c.want.size())) << c.name;
        }
        EXPECT_EQ(looks.at, c.want) << c.name;
    }
}

TEST(PageTimer, WithoutAPageProcessTheLooksPauseUntilTheNextPlan) {
    Looks looks;
    PageTimer timer(looks.look(), looks.waiter);
    // The first look answers none, since until is 1, and pauses the timer.
    timer.plan(page_watch_pace(PageActivity::idle), {}, true);
    ASSERT_TRUE(looks.wait_for(1));
    // A timer that kept looking would move the fake clock on by a pace at every look.
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard guard(looks.lock);
        looks.until = 3;
    }
    // A new plan resumes the looks: a soon look 100ms on, at 200ms, then one shown step later, at
    // 700ms.
    timer.plan(page_watch_pace(PageActivity::shown), {}, true);
    ASSERT_TRUE(looks.wait_for(3));
    std::lock_guard guard(looks.lock);
    EXPECT_EQ(looks.at[0], 100ms);
    EXPECT_EQ(looks.at[1], 200ms);
    EXPECT_EQ(looks.at[2], 700ms);
}

TEST(PageTimer, APlanForSoonerBringsALaterLookForward) {
    Looks looks;
    // With patient set, the fake clock moves only when the test calls advance.
    looks.waiter->patient = true;
    looks.until = 2;
    PageTimer timer(looks.look(), looks.waiter);
    timer.plan(page_watch_pace(PageActivity::idle), {}, true);
    looks.waiter->advance(kPageWatchFast);
    ASSERT_TRUE(looks.wait_for(1));
    // The timer now waits for the next idle look, 2 s on; a page starts loading meanwhile.
    std::this_thread::sleep_for(20ms);
    // Planning again with soon while the timer waits toward an idle look 2 s on pulls that look to
    // kPageWatchFast ahead.
    timer.plan(page_watch_pace(PageActivity::idle), {}, true);
    looks.waiter->advance(kPageWatchFast);
    ASSERT_TRUE(looks.wait_for(2)) << "the look stayed at the idle pace";
    std::lock_guard guard(looks.lock);
    EXPECT_EQ(looks.at[1], 2 * kPageWatchFast);
}

TEST(PageTimer, AStoppedTimerNoLongerLooks) {
    Looks looks;
    looks.until = 1000;
    looks.waiter->patient = true;
    PageTimer timer(looks.look(), looks.waiter);
    // Plans made after stop start no looks, even with ten fake seconds passing.
    timer.stop();
    timer.plan(page_watch_pace(PageActivity::idle), {}, true);
    looks.waiter->advance(10s);
    std::this_thread::sleep_for(20ms);
    std::lock_guard guard(looks.lock);
    EXPECT_TRUE(looks.at.empty());
}

}  // namespace
}  // namespace brisklet::shell
