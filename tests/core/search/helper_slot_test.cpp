/*
 * Tests HelperSlot, which keeps one index helper process, sends each statement to it as a base64
 * line and reads back a reply ended by a 0x01 byte. Fakes supply the slot's dependencies: FakeSlot
 * moves the clock by hand and only counts reapers, while ScriptedChild, QueuedChild, HangingChild
 * and LoggedChild stand in for the child process. The tests cover reuse, one silent retry after a
 * broken reply, no retry after a start failure or a missed deadline, the idle reaper, cancellation
 * that drops late replies, and ending helpers off the slot's lock. The HelperProcess tests run the
 * real fake helper, steered by environment variables, to check descriptors, pipes and helpers held
 * in the kernel.
 */
#include "core/search/helper_slot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>

#include "core/search/index_statement.h"
#include "tests/support/fake_workers.h"
#include "tests/support/private_mounts.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

using namespace brisklet;
using namespace brisklet::search;
using brisklet::testing::ScopedEnv;
using brisklet::testing::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// A slot whose clock the test moves and whose reaper threads are only counted.
struct FakeSlot {
    // The slot's clock, moved only by the test or by the fake children; deps.now returns it.
    Clock::time_point now{};
    int starts = 0;
    // Counts start_reaper calls; no reaper thread runs, so the test drives reap_tick itself.
    int reapers = 0;
    std::function<platform::HelperStart()> start;
    std::shared_ptr<HelperSlot> slot;

    // deps capture `this`, so a FakeSlot must not be copied or moved once built, or the slot would
    // call back into the old object.
    explicit FakeSlot(std::function<platform::HelperStart()> starter) : start(std::move(starter)) {
        HelperSlotDeps deps;
        deps.start = [this] {
            ++starts;
            return start();
        };
        deps.now = [this] { return now; };
        deps.start_reaper = [this](std::string, std::function<void()>) -> SysResult<platform::WorkerThread> {
            ++reapers;
            // An empty WorkerThread: nothing runs the reaper function.
            return platform::WorkerThread();
        };
        // Sleeps return at once, so no test waits on them.
        deps.sleep = [](std::chrono::seconds) {};
        slot = std::make_shared<HelperSlot>(std::move(deps));
    }
};

// A child that answers from a script of replies; an empty optional is a read failure.
class ScriptedChild final : public platform::IndexHelperChild {
public:
    // replies is shared by every child the starter makes, so each new child reads on where the
    // last one stopped. Each read pops one entry, so the script must hold one entry per read,
    // since front on an empty deque is undefined.
    explicit ScriptedChild(std::deque<std::optional<std::string>>* replies, int* kills = nullptr)
        : replies_(replies), kills_(kills) {}
    std::optional<std::string> send_line(std::string_view line, std::chrono::milliseconds) override {
        sent.emplace_back(line);
        // No send error: every line is taken.
        return std::nullopt;
    }
    platform::HelperReply read_reply(std::chrono::milliseconds) override {
        platform::HelperReply reply;
        auto next = replies_->front();
        replies_->pop_front();
        if (!next) {
            reply.error = "output ended";
            return reply;
        }
        reply.ok = true;
        // The 0x01 byte ends a reply, as the fake helper writes it.
        reply.bytes = *next + '\x01';
        return reply;
    }
    void kill() override {
        if (kills_) ++*kills_;
    }
    int pid() const override { return 1; }

    std::vector<std::string> sent;

private:
    std::deque<std::optional<std::string>>* replies_;
    int* kills_;
};

