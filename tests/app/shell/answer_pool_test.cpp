// The answer pool and the piece stream on a real main context: a bounded number of threads, 503
// beyond them, one slot per file, a stuck read let go and replaced, deliveries on the loop only,
// and a deadline that ends a stuck read.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "app/shell/answer_pool.h"
#include "app/shell/piece_stream.h"

using namespace brisklet::shell;
using brisklet::platform::BoundedWorkers;
using brisklet::platform::system_thread_starter;
using namespace std::chrono_literals;

namespace {

// Work that stays in until opened, as a read of a stopped drive does. Copies share one gate, so
// that work still held when a test ends touches nothing gone.
class Gate {
public:
    void wait() const {
        std::unique_lock guard(inner_->lock);
        ++inner_->waiting;
        inner_->changed.notify_all();
        inner_->changed.wait(guard, [&] { return inner_->open; });
    }
    void open() const {
        std::lock_guard guard(inner_->lock);
        inner_->open = true;
        inner_->changed.notify_all();
    }
    // Waits until `n` works are held at the gate.
    bool holds(int n) const {
        std::unique_lock guard(inner_->lock);
        return inner_->changed.wait_for(guard, 60s, [&] { return inner_->waiting >= n; });
    }

private:
    struct Inner {
        std::mutex lock;
        std::condition_variable changed;
        int waiting = 0;
        bool open = false;
    };
    std::shared_ptr<Inner> inner_ = std::make_shared<Inner>();
};

// Turns the default main context until `done`, or a minute passed (a hang, however loaded the
// machine).
bool turn_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE), std::this_thread::yield();
    return done();
}

std::size_t process_threads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Records where and whether an answer's outcome ran.
struct Outcome {
    std::atomic<int> delivered{0};
    std::atomic<int> overdue{0};
    std::atomic<bool> off_loop{false};
    const std::thread::id loop = std::this_thread::get_id();

    AnswerPool::Delivery deliver() {
        return [this] {
            off_loop = off_loop || std::this_thread::get_id() != loop;
            ++delivered;
        };
    }
    std::function<void()> late() {
        return [this] {
            off_loop = off_loop || std::this_thread::get_id() != loop;
            ++overdue;
        };
    }
};

// A deadline for answers that are meant to come: far past any wait of a loaded machine.
constexpr std::chrono::milliseconds kComes = 60'000ms;

bool submit(AnswerPool& pool, const std::string& key, std::function<void()> work, Outcome& outcome,
            std::chrono::milliseconds deadline = kComes) {
    return pool.answer(nullptr, key, AnswerPool::Admit::kRefuseWhenFull, deadline,
                       [work = std::move(work), &outcome] {
                           work();
                           return outcome.deliver();
                       },
                       outcome.late());
}

// A clock that moves only as far as a wait asks: a read is let go as soon as work waits for it.
class ImpatientWaiter final : public brisklet::platform::DeadlineWaiter {
public:
    Clock::time_point now() override { return time.load(); }
    bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, Clock::time_point until,
                    const std::function<bool()>& done) override {
        if (!done()) time = std::max(time.load(), until);
        return done();
    }
    std::atomic<Clock::time_point> time{};  // moved only under the pool's lock, read on the loop too
};

TEST(AnswerPool, FullPoolRefusesNewFilesAtOnceWhileTheSameFileSharesItsSlot) {
    // Two threads at most, and a read is never let go by its time alone.
    AnswerPool pool(2, system_thread_starter(), 2, BoundedWorkers::Clock::duration::max());
    Gate gate;
    Outcome first, second, refused, same;
    const std::size_t before = process_threads();
    ASSERT_TRUE(submit(pool, "/a", [gate] { gate.wait(); }, first));
    ASSERT_TRUE(submit(pool, "/b", [gate] { gate.wait(); }, second));
    ASSERT_TRUE(gate.holds(2));
    EXPECT_FALSE(submit(pool, "/c", [] {}, refused)) << "every slot is held";
    // Requests for a file in hand wait on its slot, however many come.
    std::atomic<int> ran{0};
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(submit(pool, "/a", [&] { ++ran; }, same));
    EXPECT_EQ(pool.threads(), 2u);
    EXPECT_LE(process_threads(), before + 2);
    EXPECT_EQ(ran, 0) << "a file's work runs one at a time";

    gate.open();
    EXPECT_TRUE(turn_until([&] { return first.delivered + second.delivered + same.delivered == 202; }));
    EXPECT_EQ(ran, 200);
    EXPECT_EQ(refused.delivered + refused.overdue, 0) << "a refused answer runs nothing";
    EXPECT_EQ(pool.threads(), 2u);
    EXPECT_TRUE(submit(pool, "/c", [] {}, refused)) << "slots free again";
    EXPECT_TRUE(turn_until([&] { return refused.delivered == 1; }));
}

