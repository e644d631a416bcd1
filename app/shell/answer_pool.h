#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/bounded_workers.h"
#include "platform/clock.h"
#include "platform/drive_answers.h"
#include "platform/worker_thread.h"

// GLib's, declared here so that this header needs no GLib include path.
typedef struct _GMainContext GMainContext;

namespace brisklet::shell {

// Workers of the shell's pool, shared by every window's asset, ling and media answers.
inline constexpr std::size_t kAnswerWorkers = 8;
// Threads at most: workers and those let go while a file does not answer.
inline constexpr std::size_t kAnswerThreadCap = 32;
// A read running this long no longer holds a worker: another takes its place.
inline constexpr std::chrono::milliseconds kAnswerStuckAfter{500};
// How long an answer, or one piece of a streamed answer, waits for its file before it ends with an error.
inline constexpr std::chrono::milliseconds kAnswerDeadline{10'000};
// Reads of one drive out at once, stuck ones included; more for that drive wait behind one another.
inline constexpr std::size_t kAnswerDriveShare = 4;

// The workers that read files for the pages' answers (asset, ling and media), on the bounded
// workers: work is keyed by what it reads, and work for a file in hand waits behind it instead of
// taking another worker. A read that does not answer within `stuck_after`, or by its answer's
// deadline, is let go and its worker replaced, so a stuck file holds its own requests only;
// threads stay within `cap`, and a new file is refused at once beyond it. Both are read on
// `waiter`'s clock.
class AnswerPool {
public:
    using Admit = platform::BoundedWorkers::Admit;
    // A delivery, made on a worker, run where the answer goes.
    using Delivery = std::function<void()>;

    explicit AnswerPool(std::size_t workers, platform::ThreadStarter starter = platform::system_thread_starter(),
                        std::size_t cap = kAnswerThreadCap,
                        platform::BoundedWorkers::Clock::duration stuck_after = kAnswerStuckAfter,
                        std::shared_ptr<platform::DeadlineWaiter> waiter = platform::system_deadline_waiter(),
                        platform::DriveAnswers* drives = nullptr);
    AnswerPool(const AnswerPool&) = delete;
    AnswerPool& operator=(const AnswerPool&) = delete;

    // Runs `work` on a worker and then its delivery on `context`'s loop (nullptr: the default
    // one, the GTK main loop), or `overdue` there instead once `deadline` has passed first (on the
    // pool's clock; a fake one moved does not wake the loop, its next turn sees it); a late
    // delivery is dropped, work still queued at the deadline never runs, and a read still going
    // is let go. Exactly one of the two runs, unless the loop stops turning first. False at once,
    // with neither run, when the pool refuses the work. Call it on `context`'s thread.
    //
    // `reads`: the file the work reads, when it reads one. Its drive's record is asked first (the
    // work is refused when the drive does not answer); the work holds a place in the drive's
    // share while it runs (beyond the share, the drive's work waits behind one another), an
    // overdue answer records the drive as not answering and work that comes back as answering.
    bool answer(GMainContext* context, const std::string& key, Admit admit, std::chrono::milliseconds deadline,
                std::function<Delivery()> work, std::function<void()> overdue, const std::string& reads = {});

    // Whether the drive holding `path` answers, from the pool's drive record; never waits. True
    // without a record.
    bool drive_answers(const std::string& path) const;

    // Runs `work` on a worker without a deadline or a delivery (letting go of a file, so that its
    // last close happens there). False when no worker could take it.
    bool run(const std::string& key, std::function<void()> work);

    // Threads the pool has now: workers and those let go.
    std::size_t threads() const;

private:
    std::shared_ptr<platform::DeadlineWaiter> clock_;
    platform::DriveAnswers* drives_;
    platform::BoundedWorkers workers_;
};

// `value` shared so that whoever lets go of it last, it is destroyed on one of the pool's workers
// (in line when the pool is gone): closing a file of a stopped drive may wait.
template <class T>
std::shared_ptr<T> held_by_workers(const std::shared_ptr<AnswerPool>& pool, const std::string& key, T value) {
    return std::shared_ptr<T>(new T(std::move(value)), [pool = std::weak_ptr<AnswerPool>(pool), key](T* held) {
        const auto alive = pool.lock();
        if (!alive || !alive->run(key, [held] { delete held; })) delete held;
    });
}

}  // namespace brisklet::shell