// A child that owes one reply per line it was sent, "reply to <line>", and gives them in order
// unless silent; a read with nothing to give moves the slot's clock on by its wait.
class QueuedChild final : public platform::IndexHelperChild {
public:
    QueuedChild(Clock::time_point* clock, int* kills) : clock_(clock), kills_(kills) {}
    std::optional<std::string> send_line(std::string_view line, std::chrono::milliseconds) override {
        owed.push_back("reply to " + std::string(line));
        return std::nullopt;
    }
    platform::HelperReply read_reply(std::chrono::milliseconds wait) override {
        platform::HelperReply reply;
        // A timed-out read moves the clock on by exactly its wait, so a slot that waits out its
        // deadline leaves the clock advanced by that deadline.
        if (silent || owed.empty()) {
            *clock_ += wait;
            if (on_wait) on_wait();
            reply.timed_out = true;
            return reply;
        }
        reply.ok = true;
        // Replies come out in the order the lines were sent, so a reply owed to an abandoned
        // statement is read before the next statement's reply.
        reply.bytes = owed.front() + '\x01';
        owed.pop_front();
        return reply;
    }
    void kill() override { ++*kills_; }
    int pid() const override { return 1; }

    bool silent = false;
    std::function<void()> on_wait;
    std::deque<std::string> owed;

private:
    Clock::time_point* clock_;
    int* kills_;
};

// A real helper process whose reads, while `counting` is set, move the slot's clock on by the
// time they waited; otherwise the clock stands still and only the helper's reply ends the wait.
class ClockedChild final : public platform::IndexHelperChild {
public:
    ClockedChild(std::unique_ptr<platform::IndexHelperChild> child, Clock::time_point* clock, const bool* counting)
        : child_(std::move(child)), clock_(clock), counting_(counting) {}
    std::optional<std::string> send_line(std::string_view line, std::chrono::milliseconds wait) override {
        return child_->send_line(line, wait);
    }
    platform::HelperReply read_reply(std::chrono::milliseconds wait) override {
        platform::HelperReply reply = child_->read_reply(wait);
        // Only timed-out reads made while counting move the clock, so the slot's deadline can run
        // out only while the index is silent.
        if (reply.timed_out && *counting_) *clock_ += wait;
        return reply;
    }
    void kill() override { child_->kill(); }
    int pid() const override { return child_->pid(); }

private:
    std::unique_ptr<platform::IndexHelperChild> child_;
    Clock::time_point* clock_;
    const bool* counting_;
};

platform::HelperStart fake_helper(const std::vector<std::string>& urls, const TempDir& dir,
                                  std::optional<int> die_after = std::nullopt) {
    // The immediately called lambda builds the file text, one URL per line, in the form the fake
    // helper reads from FAKE_INDEX.
    std::ofstream(dir / "index") << [&] {
        std::string text;
        for (const auto& u : urls) text += u + "\n";
        return text;
    }();
    // The variables only need to hold while the child starts, since its environment is fixed then;
    // they are restored when this function returns.
    ScopedEnv index("FAKE_INDEX", (dir / "index").string());
    std::optional<ScopedEnv> die;
    if (die_after) die.emplace("FAKE_INDEX_DIE_AFTER_ROWS", std::to_string(*die_after));
    return platform::start_index_helper(FAKE_INDEX_HELPER, {});
}

}  // namespace

TEST(HelperSlot, ReusesOneHelperAndRetriesOnceWithANewOne) {
    // The replies in order: a; a failure, then b from a new helper; two failures, so the third
    // exchange's retry fails too.
    std::deque<std::optional<std::string>> replies{std::string("file:///a"), std::nullopt, std::string("file:///b"),
                                                   std::nullopt, std::nullopt};
    std::vector<ScriptedChild*> children;
    int kills = 0;
    FakeSlot fake([&] {
        auto child = std::make_unique<ScriptedChild>(&replies, &kills);
        children.push_back(child.get());
        return platform::HelperStart{std::move(child), ""};
    });
    fake.slot->warm();
    fake.slot->warm();
    EXPECT_EQ(fake.starts, 1) << "no second helper while one runs";

    auto first = fake.slot->exchange("SELECT 1");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, "file:///a");
    EXPECT_EQ(children[0]->sent, (std::vector<std::string>{"U0VMRUNUIDE="})) << "one base64 line per statement";
    EXPECT_EQ(kills, 0);

    auto second = fake.slot->exchange("SELECT 2");
    ASSERT_TRUE(second.ok()) << "a failed read is retried once, silently, with a new helper";
    EXPECT_EQ(*second, "file:///b");
    EXPECT_EQ(fake.starts, 2);
    EXPECT_EQ(kills, 1) << "the broken helper was ended";

    // This exchange reads the fourth entry and fails, starts a third helper, reads the fifth and
    // fails again; the error carries that read's detail and no helper is kept.
    auto third = fake.slot->exchange("SELECT 3");
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error().key(), "error.search.failed");
    EXPECT_EQ(*third.error().param("detail"), "output ended");
    EXPECT_FALSE(fake.slot->has_helper());
}

