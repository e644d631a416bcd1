#include "platform/bounded_workers.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

namespace brisklet::platform {

struct BoundedWorkers::Job {
    enum class Stage { kQueued, kRunning, kLetGo, kFinished, kGivenUp };

    std::string key;
    // Answers what runs once the job counts as finished. Moved out when it runs or is given up,
    // so that it goes outside the lock.
    std::function<std::function<void()>()> work;
    Stage stage = Stage::kQueued;
    bool threw = false;  // it ended by throwing
    Clock::time_point started{};
    // Set by give_up_after: running past it, the job is let go.
    Clock::time_point give_up_at = Clock::time_point::max();
};

struct BoundedWorkers::State {
    Limits limits;
    ThreadStarter starter;
    std::shared_ptr<DeadlineWaiter> waiter;

    mutable std::mutex lock;
    std::condition_variable wake;   // workers: work was queued, a key came free, or the pool ends
    std::condition_variable ended;  // waiters: a job ran to its end or will never run
    std::deque<std::shared_ptr<Job>> queue;
    std::vector<std::shared_ptr<Job>> running;  // let-go ones too: their keys stay in hand
    std::size_t workers = 0;   // started (or being started) and not let go
    std::size_t starting = 0;  // of those, not yet in their loop
    std::size_t idle = 0;
    std::size_t let_go = 0;
    std::size_t standby = 0;   // a thread waiting to replace the first job to pass stuck_after
    bool stopping = false;

    bool in_hand(std::string_view key) const {
        return std::any_of(running.begin(), running.end(), [&](const auto& job) { return job->key == key; });
    }
    bool queued(std::string_view key) const {
        return std::any_of(queue.begin(), queue.end(), [&](const auto& job) { return job->key == key; });
    }
    bool held_by_let_go(std::string_view key) const {
        return std::any_of(running.begin(), running.end(),
                           [&](const auto& job) { return job->key == key && job->stage == Job::Stage::kLetGo; });
    }
    // Keys that hold a worker's slot: those being worked on, and those queued unless they wait
    // behind a let-go job (that one's thread answers for them).
    std::size_t slots_held() const {
        std::set<std::string_view> keys;
        for (const auto& job : running)
            if (job->stage == Job::Stage::kRunning) keys.insert(job->key);
        for (const auto& job : queue)
            if (!held_by_let_go(job->key)) keys.insert(job->key);
        return keys.size();
    }
    // Keys queued that a worker could take now.
    std::size_t runnable_keys() const {
        std::set<std::string_view> keys;
        for (const auto& job : queue)
            if (!in_hand(job->key)) keys.insert(job->key);
        return keys.size();
    }
    std::size_t threads() const { return workers + let_go + standby; }
    bool room_for_thread() const { return workers < limits.workers && threads() < limits.cap; }
    // Whether queued work waits for a worker that nobody is about to be.
    bool wants_worker(std::size_t coming = 0) const { return runnable_keys() > idle + starting + coming; }

    std::shared_ptr<Job> take() {
        const auto it = std::find_if(queue.begin(), queue.end(), [&](const auto& job) { return !in_hand(job->key); });
        if (it == queue.end()) return nullptr;
        auto job = std::move(*it);
        queue.erase(it);
        return job;
    }

    void let_go_of(Job& job) {
        job.stage = Job::Stage::kLetGo;
        --workers;
        ++let_go;
    }

    bool stuck_by_time() const { return limits.stuck_after != Clock::duration::max(); }

    // When a running job is let go: past stuck_after, or past its waiter's deadline.
    Clock::time_point let_go_at(const Job& job) const {
        const auto stuck = stuck_by_time() ? job.started + limits.stuck_after : Clock::time_point::max();
        return std::min(stuck, job.give_up_at);
    }

    // Whether some running job is let go once a time passes.
    bool lets_go_by_time() const {
        return stuck_by_time() || std::any_of(running.begin(), running.end(), [](const auto& job) {
                   return job->stage == Job::Stage::kRunning && job->give_up_at != Clock::time_point::max();
               });
    }

    // Lets go of jobs that have run past stuck_after or their deadline.
    void sweep() {
        if (!lets_go_by_time()) return;
        const auto now = waiter->now();
        for (const auto& job : running)
            if (job->stage == Job::Stage::kRunning && now >= let_go_at(*job)) let_go_of(*job);
    }

