#include "platform/bounded_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_workers.h"

namespace brisklet::platform {
namespace {

using Clock = BoundedWorkers::Clock;
using Admit = BoundedWorkers::Admit;
using namespace std::chrono_literals;

using testing::FakeWaiter;

// Real threads, each named as the pool's limits below say.
class Threads : public testing::FakeThreads {
public:
    Threads() { expected_name = "test-worker"; }
};

// Waits for a state the threads reach on their own; the verdicts never depend on how long.
template <class Predicate>
void wait_until_true(Predicate predicate) {
    while (!predicate()) std::this_thread::sleep_for(1ms);
}

// A job that waits until the test lets it go, saying when it has begun.
class Gate {
public:
    std::function<void()> job(std::function<void()> then = {}) {
        return [this, then = std::move(then)] {
            began.count_down();
            opened.wait();
            if (then) then();
        };
    }
    void open() { release.set_value(); }

    std::latch began{1};
    std::promise<void> release;
    std::shared_future<void> opened = release.get_future().share();
};

// One job let go, and the standby working in its place.
void expect_one_let_go_and_replaced(const BoundedWorkers& pool) {
    const auto counts = pool.counts();
    EXPECT_EQ(counts.let_go, 1u);
    EXPECT_EQ(counts.workers, 1u);
    EXPECT_EQ(counts.standby, 0u);
}

BoundedWorkers::Limits limits(std::size_t workers, std::size_t cap, Clock::duration stuck_after = Clock::duration::max()) {
    return BoundedWorkers::Limits{"test-worker", workers, cap, stuck_after};
}

TEST(BoundedWorkers, KeysHoldOneSlotEachAndWorkForAKeyInHandWaitsBehindIt) {
    Threads threads;
    auto waiter = std::make_shared<FakeWaiter>();
    waiter->patient = true;
    {
        BoundedWorkers pool(limits(2, 3), threads.starter(), waiter);
        Gate a, b;
        auto first = pool.submit("a", Admit::kRefuseWhenFull, a.job());
        ASSERT_TRUE(first);
        a.began.wait();
        std::atomic<bool> second_ran = false;
        auto second = pool.submit("a", Admit::kRefuseWhenFull, [&] { second_ran = true; });
        ASSERT_TRUE(second) << "a key in hand is never refused";
        auto other = pool.submit("b", Admit::kRefuseWhenFull, b.job());
        ASSERT_TRUE(other);
        b.began.wait();
        EXPECT_FALSE(second_ran.load()) << "work for a key waits behind the key's running job";

        // Both workers busy: a new key waits for one; once the keys held reach the cap, a new key
        // is refused at once, unless it must run anyway.
        auto waits = pool.submit("c", Admit::kRefuseWhenFull, [] {});
        ASSERT_TRUE(waits);
        EXPECT_FALSE(pool.submit("d", Admit::kRefuseWhenFull, [] {}));
        std::atomic<bool> always_ran = false;
        auto always = pool.submit("d", Admit::kAlways, [&] { always_ran = true; });
        ASSERT_TRUE(always);
        EXPECT_EQ(pool.counts().threads(), 2u) << "no thread beyond the budget of workers";
        EXPECT_EQ(pool.counts().queued, 3u);

        a.open();
        EXPECT_TRUE(second->wait_for(1s));
        EXPECT_TRUE(second_ran.load());
        EXPECT_TRUE(always->wait_for(1s));
        EXPECT_TRUE(waits->wait_for(1s));
        b.open();
        EXPECT_TRUE(other->wait_for(1s));
        EXPECT_TRUE(first->finished());
        EXPECT_EQ(threads.most_alive, 2u);

        // The value of a job waited for.
        EXPECT_EQ(pool.run_within<int>("d", Admit::kRefuseWhenFull, 1s, [] { return 42; }), 42);
    }
    threads.wait_alive(0);
}

std::atomic<int> g_thrown_reports{0};
std::string g_last_thrown;  // written by the reporter before the count, read after it

// Jobs that throw (an exception, something else, or from the hand-off) fail
// alone: each is reported, its waiter answered with a failure, and the same worker runs on.
TEST(BoundedWorkers, AJobThatThrowsFailsAloneAndTheWorkerGoesOn) {
    Threads threads;
    auto waiter = std::make_shared<FakeWaiter>();
    waiter->patient = true;
    g_thrown_reports = 0;
    set_thrown_job_reporter([](std::string_view what) {
        g_last_thrown = std::string(what);
        ++g_thrown_reports;
    });
    {
        BoundedWorkers pool(limits(1, 1), threads.starter(), waiter);
        auto thrown = pool.submit("a", Admit::kRefuseWhenFull, [] { throw std::runtime_error("the job's own failure"); });
        ASSERT_TRUE(thrown);
        EXPECT_FALSE(thrown->wait_for(1s)) << "a job that threw is no job that ran to its end";
        EXPECT_TRUE(thrown->threw());
        EXPECT_FALSE(thrown->finished());
        EXPECT_EQ(g_thrown_reports.load(), 1);
        EXPECT_EQ(g_last_thrown, "the job's own failure");

        EXPECT_EQ(pool.run_within<int>("a", Admit::kRefuseWhenFull, 1s, []() -> int { throw 3; }), std::nullopt);
        EXPECT_EQ(g_thrown_reports.load(), 2);
        EXPECT_EQ(g_last_thrown, "");

        std::atomic<bool> handed_off = false;
        auto then = pool.submit_then("b", Admit::kRefuseWhenFull, [&]() -> std::function<void()> {
            return [&] {
                handed_off = true;
                throw std::logic_error("from the hand-off");
            };
        });
        ASSERT_TRUE(then);
        EXPECT_TRUE(then->wait_for(1s)) << "the job itself ran to its end";
        wait_until_true([&] { return g_thrown_reports.load() == 3; });
        EXPECT_TRUE(handed_off.load());

        // The one worker is still there and takes the next job.
        EXPECT_EQ(pool.run_within<int>("a", Admit::kRefuseWhenFull, 1s, [] { return 42; }), 42);
        EXPECT_EQ(threads.most_alive, 1u);
        EXPECT_EQ(pool.counts().workers, 1u);
    }
    threads.wait_alive(0);
    set_thrown_job_reporter(nullptr);
}

TEST(BoundedWorkers, AStuckJobIsLetGoAndReplacedAndThreadsStayWithinTheCap) {
    Threads threads;
    auto waiter = std::make_shared<FakeWaiter>();
    std::vector<std::unique_ptr<Gate>> stuck;
    {
        BoundedWorkers pool(limits(2, 4), threads.starter(), waiter);
        // Four files of a stopped drive, each waited for past its deadline: the first two are let go
        // and replaced, the next two fill the cap.
        for (int i = 0; i < 4; ++i) {
            stuck.push_back(std::make_unique<Gate>());
            auto ticket = pool.submit("stuck" + std::to_string(i), Admit::kRefuseWhenFull, stuck.back()->job());
            ASSERT_TRUE(ticket) << i;
            stuck.back()->began.wait();
            EXPECT_FALSE(ticket->wait_for(100ms)) << i;
            const auto counts = pool.counts();
            EXPECT_EQ(counts.let_go, static_cast<std::size_t>(i + 1));
            EXPECT_LE(counts.threads(), 4u);
        }
        EXPECT_EQ(threads.most_alive, 4u);

        // Work for a stuck key waits behind it without taking a slot; a home file then still runs.
        auto behind = pool.submit("stuck0", Admit::kRefuseWhenFull, [] {});
        ASSERT_TRUE(behind);
        waiter->patient = true;
        // Every thread is let go and the cap is reached: a new key is refused at once.
        EXPECT_FALSE(pool.submit("home", Admit::kRefuseWhenFull, [] {}));
        EXPECT_EQ(threads.most_alive, 4u);

        // One stuck file comes back: its thread becomes a worker again and runs the home file.
        stuck[3]->open();
        wait_until_true([&] { return pool.counts().idle == 1; });
        auto home = pool.submit("home", Admit::kRefuseWhenFull, [] {});
        ASSERT_TRUE(home);
        EXPECT_TRUE(home->wait_for(1s));
        // The first stuck key comes back: what waited behind it runs.
        stuck[0]->open();
        EXPECT_TRUE(behind->wait_for(1s));
        EXPECT_LE(threads.most_alive, 4u);
        stuck[1]->open();
        stuck[2]->open();
    }
    threads.wait_alive(0);
    EXPECT_LE(threads.most_alive, 4u);
}

TEST(BoundedWorkers, WhileWorkWaitsTheFirstJobPastStuckAfterIsLetGoAndReplaced) {
    Threads threads;
    auto waiter = std::make_shared<FakeWaiter>();
    waiter->patient = true;
    Gate stuck, second, third;
    {
        BoundedWorkers pool(limits(1, 3, 500ms), threads.starter(), waiter);
        ASSERT_TRUE(pool.submit("close-of-a-stuck-file", Admit::kAlways, stuck.job()));
        stuck.began.wait();
        std::atomic<bool> home_ran = false;
        auto home = pool.submit("home", Admit::kRefuseWhenFull, [&] { home_ran = true; });
        ASSERT_TRUE(home) << "it waits for a worker";
        wait_until_true([&] { return pool.counts().standby == 1; });
        waiter->advance(499ms);
        EXPECT_FALSE(home->wait_for(0ms) || home_ran) << "not yet past stuck_after";
        // wait_for gave it up: ask again, then let the clock pass stuck_after.
        home = pool.submit("home", Admit::kRefuseWhenFull, [&] { home_ran = true; });
        ASSERT_TRUE(home);
        waiter->advance(1ms);
        EXPECT_TRUE(home->wait_for(1s)) << "the stuck job was let go and the standby took its place";
        expect_one_let_go_and_replaced(pool);

        // A job already past stuck_after is let go at the next submit.
        ASSERT_TRUE(pool.submit("second-stuck-file", Admit::kRefuseWhenFull, second.job()));
        second.began.wait();
        waiter->advance(500ms);
        auto other = pool.submit("other", Admit::kRefuseWhenFull, [] {});
        ASSERT_TRUE(other);
        EXPECT_TRUE(other->wait_for(1s));
        EXPECT_EQ(pool.counts().let_go, 2u);
        EXPECT_EQ(threads.most_alive, 3u);
        // The cap is reached: two let go, one worker holding a key.
        ASSERT_TRUE(pool.submit("third", Admit::kRefuseWhenFull, third.job()));
        third.began.wait();
        EXPECT_FALSE(pool.submit("fourth", Admit::kRefuseWhenFull, [] {}));

        stuck.open();
        second.open();
        third.open();
        // The let-go threads come back to a full budget and end.
        wait_until_true([&] { return pool.counts().let_go == 0; });
        threads.wait_alive(1);
    }
    threads.wait_alive(0);
    EXPECT_EQ(threads.most_alive, 3u);
}

// A waiter that cannot wait on its own thread gives a running job a deadline instead.
TEST(BoundedWorkers, AJobGivenUpAfterADeadlineIsLetGoOnceItPassesAndReplaced) {
    Threads threads;
    auto waiter = std::make_shared<FakeWaiter>();
    waiter->patient = true;
    Gate held, solo;
    {
        BoundedWorkers pool(limits(1, 2), threads.starter(), waiter);
        auto first = pool.submit("held", Admit::kAlways, held.job());
        ASSERT_TRUE(first);
        held.began.wait();
        std::atomic<bool> next_ran = false;
        auto next = pool.submit("next", Admit::kAlways, [&] { next_ran = true; });
        ASSERT_TRUE(next);
        EXPECT_EQ(pool.counts().standby, 0u) << "without a deadline the work waits for the running job";

        first->give_up_after(10s);
        wait_until_true([&] { return pool.counts().standby == 1; });
        first->give_up_after(20s);  // the earlier deadline stays
        waiter->advance(10s - 1ms);
        EXPECT_FALSE(next_ran.load());
        EXPECT_EQ(pool.counts().let_go, 0u);
        waiter->advance(1ms);
        EXPECT_TRUE(next->wait_for(1s)) << "the standby let the held job go and took its place";
        expect_one_let_go_and_replaced(pool);
        next->give_up_after(0s);  // it has run: nothing changes
        EXPECT_TRUE(next->finished());
        EXPECT_EQ(pool.counts().let_go, 1u);

        // The held job comes back to a full budget and its thread ends.
        held.open();
        wait_until_true([&] { return pool.counts().let_go == 0; });
        threads.wait_alive(1);

        // With nothing waiting, a job past its deadline is let go at the next submit.
        auto alone = pool.submit("solo", Admit::kAlways, solo.job());
        ASSERT_TRUE(alone);
        solo.began.wait();
        alone->give_up_after(5s);
        EXPECT_EQ(pool.counts().standby, 0u);
        waiter->advance(5s);
        EXPECT_EQ(pool.run_within<int>("other", Admit::kRefuseWhenFull, 1s, [] { return 3; }), 3);
        EXPECT_EQ(pool.counts().let_go, 1u);
        solo.open();
        EXPECT_TRUE(alone->wait_for(1s));
    }
    threads.wait_alive(0);
    EXPECT_EQ(threads.most_alive, 2u);
}

TEST(BoundedWorkers, AGivenUpJobThatIsStillQueuedNeverRuns) {
    Threads threads;
    auto waiter = std::make_shared<FakeWaiter>();
    Gate first;
    {
        BoundedWorkers pool(limits(1, 2), threads.starter(), waiter);
        ASSERT_TRUE(pool.submit("a", Admit::kAlways, first.job()));
        first.began.wait();
        std::atomic<bool> ran = false;
        auto queued = pool.submit("a", Admit::kAlways, [&] { ran = true; });
        ASSERT_TRUE(queued);
        EXPECT_FALSE(queued->wait_for(10ms));
        EXPECT_EQ(pool.counts().queued, 0u);
        waiter->patient = true;
        first.open();
        EXPECT_EQ(pool.run_within<bool>("a", Admit::kAlways, 1s, [] { return true; }), true);
        EXPECT_FALSE(ran.load());
        EXPECT_FALSE(queued->finished());
    }
    threads.wait_alive(0);
}

// Holds a callback that runs when the holder is destroyed: what a job's captured file does when
// its last reference goes.
struct OnDestroy {
    explicit OnDestroy(std::function<void()> then) : then(std::move(then)) {}
    OnDestroy(OnDestroy&& other) noexcept : then(std::exchange(other.then, nullptr)) {}
    ~OnDestroy() {
        if (then) then();
    }
    std::function<void()> then;
};

TEST(BoundedWorkers, AJobsCleanUpMaySubmitToTheSamePool) {
    Threads threads;
    auto waiter = std::make_shared<FakeWaiter>();
    waiter->patient = true;
    std::atomic<int> resubmitted = 0;
    std::atomic<int> cleaned = 0;
    Gate hold, last;
    {
        BoundedWorkers pool(limits(1, 1), threads.starter(), waiter);
        // Each job's captured state, when destroyed, submits a close of its own.
        auto with_cleanup = [&](std::function<void()> body) {
            auto held = std::make_shared<OnDestroy>([&] {
                ++cleaned;
                EXPECT_TRUE(pool.submit("close", Admit::kAlways, [&] { ++resubmitted; }));
            });
            return [held, body = std::move(body)] {
                if (body) body();
            };
        };

        // Run to its end on a worker.
        auto ran = pool.submit("a", Admit::kRefuseWhenFull, with_cleanup({}));
        ASSERT_TRUE(ran);
        EXPECT_TRUE(ran->wait_for(1s));
        EXPECT_TRUE(pool.run_within<bool>("close", Admit::kAlways, 1s, [] { return true; }));
        EXPECT_EQ(resubmitted.load(), 1);

        // Given up while queued: destroyed on the caller's thread by give_up.
        ASSERT_TRUE(pool.submit("b", Admit::kRefuseWhenFull, hold.job()));
        hold.began.wait();
        auto queued = pool.submit("b", Admit::kRefuseWhenFull, with_cleanup({}));
        ASSERT_TRUE(queued);
        queued->give_up();

        // Refused: destroyed before submit answers.
        EXPECT_FALSE(pool.submit("c", Admit::kRefuseWhenFull, with_cleanup({})));

        // Every close ran, in order behind its key.
        hold.open();
        EXPECT_TRUE(pool.run_within<bool>("close", Admit::kAlways, 1s, [] { return true; }));
        EXPECT_EQ(resubmitted.load(), 3);

        // Left queued when the pool ends: destroyed by the pool's thread as it ends, off the
        // owner's thread (the pool object is gone by then: nothing is submitted).
        ASSERT_TRUE(pool.submit("d", Admit::kRefuseWhenFull, last.job()));
        last.began.wait();
        auto held = std::make_shared<OnDestroy>([&, owner = std::this_thread::get_id()] {
            EXPECT_NE(std::this_thread::get_id(), owner);
            ++cleaned;
        });
        ASSERT_TRUE(pool.submit("d", Admit::kRefuseWhenFull, [held] {}));
        held.reset();
    }
    EXPECT_EQ(cleaned.load(), 3) << "the worker is still busy";
    last.open();
    threads.wait_alive(0);
    EXPECT_EQ(cleaned.load(), 4);
}

TEST(BoundedWorkers, WorkToRunAtOnceIsRefusedWhereOtherWorkWouldWait) {
    Threads threads;
    auto waiter = std::make_shared<FakeWaiter>();
    waiter->patient = true;
    std::atomic<int> cleaned = 0;
    const auto counted = [&] { return [held = std::make_shared<OnDestroy>([&] { ++cleaned; })] {}; };
    {
        BoundedWorkers pool(limits(2, 4), threads.starter(), waiter);
        Gate a, b;
        auto first = pool.submit("a", Admit::kRunAtOnce, a.job());
        ASSERT_TRUE(first);
        a.began.wait();
        // Its key in hand: refused, where kRefuseWhenFull would queue it behind.
        EXPECT_FALSE(pool.submit("a", Admit::kRunAtOnce, counted()));
        EXPECT_EQ(cleaned.load(), 1);
        ASSERT_TRUE(pool.submit("b", Admit::kRunAtOnce, b.job()));
        b.began.wait();
        // Both workers busy and no room for a third: refused, not queued, though the cap has room.
        EXPECT_FALSE(pool.submit("c", Admit::kRunAtOnce, counted()));
        EXPECT_EQ(cleaned.load(), 2);
        EXPECT_EQ(pool.counts().queued, 0u);
        auto waits = pool.submit("c", Admit::kRefuseWhenFull, [] {});
        ASSERT_TRUE(waits);

        b.open();
        EXPECT_TRUE(waits->wait_for(1s));
        // A worker idle again takes it at once, with no new thread.
        auto idle = pool.submit("d", Admit::kRunAtOnce, [] {});
        ASSERT_TRUE(idle);
        EXPECT_TRUE(idle->wait_for(1s));
        EXPECT_EQ(threads.started, 2u);

        a.open();
        EXPECT_TRUE(first->wait_for(1s));
    }
    threads.wait_alive(0);
    {
        // The thread started for it fails while another worker is busy: refused and destroyed at
        // once, where kRefuseWhenFull leaves it queued for the busy worker.
        BoundedWorkers pool(limits(2, 2), threads.starter(), waiter);
        Gate a;
        auto first = pool.submit("a", Admit::kRunAtOnce, a.job());
        ASSERT_TRUE(first);
        a.began.wait();
        threads.refuse = true;
        EXPECT_FALSE(pool.submit("b", Admit::kRunAtOnce, counted()));
        EXPECT_EQ(cleaned.load(), 3);
        EXPECT_EQ(pool.counts().queued, 0u);
        auto queued = pool.submit("b", Admit::kRefuseWhenFull, [] {});
        ASSERT_TRUE(queued);
        EXPECT_EQ(pool.counts().queued, 1u);
        threads.refuse = false;
        a.open();
        EXPECT_TRUE(queued->wait_for(1s));
    }
    threads.wait_alive(0);
}

TEST(BoundedWorkers, WorkThatNoThreadCanTakeIsRefusedAndDestroyedOutsideTheLock) {
    Threads threads;
    threads.refuse = true;
    auto waiter = std::make_shared<FakeWaiter>();
    std::atomic<int> cleaned = 0;
    {
        BoundedWorkers pool(limits(2, 2), threads.starter(), waiter);
        // The job alone holds what it captured, so that it goes inside submit.
        EXPECT_FALSE(pool.submit("a", Admit::kAlways, [held = std::make_shared<OnDestroy>([&] {
                                                          ++cleaned;
                                                          EXPECT_FALSE(pool.submit("again", Admit::kAlways, [] {}));
                                                      })] {}));
        EXPECT_EQ(cleaned.load(), 1);
        EXPECT_EQ(pool.counts().threads(), 0u);
        EXPECT_EQ(pool.counts().queued, 0u);

        // Threads can be started again: the pool works.
        threads.refuse = false;
        waiter->patient = true;
        EXPECT_EQ(pool.run_within<int>("a", Admit::kRefuseWhenFull, 1s, [] { return 7; }), 7);
    }
    threads.wait_alive(0);
}

}  // namespace
}  // namespace brisklet::platform