TEST(HelperSlot, AStartFailureIsNotRetried) {
    // A helper that can't start gives no child and a detail, which becomes the error's detail.
    FakeSlot fake([] { return platform::HelperStart{nullptr, "No such file or directory (os error 2)"}; });
    auto reply = fake.slot->exchange("SELECT 1");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(*reply.error().param("detail"), "No such file or directory (os error 2)");
    EXPECT_EQ(fake.starts, 1);
}

TEST(HelperSlot, ReaperEndsTheHelperOnlyAfterMoreThanFiveIdleMinutes) {
    std::deque<std::optional<std::string>> replies{std::string(""), std::string("")};
    int kills = 0;
    FakeSlot fake([&] { return platform::HelperStart{std::make_unique<ScriptedChild>(&replies, &kills), ""}; });
    ASSERT_TRUE(fake.slot->exchange("SELECT 1").ok());
    EXPECT_EQ(fake.reapers, 1) << "one reaper per started helper";
    // At 200 s the second exchange moves the helper's last use to 200 s.
    fake.now += std::chrono::seconds(200);
    ASSERT_TRUE(fake.slot->exchange("SELECT 2").ok()) << "a query renews the last use";
    fake.now += std::chrono::seconds(300);
    // reap_tick returns whether the reaper should go on; at 500 s the last use, at 200 s, is 300 s
    // back.
    EXPECT_TRUE(fake.slot->reap_tick()) << "exactly 300.000 s still counts as in use";
    EXPECT_EQ(kills, 0);
    fake.now += std::chrono::milliseconds(1);
    EXPECT_FALSE(fake.slot->reap_tick());
    EXPECT_EQ(kills, 1);
    EXPECT_FALSE(fake.slot->has_helper());
    EXPECT_FALSE(fake.slot->reap_tick()) << "an empty slot ends the reaper";
}

TEST(HelperSlot, AHelperThatMissesTheDeadlineIsEndedAndTheNextExchangeStartsAnother) {
    int kills = 0;
    std::vector<QueuedChild*> children;
    // `slot` is set just after construction; the starter runs only on a start, and by then the
    // pointer holds the FakeSlot.
    FakeSlot* slot = nullptr;
    FakeSlot fake([&] {
        auto child = std::make_unique<QueuedChild>(&slot->now, &kills);
        // Only the first child is silent; every later one answers.
        child->silent = children.empty();
        children.push_back(child.get());
        return platform::HelperStart{std::move(child), ""};
    });
    slot = &fake;
    const auto began = fake.now;
    auto stuck = fake.slot->exchange("SELECT 1");
    ASSERT_FALSE(stuck.ok());
    EXPECT_EQ(stuck.error(), Message("error.search.index_not_answering"));
    // The silent child's timed-out reads add their waits to the clock, so this difference is the
    // total time the slot waited.
    EXPECT_EQ(fake.now - began, kReplyDeadline) << "it waits the deadline out, no longer";
    EXPECT_EQ(kills, 1) << "a single attempt: no retry doubles the wait";
    EXPECT_FALSE(fake.slot->has_helper());

    auto next = fake.slot->exchange("SELECT 2");
    ASSERT_TRUE(next.ok());
    // The reply names only the line sent for the second statement, so the failed first statement
    // is not sent again.
    EXPECT_EQ(*next, "reply to U0VMRUNUIDI=");
    EXPECT_EQ(fake.starts, 2);
}