    // When the first running job is let go.
    Clock::time_point next_let_go() const {
        auto first = Clock::time_point::max();
        for (const auto& job : running)
            if (job->stage == Job::Stage::kRunning) first = std::min(first, let_go_at(*job));
        return first;
    }

    struct Starts {
        std::size_t workers = 0;
        bool standby = false;
    };

    // Reserves the threads that queued work needs now, beside `coming` workers about to look for
    // work: workers while the budget has room, else a standby that replaces the first job let go
    // by time. The caller starts them outside the lock.
    Starts plan_starts(std::size_t coming = 0) {
        Starts starts;
        if (stopping) return starts;
        while (wants_worker(coming) && room_for_thread()) {
            ++workers;
            ++starting;
            ++starts.workers;
        }
        if (wants_worker(coming) && lets_go_by_time() && standby == 0 && threads() < limits.cap) {
            ++standby;
            starts.standby = true;
        }
        return starts;
    }

    using Works = std::vector<std::function<std::function<void()>()>>;

    // Once the pool ends: what is still queued, taken out to be destroyed outside the lock.
    Works drain() {
        Works works;
        for (const auto& job : queue) {
            job->stage = Job::Stage::kGivenUp;
            works.push_back(std::move(job->work));
        }
        queue.clear();
        return works;
    }