TEST(AnswerPool, AStuckFileHoldsOneSlotAndOthersGoOn) {
    AnswerPool pool(2, system_thread_starter(), 2, BoundedWorkers::Clock::duration::max());
    Gate gate;
    Outcome stuck, other;
    ASSERT_TRUE(submit(pool, "/stuck", [gate] { gate.wait(); }, stuck, 100ms));
    ASSERT_TRUE(gate.holds(1));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(submit(pool, "/other" + std::to_string(i), [] {}, other));
        ASSERT_TRUE(turn_until([&] { return other.delivered == i + 1; }));
    }
    EXPECT_TRUE(turn_until([&] { return stuck.overdue == 1; }));
    EXPECT_EQ(stuck.delivered, 0);
    gate.open();
    // The late delivery is dropped.
    Outcome after;
    ASSERT_TRUE(submit(pool, "/stuck", [] {}, after));
    EXPECT_TRUE(turn_until([&] { return after.delivered == 1; }));
    EXPECT_EQ(stuck.delivered, 0);
    EXPECT_EQ(stuck.overdue, 1);
    EXPECT_FALSE(other.off_loop || stuck.off_loop || after.off_loop);
}

TEST(AnswerPool, WorkQueuedPastItsDeadlineNeverRuns) {
    AnswerPool pool(1);
    Gate gate;
    Outcome stuck, queued;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(submit(pool, "/f", [gate] { gate.wait(); }, stuck, kComes));
    ASSERT_TRUE(gate.holds(1));
    ASSERT_TRUE(submit(pool, "/f", [&] { ran = true; }, queued, 50ms));
    EXPECT_TRUE(turn_until([&] { return queued.overdue == 1; }));
    gate.open();
    EXPECT_TRUE(turn_until([&] { return stuck.delivered == 1; }));
    Outcome last;
    ASSERT_TRUE(submit(pool, "/f", [] {}, last));
    EXPECT_TRUE(turn_until([&] { return last.delivered == 1; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(queued.delivered, 0);
}

// Requests for eight files of a stopped drive, many times over: each file's first read is let go
// and its worker replaced, so a file elsewhere still answers; the threads stay within the cap, and
// a new file beyond it is refused at once.
TEST(AnswerPool, StuckReadsAreLetGoAndReplacedWithinTheCap) {
    constexpr std::size_t kWorkers = 2, kCap = 10;
    auto waiter = std::make_shared<ImpatientWaiter>();
    AnswerPool pool(kWorkers, system_thread_starter(), kCap, kAnswerStuckAfter, waiter);
    Gate gate;
    Outcome stuck, home;
    const std::size_t before = process_threads();
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(submit(pool, "/stopped/" + std::to_string(i % 8), [gate] { gate.wait(); }, stuck, 60'000ms)) << i;
    ASSERT_TRUE(gate.holds(8)) << "every stuck file is being read; threads: " << pool.threads();
    EXPECT_LE(pool.threads(), kCap);
    ASSERT_TRUE(submit(pool, "/home/file", [] {}, home));
    EXPECT_TRUE(turn_until([&] { return home.delivered == 1; }));

    // Eight let go and one more stuck file fill the cap of ten with its worker: a new file is
    // refused at once.
    Outcome ninth, refused;
    ASSERT_TRUE(submit(pool, "/stopped/8", [gate] { gate.wait(); }, ninth, 60'000ms));
    ASSERT_TRUE(gate.holds(9));
    Outcome tenth;
    ASSERT_TRUE(submit(pool, "/stopped/9", [gate] { gate.wait(); }, tenth, 60'000ms));
    ASSERT_TRUE(gate.holds(10));
    EXPECT_FALSE(submit(pool, "/home/other", [] {}, refused));
    EXPECT_LE(pool.threads(), kCap);
    EXPECT_LE(process_threads(), before + kCap);

    gate.open();
    EXPECT_TRUE(turn_until([&] { return stuck.delivered == 200 && ninth.delivered == 1 && tenth.delivered == 1; }));
    EXPECT_TRUE(turn_until([&] { return pool.threads() <= kWorkers; })) << "threads let go end once their reads come back";
    Outcome after;
    ASSERT_TRUE(submit(pool, "/home/other", [] {}, after));
    EXPECT_TRUE(turn_until([&] { return after.delivered == 1; }));
    EXPECT_EQ(refused.delivered + refused.overdue, 0);
}

// Marks where it was destroyed; the last reference to it goes inside the pool's own work.
struct DestroyMark {
    explicit DestroyMark(std::shared_ptr<std::promise<bool>> off_loop) : off_loop(std::move(off_loop)) {}
    DestroyMark(DestroyMark&& other) noexcept : off_loop(std::move(other.off_loop)) {}
    ~DestroyMark() {
        if (off_loop) off_loop->set_value(std::this_thread::get_id() != loop);
    }
    std::shared_ptr<std::promise<bool>> off_loop;
    std::thread::id loop = std::this_thread::get_id();
};

// A queued read past its deadline holds the last reference to a file held by the workers: letting
// it go hands the file's close to the pool again, which must not find the pool's lock taken.
TEST(AnswerPool, LettingGoOfWorkThatHoldsAFileHandsItsCloseToThePoolAgain) {
    auto pool = std::make_shared<AnswerPool>(1);
    Gate gate;
    Outcome first, queued, next;
    ASSERT_TRUE(submit(*pool, "/f", [gate] { gate.wait(); }, first, 60'000ms));
    ASSERT_TRUE(gate.holds(1));
    auto off_loop = std::make_shared<std::promise<bool>>();
    auto closed = off_loop->get_future();
    {
        auto file = held_by_workers(pool, "/f", DestroyMark(off_loop));
        ASSERT_TRUE(submit(*pool, "/f", [file] {}, queued, 50ms));
    }
    EXPECT_TRUE(turn_until([&] { return queued.overdue == 1; }));

    // Asked from another thread, so that a pool that takes its own lock twice fails here instead
    // of hanging the test.
    std::promise<bool> answered;
    auto asked = answered.get_future();
    std::thread([pool, &answered, &next] {
        answered.set_value(pool->answer(nullptr, "/g", AnswerPool::Admit::kRefuseWhenFull, kComes,
                                        [&next] { return next.deliver(); }, next.late()));
    }).detach();
    if (asked.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the pool's lock was taken twice: the next request never got an answer";
        new std::shared_ptr<AnswerPool>(pool);  // its lock is held for good: left as it is
        std::_Exit(1);
    }
    EXPECT_TRUE(asked.get());
    gate.open();
    EXPECT_TRUE(turn_until([&] { return first.delivered == 1 && next.delivered == 1; }));
    EXPECT_EQ(queued.delivered, 0);
    ASSERT_EQ(closed.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(closed.get()) << "the file is let go of on a worker";
}

// The loop's thread may be free to take the context (as it is while the program exits): the answer
// still waits for the loop to turn, and never runs on the worker.
// Reads of a drive that stopped hold that drive's share (and one more behind it) only: a file
// elsewhere still answers; an overdue answer records the drive as not answering, so its files are
// refused at once with no thread taken; once a look at it answers, its files answer again.
TEST(AnswerPool, AStoppedDriveHoldsItsOwnShareOnly) {
    Gate gate;
    std::atomic<bool> drive_back{false};
    brisklet::platform::DriveAnswers drives(brisklet::platform::DriveAnswers::Seams{
        .mountinfo = [] { return std::string("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                             "2 1 0:50 / /media/stopped rw - fuseblk /dev/loop0 rw\n"); },
        .probe = [](const std::vector<std::string>& points) { return std::vector<bool>(points.size(), true); },
        .look = [&drive_back](const std::string&) { return drive_back.load(); },
    });
    AnswerPool pool(kAnswerThreadCap, system_thread_starter(), kAnswerThreadCap, BoundedWorkers::Clock::duration::max(),
                    brisklet::platform::system_deadline_waiter(), &drives);
    std::vector<std::unique_ptr<Outcome>> stuck;
    for (int i = 0; i < 3 * static_cast<int>(kAnswerDriveShare); ++i) {
        const std::string file = "/media/stopped/f" + std::to_string(i);
        stuck.push_back(std::make_unique<Outcome>());
        ASSERT_TRUE(pool.answer(nullptr, file, AnswerPool::Admit::kRefuseWhenFull, i == 0 ? 100ms : kComes,
                                [gate] {
                                    gate.wait();
                                    return AnswerPool::Delivery();
                                },
                                stuck.back()->late(), file))
            << i;
    }
    ASSERT_TRUE(gate.holds(kAnswerDriveShare + 1));
    EXPECT_EQ(pool.threads(), kAnswerDriveShare + 1) << "the drive's share and one behind it";
    Outcome home;
    ASSERT_TRUE(pool.answer(nullptr, "/home/u/a", AnswerPool::Admit::kRefuseWhenFull, kComes,
                            [&home] { return home.deliver(); }, home.late(), "/home/u/a"));
    EXPECT_TRUE(turn_until([&] { return home.delivered == 1; }));

    EXPECT_TRUE(turn_until([&] { return stuck.front()->overdue == 1; }));
    EXPECT_FALSE(pool.drive_answers("/media/stopped/new"));
    Outcome refused;
    EXPECT_FALSE(pool.answer(nullptr, "/media/stopped/new", AnswerPool::Admit::kRefuseWhenFull, kComes,
                             [&refused] { return refused.deliver(); }, refused.late(), "/media/stopped/new"));
    EXPECT_TRUE(pool.drive_answers("/home/u/b"));

    drive_back = true;
    gate.open();
    EXPECT_TRUE(turn_until([&] { return pool.drive_answers("/media/stopped/new"); })) << "without a restart";
    Outcome again;
    ASSERT_TRUE(pool.answer(nullptr, "/media/stopped/new", AnswerPool::Admit::kRefuseWhenFull, kComes,
                            [&again] { return again.deliver(); }, again.late(), "/media/stopped/new"));
    EXPECT_TRUE(turn_until([&] { return again.delivered == 1; }));
    EXPECT_EQ(refused.delivered + refused.overdue, 0);
}

TEST(AnswerPool, AnswersRunOnlyWhenTheLoopTurns) {
    AnswerPool pool(2);
    Outcome outcome;
    std::mutex lock;
    std::condition_variable changed;
    bool worked = false;
    ASSERT_TRUE(submit(pool, "/f",
                       [&] {
                           std::lock_guard guard(lock);
                           worked = true;
                           changed.notify_all();
                       },
                       outcome));
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 60s, [&] { return worked; }));
    }
    // The delivery is queued on the context once the work is done; a worker that could take the
    // context would have run it in place of queueing it.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (outcome.delivered == 0 && !g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    EXPECT_EQ(outcome.delivered, 0);
    EXPECT_TRUE(turn_until([&] { return outcome.delivered == 1; }));
    EXPECT_FALSE(outcome.off_loop);
}

// A file's bytes made up from their offset, for checking any piece.
char byte_at(std::uint64_t offset) { return static_cast<char>((offset * 7 + offset / 251) & 0xff); }

std::string bytes_of(std::uint64_t offset, std::uint64_t length) {
    std::string out(length, '\0');
    for (std::uint64_t i = 0; i < length; ++i) out[i] = byte_at(offset + i);
    return out;
}

// Marks where the reader was let go of: held by the reader alone.
struct ReleaseMark {
    ReleaseMark(std::shared_ptr<std::atomic<bool>> released, std::shared_ptr<std::atomic<bool>> off_loop)
        : released(std::move(released)), off_loop(std::move(off_loop)) {}
    ~ReleaseMark() {
        *off_loop = std::this_thread::get_id() != loop;
        *released = true;
    }
    std::shared_ptr<std::atomic<bool>> released, off_loop;
    std::thread::id loop = std::this_thread::get_id();
};

struct ReadResult {
    bool done = false;
    gssize n = -1;
    GError* error = nullptr;
};

// One asynchronous read on the default context, as WebKit makes them.
ReadResult read_once(GInputStream* stream, char* buffer, gsize size) {
    ReadResult result;
    g_input_stream_read_async(
        stream, buffer, size, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<ReadResult*>(data);
            r->n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &r->error);
            r->done = true;
        },
        &result);
    turn_until([&] { return result.done; });
    return result;
}

TEST(PieceStream, ReadsTheWholeRangeOnWorkersInPieces) {
    auto pool = std::make_shared<AnswerPool>(2);
    const std::uint64_t offset = 1000, length = 3 * kStreamPiece + 12345;
    std::set<std::thread::id> readers;
    std::mutex lock;
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto off_loop = std::make_shared<std::atomic<bool>>(false);
    GInputStream* stream = piece_stream_new(
        pool, "/f",
        [&, mark = std::make_shared<ReleaseMark>(released, off_loop)](std::uint64_t at,
                                                                     std::uint64_t n) -> std::optional<std::string> {
            std::lock_guard guard(lock);
            readers.insert(std::this_thread::get_id());
            return bytes_of(at, n);
        },
        offset, length, bytes_of(offset, 777), kComes);
    std::string got;
    char buffer[8192];
    for (;;) {
        const ReadResult r = read_once(stream, buffer, sizeof buffer);
        ASSERT_TRUE(r.done);
        ASSERT_EQ(r.error, nullptr) << r.error->message;
        if (r.n == 0) break;
        got.append(buffer, static_cast<std::size_t>(r.n));
    }
    EXPECT_TRUE(got == bytes_of(offset, length)) << got.size();
    EXPECT_FALSE(readers.contains(std::this_thread::get_id())) << "the loop read the file";
    GError* error = nullptr;
    EXPECT_EQ(g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error), -1) << "blocking reads are refused";
    g_clear_error(&error);
    g_object_unref(stream);
    EXPECT_TRUE(turn_until([&] { return released->load(); }));
    EXPECT_TRUE(*off_loop) << "the file is let go of on a worker";
}

// A clock that moves only when the test moves it. Letting go of reads by their time is left off
// where it is used, so nothing waits on it.
class HandClock final : public brisklet::platform::DeadlineWaiter {
public:
    Clock::time_point now() override { return time.load(); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Clock::time_point until,
                    const std::function<bool()>& done) override {
        while (!done() && now() < until) cv.wait_for(lock, 1ms);  // moving the clock wakes nothing
        return done();
    }
    void advance(Clock::duration by) { time = time.load() + by; }

private:
    std::atomic<Clock::time_point> time{};
};

TEST(PieceStream, AReadThatStopsMidStreamEndsWithAnErrorAndTheLoopTurns) {
    constexpr auto kDeadline = 200ms;
    auto clock = std::make_shared<HandClock>();
    auto pool = std::make_shared<AnswerPool>(2, system_thread_starter(), kAnswerThreadCap,
                                             BoundedWorkers::Clock::duration::max(), clock);
    Gate gate;
    GInputStream* stream = piece_stream_new(
        pool, "/stopped",
        [gate](std::uint64_t at, std::uint64_t n) -> std::optional<std::string> {
            gate.wait();
            return bytes_of(at, n);
        },
        0, 4 * kStreamPiece, bytes_of(0, 64 * 1024), kDeadline);
    std::string got;
    std::vector<char> buffer(64 * 1024);
    ReadResult first = read_once(stream, buffer.data(), buffer.size());
    ASSERT_EQ(first.n, 64 * 1024) << "the bytes read first";
    int turns = 0;
    GSource* ticker = g_idle_source_new();  // one count per turn of the loop
    g_source_set_callback(
        ticker,
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_CONTINUE;
        },
        &turns, nullptr);
    g_source_attach(ticker, nullptr);
    ReadResult stuck;
    g_input_stream_read_async(
        stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<ReadResult*>(data);
            r->n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &r->error);
            r->done = true;
        },
        &stuck);
    ASSERT_TRUE(gate.holds(1)) << "the next piece is being read";
    // The loop goes on turning while the file does not answer, and the read waits out its
    // deadline to the end.
    for (const auto moved : {0ms, kDeadline - 1ms}) {
        clock->advance(moved);
        const int before = turns;
        EXPECT_TRUE(turn_until([&] { return turns > before + 3; }));
        EXPECT_FALSE(stuck.done) << "ended " << moved.count() << " ms into the read";
    }
    clock->advance(1ms);
    ASSERT_TRUE(turn_until([&] { return stuck.done; })) << "the read outlived its deadline";
    ASSERT_NE(stuck.error, nullptr);
    EXPECT_TRUE(g_error_matches(stuck.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) << stuck.error->message;
    g_clear_error(&stuck.error);
    ReadResult after = read_once(stream, buffer.data(), buffer.size());
    EXPECT_NE(after.error, nullptr) << "a failed stream stays failed";
    g_clear_error(&after.error);
    g_source_destroy(ticker);
    g_source_unref(ticker);
    g_object_unref(stream);
    gate.open();
}

TEST(PieceStream, AFileShorterThanPromisedEndsWithAnError) {
    auto pool = std::make_shared<AnswerPool>(1);
    const std::uint64_t real = kStreamPiece + 10;
    GInputStream* stream = piece_stream_new(
        pool, "/shrunk",
        [&](std::uint64_t at, std::uint64_t n) -> std::optional<std::string> {
            return at >= real ? std::string() : bytes_of(at, std::min(n, real - at));
        },
        0, 3 * kStreamPiece, {}, kComes);
    std::vector<char> buffer(kStreamPiece);
    std::uint64_t got = 0;
    ReadResult r;
    while ((r = read_once(stream, buffer.data(), buffer.size())).n > 0) got += static_cast<std::uint64_t>(r.n);
    EXPECT_EQ(got, real);
    ASSERT_NE(r.error, nullptr) << "the end came before the promised length";
    g_clear_error(&r.error);
    g_object_unref(stream);
}

// A stream whose file is dropped hands out what it holds, then reads no further piece and fails.
TEST(PieceStream, ADroppedFileIsReadNoFurther) {
    auto pool = std::make_shared<AnswerPool>(1);
    std::atomic<int> reads{0};
    bool dropped = false;
    GInputStream* stream = piece_stream_new(
        pool, "/dropped",
        [&](std::uint64_t at, std::uint64_t n) -> std::optional<std::string> {
            ++reads;
            return bytes_of(at, n);
        },
        0, 4 * kStreamPiece, bytes_of(0, 1000), kComes, [&] { return dropped; });
    std::vector<char> buffer(kStreamPiece);
    ASSERT_EQ(read_once(stream, buffer.data(), buffer.size()).n, 1000);
    ASSERT_EQ(read_once(stream, buffer.data(), 600).n, 600) << "a piece read";
    dropped = true;
    ReadResult held = read_once(stream, buffer.data(), buffer.size());
    EXPECT_EQ(held.n, static_cast<gssize>(kStreamPiece - 600)) << "the rest of the piece in hand";
    ReadResult r = read_once(stream, buffer.data(), buffer.size());
    ASSERT_NE(r.error, nullptr) << r.n;
    EXPECT_TRUE(g_error_matches(r.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) << r.error->message;
    g_clear_error(&r.error);
    EXPECT_EQ(reads.load(), 1);
    g_object_unref(stream);
}

}  // namespace