TEST(HelperSlot, ACancelledExchangeEndsAtOnceAndTheNextDropsItsLateReply) {
    int kills = 0;
    QueuedChild* child = nullptr;
    FakeSlot* slot = nullptr;
    FakeSlot fake([&] {
        auto made = std::make_unique<QueuedChild>(&slot->now, &kills);
        child = made.get();
        return platform::HelperStart{std::move(made), ""};
    });
    slot = &fake;
    std::atomic<bool> cancel{false};
    int waits = 0;
    // warm starts the helper first, so `child` is set before it is made silent.
    fake.slot->warm();
    child->silent = true;
    // Each timed-out read calls on_wait; the third one sets the flag, and the slot sees it before
    // it waits again.
    child->on_wait = [&] { cancel = ++waits == 3; };
    auto cancelled = fake.slot->exchange("SELECT 1", &cancel);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(waits, 3) << "the flag is read between waits";
    EXPECT_EQ(kills, 0) << "a helper that is only slow is kept";

    child->silent = false;
    // The child now owes two replies, for the first line and the second; the exchange must skip
    // the first.
    auto next = fake.slot->exchange("SELECT 2");
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(*next, "reply to U0VMRUNUIDI=") << "not the first statement's late reply";
    EXPECT_TRUE(child->owed.empty());
    // Still the one helper that warm started.
    EXPECT_EQ(fake.starts, 1);
}

// Restarts share the slot's one reaper, which ends with the slot's helper; the next start starts
// it again.
TEST(HelperSlot, OneReaperWhateverTheRestarts) {
    // Each exchange fails once, then succeeds on a new helper: 3 starts for 2 exchanges, and c is
    // left for the helper started after the reaping.
    std::deque<std::optional<std::string>> replies{std::nullopt, std::string("a"), std::nullopt, std::string("b"),
                                                   std::string("c")};
    int kills = 0;
    FakeSlot fake([&] { return platform::HelperStart{std::make_unique<ScriptedChild>(&replies, &kills), ""}; });
    ASSERT_TRUE(fake.slot->exchange("SELECT 1").ok());
    ASSERT_TRUE(fake.slot->exchange("SELECT 2").ok());
    EXPECT_EQ(fake.starts, 3);
    EXPECT_EQ(fake.reapers, 1);
    // The clock hasn't moved, so the helper is still in use.
    EXPECT_TRUE(fake.slot->reap_tick());

    fake.now += kHelperIdleLimit + std::chrono::seconds(1);
    EXPECT_FALSE(fake.slot->reap_tick()) << "the reaper ends with the slot's helper";
    ASSERT_TRUE(fake.slot->exchange("SELECT 3").ok());
    EXPECT_EQ(fake.reapers, 2) << "a start after the reaper ended starts another";
}

namespace {

// A child whose kill waits until released, as one that hangs in the kernel does.
class HangingChild final : public platform::IndexHelperChild {
public:
    // Shared with the test: kill blocks until released, then counts the kill and wakes the test,
    // which waits for killed == 1.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool released = false;
        int killed = 0;
    };
    explicit HangingChild(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    std::optional<std::string> send_line(std::string_view, std::chrono::milliseconds) override { return "gone"; }
    platform::HelperReply read_reply(std::chrono::milliseconds) override { return {}; }
    void kill() override {
        std::unique_lock guard(gate_->lock);
        gate_->changed.wait(guard, [&] { return gate_->released; });
        ++gate_->killed;
        gate_->changed.notify_all();
    }
    int pid() const override { return 1; }

private:
    std::shared_ptr<Gate> gate_;
};

}  // namespace