    // Takes `job` out of the queue if it is still there; its work, to be destroyed outside the lock.
    std::function<std::function<void()>()> unqueue(Job& job) {
        const auto it = std::find_if(queue.begin(), queue.end(), [&](const auto& queued) { return queued.get() == &job; });
        if (it == queue.end()) return nullptr;
        auto held = std::move(*it);  // the caller holds another reference: nothing is destroyed here
        queue.erase(it);
        job.stage = Job::Stage::kGivenUp;
        ended.notify_all();
        return std::move(job.work);
    }
};

namespace {

std::atomic<ThrownJobReporter> g_thrown_job_reporter{nullptr};

std::string thrown_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

// Called inside a catch block: tells the reporter of what was thrown. A reporter that throws in
// turn is not asked again for it.
void report_thrown() {
    try {
        const std::string what = thrown_text();
        if (const ThrownJobReporter reporter = g_thrown_job_reporter.load()) {
            reporter(what);
        } else {
            std::fprintf(stderr, "a worker's job threw: %s\n", what.empty() ? "(not an exception)" : what.c_str());
        }
    } catch (...) {
    }
}

// Runs `body`; false when it threw (then told to the reporter).
template <class Body>
bool run_caught(Body&& body) {
    try {
        body();
        return true;
    } catch (...) {
        report_thrown();
        return false;
    }
}

using State = BoundedWorkers::State;
using Job = BoundedWorkers::Job;
using Clock = BoundedWorkers::Clock;

void work_loop(const std::shared_ptr<State>& state);
void standby_loop(const std::shared_ptr<State>& state);

// Starts the reserved threads; answers how many could not be started (their reservations are
// given back).
std::size_t start_threads(const std::shared_ptr<State>& state, State::Starts starts) {
    std::size_t failed = 0;
    const std::size_t count = starts.workers + (starts.standby ? 1 : 0);
    for (std::size_t i = 0; i < count; ++i) {
        const bool standby = i == starts.workers;
        auto body = standby ? std::function<void()>([state] { standby_loop(state); })
                            : std::function<void()>([state] { work_loop(state); });
        auto thread = state->starter(state->limits.thread_name, std::move(body));
        if (thread.ok()) {
            thread.value().detach();  // it holds the state; a thread held by its job may never be joined
            continue;
        }
        ++failed;
        std::lock_guard guard(state->lock);
        if (standby) {
            --state->standby;
        } else {
            --state->workers;
            --state->starting;
        }
    }
    return failed;
}

// Runs queued work until the pool ends, or until its job was let go and the budget has no room
// for it when the job comes back. Called with the thread counted in `workers` and `starting`.
void work_loop(const std::shared_ptr<State>& state) {
    std::unique_lock guard(state->lock);
    --state->starting;
    for (;;) {
        std::shared_ptr<Job> job;
        ++state->idle;
        state->wake.wait(guard, [&] { return state->stopping || (job = state->take()) != nullptr; });
        --state->idle;
        if (!job) {
            --state->workers;
            auto left = state->drain();
            guard.unlock();
            return;  // what was left queued goes here, off the owner's thread
        }
        job->stage = Job::Stage::kRunning;
        job->started = state->waiter->now();
        state->running.push_back(job);
        if (state->standby > 0) state->wake.notify_all();  // its clock starts now
        auto work = std::move(job->work);
        guard.unlock();

        std::function<void()> then;
        const bool ran = run_caught([&] { then = work(); });
        work = nullptr;  // what it captured goes here, outside the lock

        guard.lock();
        std::erase(state->running, job);
        const bool was_let_go = job->stage == Job::Stage::kLetGo;
        job->stage = Job::Stage::kFinished;
        job->threw = !ran;
        state->ended.notify_all();
        state->wake.notify_all();  // work queued behind its key may run now
        bool stay = true;
        if (was_let_go) {
            --state->let_go;
            stay = !state->stopping && state->room_for_thread();
            if (stay) ++state->workers;
        }
        state->sweep();
        const auto starts = state->plan_starts(stay ? 1 : 0);
        job.reset();  // its work went above; what is left is the key
        if (!then && starts.workers == 0 && !starts.standby && stay) continue;  // straight back, never seen busy after its job
        auto left = !stay && state->stopping ? state->drain() : State::Works{};
        guard.unlock();
        left.clear();
        start_threads(state, starts);
        if (then) {
            run_caught([&] { then(); });
            then = nullptr;
        }
        if (!stay) return;
        guard.lock();
    }
}

// Waits while every worker is busy and work is queued, until the first running job passes
// stuck_after or its deadline; lets it go and takes its place as a worker. Ends when the work no longer waits.
void standby_loop(const std::shared_ptr<State>& state) {
    std::unique_lock guard(state->lock);
    const auto stop_waiting = [&] { return state->stopping || !state->wants_worker() || state->workers < state->limits.workers; };
    for (;;) {
        state->sweep();
        if (state->stopping || !state->wants_worker()) {
            --state->standby;
            auto left = state->stopping ? state->drain() : State::Works{};
            guard.unlock();
            return;
        }
        if (state->workers < state->limits.workers) {
            --state->standby;
            ++state->workers;
            ++state->starting;
            // More than one job may have been let go: the others' places are taken too.
            const auto starts = state->plan_starts();
            guard.unlock();
            start_threads(state, starts);
            work_loop(state);
            return;
        }
        const auto until = state->next_let_go();
        if (until == Clock::time_point::max())
            state->wake.wait(guard);  // until a job starts (its clock then runs) or anything else changes
        else
            state->waiter->wait_until(guard, state->wake, until, stop_waiting);
    }
}

}  // namespace

BoundedWorkers::BoundedWorkers(Limits limits, ThreadStarter starter, std::shared_ptr<DeadlineWaiter> waiter)
    : state_(std::make_shared<State>()) {
    limits.workers = std::max<std::size_t>(1, limits.workers);
    limits.cap = std::max(limits.cap, limits.workers);
    state_->limits = std::move(limits);
    state_->starter = std::move(starter);
    state_->waiter = std::move(waiter);
}

BoundedWorkers::~BoundedWorkers() {
    std::unique_lock guard(state_->lock);
    state_->stopping = true;
    for (const auto& job : state_->queue) job->stage = Job::Stage::kGivenUp;
    state_->wake.notify_all();
    state_->ended.notify_all();
    // A thread of the pool destroys what is left queued (it may close a file of a stopped drive),
    // off the owner's thread; with none left, it goes here.
    if (state_->threads() > 0) return;
    auto left = state_->drain();
    guard.unlock();
}

std::optional<BoundedWorkers::Ticket> BoundedWorkers::submit(const std::string& key, Admit admit,
                                                             std::function<void()> work) {
    return submit_then(key, admit, [work = std::move(work)]() -> std::function<void()> {
        if (work) work();
        return nullptr;
    });
}

std::optional<BoundedWorkers::Ticket> BoundedWorkers::submit_then(const std::string& key, Admit admit,
                                                                  std::function<std::function<void()>()> work) {
    auto job = std::make_shared<Job>();
    job->key = key;
    std::unique_lock guard(state_->lock);
    State& s = *state_;
    bool refuse = s.stopping;
    if (!refuse) {
        s.sweep();
        const bool held = s.in_hand(key) || s.queued(key);
        if (admit == Admit::kRefuseWhenFull && !held) {
            // Each key held may need a thread of its own.
            refuse = s.slots_held() + s.let_go >= s.limits.cap;
        }
        if (admit == Admit::kRunAtOnce) refuse = held;  // it would wait behind its key
    }
    if (refuse) {
        guard.unlock();
        return std::nullopt;  // `work` goes with this frame, outside the lock
    }
    job->work = std::move(work);
    s.queue.push_back(job);
    if (admit == Admit::kRunAtOnce && s.wants_worker() && !s.room_for_thread()) {
        // No idle worker and no room for one: the job would wait.
        auto left = s.unqueue(*job);
        guard.unlock();
        return std::nullopt;
    }
    const auto starts = s.plan_starts();
    s.wake.notify_all();
    guard.unlock();

    if (start_threads(state_, starts) > 0) {
        guard.lock();
        // Without any worker nothing would ever take the job; a job to run at once has lost the
        // thread started for it when queued work now waits for a worker.
        if ((s.workers == 0 && s.standby == 0) || (admit == Admit::kRunAtOnce && s.wants_worker())) {
            auto left = s.unqueue(*job);
            guard.unlock();
            if (left) return std::nullopt;
        }
    }
    return Ticket(state_, std::move(job));
}

BoundedWorkers::Counts BoundedWorkers::counts() const {
    std::lock_guard guard(state_->lock);
    return Counts{state_->workers - state_->starting, state_->idle, state_->let_go, state_->queue.size(), state_->standby};
}

const BoundedWorkers::Limits& BoundedWorkers::limits() const { return state_->limits; }

BoundedWorkers::Ticket::Ticket(std::shared_ptr<State> state, std::shared_ptr<Job> job)
    : state_(std::move(state)), job_(std::move(job)) {}

bool BoundedWorkers::Ticket::wait_until(Clock::time_point until) {
    {
        std::unique_lock guard(state_->lock);
        const bool settled = state_->waiter->wait_until(guard, state_->ended, until, [&] {
            return job_->stage == Job::Stage::kFinished || job_->stage == Job::Stage::kGivenUp;
        });
        if (settled && job_->stage == Job::Stage::kFinished) return !job_->threw;
    }
    give_up();
    return finished();
}

bool BoundedWorkers::Ticket::wait_for(Clock::duration deadline) {
    const auto now = state_->waiter->now();
    const auto until = deadline >= Clock::time_point::max() - now ? Clock::time_point::max() : now + deadline;
    return wait_until(until);
}

void BoundedWorkers::Ticket::give_up() {
    std::unique_lock guard(state_->lock);
    State& s = *state_;
    switch (job_->stage) {
        case Job::Stage::kQueued: {
            auto work = s.unqueue(*job_);
            guard.unlock();
            work = nullptr;
            return;
        }
        case Job::Stage::kRunning: {
            s.let_go_of(*job_);
            const auto starts = s.plan_starts();
            s.wake.notify_all();
            guard.unlock();
            start_threads(state_, starts);
            return;
        }
        default:
            return;
    }
}

void BoundedWorkers::Ticket::give_up_after(Clock::duration deadline) {
    std::unique_lock guard(state_->lock);
    State& s = *state_;
    if (job_->stage != Job::Stage::kQueued && job_->stage != Job::Stage::kRunning) return;
    const auto now = s.waiter->now();
    const auto at = deadline >= Clock::time_point::max() - now ? Clock::time_point::max() : now + deadline;
    job_->give_up_at = std::min(job_->give_up_at, at);
    s.sweep();
    const auto starts = s.plan_starts();
    s.wake.notify_all();  // a standby waits for the new time
    guard.unlock();
    start_threads(state_, starts);
}

bool BoundedWorkers::Ticket::finished() const {
    std::lock_guard guard(state_->lock);
    return job_->stage == Job::Stage::kFinished && !job_->threw;
}

bool BoundedWorkers::Ticket::threw() const {
    std::lock_guard guard(state_->lock);
    return job_->stage == Job::Stage::kFinished && job_->threw;
}

void set_thrown_job_reporter(ThrownJobReporter reporter) { g_thrown_job_reporter.store(reporter); }

}  // namespace brisklet::platform
