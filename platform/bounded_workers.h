#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/worker_thread.h"

// Threads for work that may never come back: a read or close on a stopped drive, a wait on a
// process that does not end. Work is run on a budget of workers; whoever needs its outcome waits
// for it with a deadline. A job that runs past the deadline of whoever waits for it, or past the
// pool's own `stuck_after`, is let go: its thread runs on alone and no longer counts as a
// worker, and another worker takes its place (while work waits for a worker, a standby thread
// watches the running jobs and takes the place of the first to pass `stuck_after`). Workers,
// let-go threads and the standby never pass `cap` together. A let-go thread whose job comes back
// becomes a worker again while the budget has room, and ends otherwise.
//
// Work is keyed by what it waits on (a file, a drive, a helper): work for a key in hand, or
// queued, waits behind it instead of taking another worker, so a stuck file holds one thread
// however often it is asked for. Each other key held (in hand or queued) may need a thread of its
// own: a new key is refused at once when those keys and the let-go threads reach `cap`.
//
// Nothing is run or destroyed under the pool's lock: a job, what it captured and what its
// destruction sets off (a last reference closing a file) happen outside it, so a job, or its
// clean-up, may submit work to the same pool.
//
// The starter must run each body on a thread of its own (a worker runs until the pool ends).
//
// A job that throws fails alone: what it threw is told to the thrown-job reporter, its waiter is
// answered as for a job that did not end (and may ask threw()), and its thread goes on working.
namespace brisklet::platform {

// Told, on the job's own thread, of what a job of any pool threw (its text; empty when it was no
// std::exception). The program puts its crash log here; until then it goes to standard error.
using ThrownJobReporter = void (*)(std::string_view what);
void set_thrown_job_reporter(ThrownJobReporter reporter);

class BoundedWorkers {
public:
    using Clock = DeadlineWaiter::Clock;

    struct Limits {
        std::string thread_name;  // of every thread the pool starts
        std::size_t workers = 4;  // keys worked on at once; at least 1
        std::size_t cap = 16;     // threads at most, workers and let-go ones together; at least `workers`
        // A job running this long is let go (at a submit or a job's end, or by the standby while
        // work waits for a worker). Clock::duration::max(): only when a waiter gives it up.
        Clock::duration stuck_after = Clock::duration::max();
    };

    enum class Admit {
        kRefuseWhenFull,  // a new key is refused when the keys held and the let-go threads reach the cap
        kAlways,          // queued even then, to run once a thread is free (a close, a next piece)
        // Refused unless a thread takes it at once (an idle worker, or one started for it; never
        // behind its key): work that other work in hand waits for, which must not wait behind it.
        kRunAtOnce,
    };

    struct Job;
    struct State;

    // One submitted job, shared by whoever holds a copy. Dropping every copy changes nothing:
    // the job still runs.
    class Ticket {
    public:
        // Waits until the job has run or `until` has passed on the pool's clock. True when it
        // ran to its end; false gives it up as give_up() does (false too when it threw).
        bool wait_until(Clock::time_point until);
        bool wait_for(Clock::duration deadline);
        // Nobody waits for the job any longer: still queued, it never runs (and is destroyed
        // outside the pool's lock, on the calling thread); running, its thread is let go and
        // replaced. Does nothing once it has run.
        void give_up();
        // Nobody waits for the job past `deadline` from now: running then, its thread is let go
        // and replaced as by give_up() (by the standby while work waits for a worker, else at the
        // next submit or job's end). An earlier deadline set before stays. Does nothing once it
        // has run.
        void give_up_after(Clock::duration deadline);
        // Whether the job ran to its end (without throwing).
        bool finished() const;
        // Whether the job ended by throwing.
        bool threw() const;

    private:
        friend class BoundedWorkers;
        Ticket(std::shared_ptr<State> state, std::shared_ptr<Job> job);
        std::shared_ptr<State> state_;
        std::shared_ptr<Job> job_;
    };

    // Workers are started by `starter` when work comes (each runs until the pool ends, or ends
    // when it was let go and the budget is full); `waiter` gives the pool's clock and waits.
    explicit BoundedWorkers(Limits limits, ThreadStarter starter = system_thread_starter(),
                            std::shared_ptr<DeadlineWaiter> waiter = system_deadline_waiter());
    // Refuses work from now on; queued work never runs and is destroyed by the pool's next thread
    // to end (here, outside the lock, when it has none); idle workers end; a running job ends on
    // its own thread, which then ends too.
    ~BoundedWorkers();
    BoundedWorkers(const BoundedWorkers&) = delete;
    BoundedWorkers& operator=(const BoundedWorkers&) = delete;

    // Queues `work` under `key`, starting a worker for it when none is free and the limits let
    // one start. Nothing when it is refused (by `admit`, the cap, the pool's end, or no thread
    // that could be started for it); `work` is then destroyed before submit returns, outside the
    // lock. What `work` throws is caught and reported (see set_thrown_job_reporter).
    std::optional<Ticket> submit(const std::string& key, Admit admit, std::function<void()> work);
    // As submit; what `work` answers runs next on its thread, once the job counts as finished and
    // its key is free (the hand-off of its outcome, so that work asked for once it arrives finds
    // the key free).
    std::optional<Ticket> submit_then(const std::string& key, Admit admit, std::function<std::function<void()>()> work);

    // Runs `work` under `key` and waits at most `deadline` for its value: nothing when it was
    // refused or did not end in time (it is then given up; its value, if it comes, is dropped).
    template <class T>
    std::optional<T> run_within(const std::string& key, Admit admit, Clock::duration deadline, std::function<T()> work) {
        auto out = std::make_shared<std::optional<T>>();
        auto ticket = submit(key, admit, [out, work = std::move(work)]() mutable {
            *out = work();
            work = nullptr;
        });
        if (!ticket || !ticket->wait_for(deadline)) return std::nullopt;
        return std::move(*out);  // written before the job was marked done, read after
    }

    struct Counts {
        std::size_t workers = 0;  // threads that are workers, idle or busy
        std::size_t idle = 0;     // workers waiting for work
        std::size_t let_go = 0;   // threads let go whose job has not come back
        std::size_t queued = 0;   // jobs waiting for a thread
        std::size_t standby = 0;  // a thread waiting to replace a job that passes stuck_after
        std::size_t threads() const { return workers + let_go + standby; }
    };
    Counts counts() const;

    const Limits& limits() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace brisklet::platform