// A helper is ended with the slot's lock released, and the program's own ending never holds its
// caller: a helper whose reaping hangs leaves every exchange and check answering.
TEST(HelperSlot, EndingAHelperHoldsNeitherTheSlotNorItsCaller) {
    // `slot` is filled after deps are built; end_child reads it only once an exchange runs.
    std::shared_ptr<HelperSlot> slot;
    bool slot_free = false;
    HelperSlotDeps deps;
    deps.now = [] { return Clock::time_point{}; };
    deps.start_reaper = [](std::string, std::function<void()>) -> SysResult<platform::WorkerThread> {
        return platform::WorkerThread();
    };
    deps.sleep = [](std::chrono::seconds) {};
    int kills = 0;
    // Both reads fail, so the exchange ends two helpers, one before its retry and one after.
    std::deque<std::optional<std::string>> replies{std::nullopt, std::nullopt};
    int made = 0;
    deps.start = [&] {
        ++made;
        return platform::HelperStart{std::make_unique<ScriptedChild>(&replies, &kills), ""};
    };
    deps.end_child = [&](std::unique_ptr<platform::IndexHelperChild> child) {
        // Another thread asks the slot: it answers only when the lock is free.
        auto asked = std::async(std::launch::async, [&] { return slot->has_helper(); });
        // If end_child ran with the slot's lock held, has_helper could not answer and the wait
        // would give up after 30 s.
        slot_free = asked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        child->kill();
    };
    slot = std::make_shared<HelperSlot>(std::move(deps));
    EXPECT_FALSE(slot->exchange("SELECT 1").ok());
    EXPECT_EQ(made, 2);
    // Both helpers went through end_child, which killed each one.
    EXPECT_EQ(kills, 2);
    EXPECT_TRUE(slot_free);

    auto gate = std::make_shared<HangingChild::Gate>();
    // The system end_child returns while kill is still blocked on the gate, which the next lines
    // confirm with killed still at 0.
    const auto end_child = system_helper_slot_deps().end_child;
    end_child(std::make_unique<HangingChild>(gate));  // returns while the kill hangs
    {
        std::lock_guard guard(gate->lock);
        EXPECT_EQ(gate->killed, 0);
        gate->released = true;
        gate->changed.notify_all();
    }
    std::unique_lock guard(gate->lock);
    // Waits for the kill that end_child left running to finish once the gate is released.
    gate->changed.wait(guard, [&] { return gate->killed == 1; });
}

namespace {

// What the reapers did to a row of helpers, in order; a helper that "hangs" is reaped only once
// the test lets it, whatever its wait, as one held in the kernel past the reaping's bound.
struct ReapLog {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    // Once set, the hanging reaps go on; it is set under the lock and notified so that blocked
    // reaps wake.
    bool released = false;

    void add(std::string event) {
        std::lock_guard guard(lock);
        events.push_back(std::move(event));
        changed.notify_all();
    }
    bool has(const std::string& event) {
        std::lock_guard guard(lock);
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // Bounded at 60 s so a broken run fails instead of hanging; returns whether the event arrived.
    bool wait_for_event(const std::string& event) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(60),
                                [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    void release() {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }
};

class LoggedChild final : public platform::IndexHelperChild {
public:
    LoggedChild(std::shared_ptr<ReapLog> log, int pid, bool hangs) : log_(std::move(log)), pid_(pid), hangs_(hangs) {}
    std::optional<std::string> send_line(std::string_view, std::chrono::milliseconds) override { return "gone"; }
    platform::HelperReply read_reply(std::chrono::milliseconds) override { return {}; }
    // kill reaps with no bound, so it hangs just as reap does when the child hangs.
    void kill() override { (void)reap(std::chrono::milliseconds::max()); }
    // Logs the kill at once, so the test can check that it happened on the caller before the
    // reaping was queued.
    void send_kill() override { log_->add("kill " + std::to_string(pid_)); }
    // A hanging child blocks until release, whatever wait it is given.
    bool reap(std::chrono::milliseconds) override {
        if (hangs_) {
            std::unique_lock guard(log_->lock);
            log_->changed.wait(guard, [&] { return log_->released; });
        }
        log_->add("reap " + std::to_string(pid_));
        return true;
    }
    int pid() const override { return pid_; }

private:
    std::shared_ptr<ReapLog> log_;
    int pid_;
    bool hangs_;
};

}  // namespace

// Each helper is killed before its reaping is queued, and reaped under a key of its own: helpers
// whose reaping hangs, more of them than the reapers' workers, hold no later helper back from
// its kill or its reaping.
TEST(HelperReaping, AReapingThatHangsHoldsNoLaterHelperBack) {
    brisklet::testing::FakeThreads threads;
    auto waiter = std::make_shared<brisklet::testing::FakeWaiter>();
    auto log = std::make_shared<ReapLog>();
    {
        platform::BoundedWorkers reapers(helper_reaper_limits(), threads.starter(), waiter);
        // One more hanging helper than there are workers, so every worker could be held.
        const int hanging = static_cast<int>(helper_reaper_limits().workers) + 1;
        for (int pid = 100; pid < 100 + hanging; ++pid) {
            end_helper(reapers, std::make_unique<LoggedChild>(log, pid, true));
            EXPECT_TRUE(log->has("kill " + std::to_string(pid))) << "killed on the caller";
        }
        for (int pid = 200; pid < 203; ++pid) {
            end_helper(reapers, std::make_unique<LoggedChild>(log, pid, false));
            EXPECT_TRUE(log->has("kill " + std::to_string(pid))) << "killed on the caller";
            // Each later helper must be reaped while all the hanging ones still block.
            EXPECT_TRUE(log->wait_for_event("reap " + std::to_string(pid))) << pid << " reaped beside the hung ones";
        }
        // However many reapings hang, the thread count stays within the cap.
        EXPECT_LE(reapers.counts().threads(), helper_reaper_limits().cap);
        log->release();
        // After release every hanging reap completes before the pool leaves the block.
        for (int pid = 100; pid < 100 + hanging; ++pid) EXPECT_TRUE(log->wait_for_event("reap " + std::to_string(pid)));
    }
}

TEST(HelperProcess, AHelperThatStopsAnsweringIsKilledAndANewOneAnswersOnceTheIndexDoes) {
    TempDir dir;
    // While this file exists the real helper reads each request and never answers.
    std::ofstream(dir / "silent") << "x";
    ScopedEnv silent("FAKE_INDEX_SILENT_WHILE", (dir / "silent").string());
    int starts = 0;
    Clock::time_point now{};
    // The clock moves on timed-out reads only while this is true.
    bool silent_index = true;
    HelperSlotDeps deps = system_helper_slot_deps();
    deps.start = [&] {
        ++starts;
        platform::HelperStart started = fake_helper({"file:///srv/quokka.txt", "file:///srv/other.txt"}, dir);
        // A failed start has no child to wrap.
        if (started.child) started.child = std::make_unique<ClockedChild>(std::move(started.child), &now, &silent_index);
        return started;
    };
    deps.now = [&] { return now; };
    deps.start_reaper = [](std::string, std::function<void()>) -> SysResult<platform::WorkerThread> {
        return platform::WorkerThread();
    };
    // A 300 ms deadline keeps the stuck exchange short.
    deps.reply_deadline = std::chrono::milliseconds(300);
    const auto slot = std::make_shared<HelperSlot>(std::move(deps));
    slot->warm();
    // warm starts the helper, so its pid is known before the exchange that ends it.
    const int stuck_pid = slot->helper_pid();
    ASSERT_GT(stuck_pid, 0);

    const auto statement = index_statement("quokka", false, std::nullopt);
    auto stuck = slot->exchange(*statement);
    ASSERT_FALSE(stuck.ok());
    EXPECT_EQ(stuck.error().key(), "error.search.index_not_answering");
    EXPECT_FALSE(slot->has_helper());
    // Reaped off the caller: waited for as a condition.
    for (int tries = 0; ::kill(stuck_pid, 0) == 0 && tries < 6000; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // kill with signal 0 only tests that the pid still exists; the loop above allows up to 6000
    // tries of 10 ms, 60 s, for the reaper.
    EXPECT_NE(::kill(stuck_pid, 0), 0) << "the silent helper was ended and reaped";

    // From here the slot's clock stands still: the reply decides, however slowly the new helper starts.
    std::filesystem::remove(dir / "silent");
    silent_index = false;
    // The silent file is gone, so the new helper answers; only quokka.txt holds the term.
    auto found = slot->exchange(*statement);
    ASSERT_TRUE(found.ok()) << found.error().debug();
    EXPECT_EQ(reply_paths(*found), (std::vector<std::string>{"/srv/quokka.txt"}));
    // One helper for the stuck exchange and one for this one.
    EXPECT_EQ(starts, 2);
}

// Real helpers held in the kernel by a read on a drive whose file system stopped (its ntfs-3g
// daemon stopped), one after the other: each exchange ends by its deadline, and each helper is
// killed and reaped while the drive is still stopped, leaving no process, zombie or not.
TEST(HelperProcess, HelpersHeldInTheKernelByAStoppedDriveAreKilledAndReaped) {
    // Outside a private mount namespace the test reruns itself inside one and reports that run's
    // result; it is skipped when such namespaces or the ntfs-3g tools are not available.
    if (!brisklet::testing::in_private_mounts()) {
        if (const std::string why = brisklet::testing::private_mounts_unavailable(); !why.empty()) GTEST_SKIP() << why;
        if (std::system("command -v ntfs-3g mkntfs >/dev/null") != 0) GTEST_SKIP() << "ntfs-3g is not installed";
        EXPECT_EQ(brisklet::testing::rerun_in_private_mounts(), 0) << "the test failed in its mount namespace";
        return;
    }
    TempDir dir;
    const std::filesystem::path image = dir / "stuck.img";
    const std::filesystem::path drive = dir / "mnt";
    std::filesystem::create_directory(drive);
    // An 8 MiB image formatted as NTFS, mounted below by a daemon kept in the foreground so that
    // its pid is the one to stop.
    ASSERT_EQ(std::system(("truncate -s 8M '" + image.native() + "' && mkntfs -q -F -f '" + image.native() +
                           "' >/dev/null 2>&1").c_str()),
              0);
    const pid_t daemon = fork();
    if (daemon == 0) {
        // The daemon's output goes to /dev/null so it doesn't mix with the test's output.
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        execlp("ntfs-3g", "ntfs-3g", "-o", "no_detach", image.c_str(), drive.c_str(), (char*)nullptr);
        // _exit, not exit, so the forked child runs none of the test process's exit handlers.
        _exit(127);
    }
    ASSERT_GT(daemon, 0);
    const auto mounted = [&] { return std::system(("mountpoint -q '" + drive.native() + "'").c_str()) == 0; };
    // Waits up to 2400 tries of 50 ms, 120 s, for the mount to appear.
    for (int tries = 0; !mounted() && tries < 2400; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(mounted());
    // The file is written while the daemon still runs; after SIGSTOP, a read of it blocks in the
    // kernel.
    std::ofstream(drive / "file") << "x";
    ScopedEnv read("FAKE_INDEX_READ", (drive / "file").string());
    ::kill(daemon, SIGSTOP);

    HelperSlotDeps deps = system_helper_slot_deps();
    // Each start is a real helper that reads the stopped drive before it answers.
    deps.start = [&] { return fake_helper({"file:///srv/quokka.txt"}, dir); };
    deps.start_reaper = [](std::string, std::function<void()>) -> SysResult<platform::WorkerThread> {
        return platform::WorkerThread();
    };
    deps.reply_deadline = std::chrono::milliseconds(300);
    const auto slot = std::make_shared<HelperSlot>(std::move(deps));
    const auto statement = index_statement("quokka", false, std::nullopt);
    std::vector<int> ended;
    // Two rounds: each warm starts a fresh helper, since the last exchange left none, and each
    // helper stays held in the kernel past the deadline.
    for (int round = 0; round < 2; ++round) {
        slot->warm();
        ended.push_back(slot->helper_pid());
        ASSERT_GT(ended.back(), 0);
        auto stuck = slot->exchange(*statement);
        ASSERT_FALSE(stuck.ok());
        EXPECT_EQ(stuck.error().key(), "error.search.index_not_answering");
        EXPECT_FALSE(slot->has_helper());
    }
    // Reaped off the caller: waited for as a condition; the minute only keeps a broken build from hanging.
    const auto gone = [&] {
        return std::all_of(ended.begin(), ended.end(), [](int pid) { return ::kill(pid, 0) != 0; });
    };
    for (int tries = 0; !gone() && tries < 6000; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const int pid : ended) EXPECT_NE(::kill(pid, 0), 0) << pid << " was killed and reaped";
    // In /proc/<pid>/stat the state follows the command name in parentheses; T means stopped, so
    // the drive stayed stopped while the helpers were reaped.
    std::ifstream stat("/proc/" + std::to_string(daemon) + "/stat");
    const std::string state((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    EXPECT_NE(state.find(") T "), std::string::npos) << "the drive was stopped throughout: " << state;

    ::kill(daemon, SIGCONT);
    ::umount2(drive.c_str(), MNT_DETACH);
    ::waitpid(daemon, nullptr, 0);
}

TEST(HelperProcess, AnswersThroughARealChildThatInheritsOnlyItsStandardStreams) {
    TempDir dir;
    // A descriptor this process leaves inheritable must still not reach the helper.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    FakeSlot fake([&] {
        // Names are matched against the last URL component with ASCII case ignored: two of the
        // URLs hold menu, and other does not.
        return fake_helper({"file:///srv/Caf%C3%A9%20menu.pdf", "file:///srv/menu.txt", "file:///srv/other"}, dir);
    });
    const auto statement = index_statement("MENU", false, std::nullopt);
    auto reply = fake.slot->exchange(*statement);
    ASSERT_TRUE(reply.ok()) << reply.error().debug();
    EXPECT_EQ(reply_paths(*reply), (std::vector<std::string>{"/srv/Caf\u00e9 menu.pdf", "/srv/menu.txt"}));

    // The helper is kept after a successful exchange, so its /proc/<pid>/fd shows what it
    // inherited.
    const int pid = fake.slot->helper_pid();
    ASSERT_GT(pid, 0);
    std::vector<std::string> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        fds.push_back(entry.path().filename().string());
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    ::close(leaked);
}

TEST(HelperProcess, AChildDyingMidReplyIsRetriedOnceThenReported) {
    TempDir dir;
    // The fake helper removes this file the first time it dies, so only the first helper dies.
    std::ofstream(dir / "die-once") << "x";
    {
        ScopedEnv once("FAKE_INDEX_DIE_ONCE", (dir / "die-once").string());
        // Each helper that dies does so after writing 1 of the 2 matching rows, without the end
        // byte.
        FakeSlot dies_once([&] { return fake_helper({"file:///a/x1", "file:///a/x2"}, dir, 1); });
        auto reply = dies_once.slot->exchange(*index_statement("x", false, std::nullopt));
        ASSERT_TRUE(reply.ok()) << "one silent retry with a new helper";
        EXPECT_EQ(reply_paths(*reply), (std::vector<std::string>{"/a/x1", "/a/x2"}));
        // The second helper finds the file gone and answers in full.
        EXPECT_EQ(dies_once.starts, 2);
    }
    // With FAKE_INDEX_DIE_ONCE unset again, every helper dies, so the retry fails too and the
    // error comes after 2 starts.
    FakeSlot dies([&] { return fake_helper({"file:///a/x1", "file:///a/x2"}, dir, 1); });
    auto failed = dies.slot->exchange(*index_statement("x", false, std::nullopt));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().key(), "error.search.failed");
    EXPECT_EQ(dies.starts, 2);
}

TEST(HelperProcess, WritingToAGoneHelperFailsWithoutASignal) {
    TempDir dir;
    // Each helper exits before reading anything.
    ScopedEnv exit_at_once("FAKE_INDEX_EXIT_AT_ONCE", "1");
    FakeSlot gone([&] {
        auto started = fake_helper({}, dir);
        // Until it has ended, without reaping it, so that the request meets a closed channel.
        siginfo_t ended{};
        // WNOWAIT leaves the exited child unreaped, so its pid stays taken while the slot writes
        // to it.
        if (started.child) ::waitid(P_PID, static_cast<id_t>(started.child->pid()), &ended, WEXITED | WNOWAIT);
        return started;
    });
    auto failed = gone.slot->exchange(*index_statement("x", false, std::nullopt));
    ASSERT_FALSE(failed.ok()) << "the test process is still alive: no SIGPIPE";
    // The write's failure reaches the error's detail together with its OS error number.
    EXPECT_NE(failed.error().param("detail")->find("(os error 32)"), std::string::npos) << failed.error().debug();
    // The failed write is retried once with a new helper, which is gone as well.
    EXPECT_EQ(gone.starts, 2);
}
