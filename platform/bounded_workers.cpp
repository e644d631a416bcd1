#include "platform/bounded_workers.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

namespace brisklet::platform {

struct BoundedWorkers::Job {
    enum class Stage { kQueued, kRunning, kLetGo, kFinished, kGivenUp };

    std::string key;
    std::function<void()> work;  // moved out when it runs or is given up, so that it goes outside the lock
    Stage stage = Stage::kQueued;
    Clock::time_point started{};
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
    bool room_for_thread() const { return workers < limits.workers && workers + let_go < limits.cap; }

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

    // Lets go of jobs that have run past stuck_after.
    void sweep() {
        if (limits.stuck_after == Clock::duration::max() || running.empty()) return;
        const auto now = waiter->now();
        for (const auto& job : running)
            if (job->stage == Job::Stage::kRunning && now - job->started >= limits.stuck_after) let_go_of(*job);
    }

    // Reserves the workers that queued work needs now, beside `coming` workers about to look for
    // work; the caller starts them outside the lock.
    std::size_t plan_starts(std::size_t coming = 0) {
        std::size_t starts = 0;
        const std::size_t wanted = runnable_keys();
        while (wanted > idle + starting + coming && room_for_thread()) {
            ++workers;
            ++starting;
            ++starts;
        }
        return starts;
    }

    // Takes `job` out of the queue if it is still there; its work, to be destroyed outside the lock.
    std::function<void()> unqueue(Job& job) {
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

using State = BoundedWorkers::State;
using Job = BoundedWorkers::Job;

void work_loop(const std::shared_ptr<State>& state);

// Starts the reserved workers; answers how many could not be started (their reservations are
// given back).
std::size_t start_workers(const std::shared_ptr<State>& state, std::size_t count) {
    std::size_t failed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        auto thread = state->starter(state->limits.thread_name, [state] { work_loop(state); });
        if (thread.ok()) {
            thread.value().detach();  // it holds the state; a thread held by its job may never be joined
            continue;
        }
        ++failed;
        std::lock_guard guard(state->lock);
        --state->workers;
        --state->starting;
    }
    return failed;
}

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
            return;
        }
        job->stage = Job::Stage::kRunning;
        job->started = state->waiter->now();
        state->running.push_back(job);
        auto work = std::move(job->work);
        guard.unlock();

        work();
        work = nullptr;  // what it captured goes here, outside the lock

        guard.lock();
        std::erase(state->running, job);
        const bool was_let_go = job->stage == Job::Stage::kLetGo;
        job->stage = Job::Stage::kFinished;
        state->ended.notify_all();
        state->wake.notify_all();  // work queued behind its key may run now
        bool stay = true;
        if (was_let_go) {
            --state->let_go;
            stay = !state->stopping && state->room_for_thread();
            if (stay) ++state->workers;
        }
        state->sweep();
        const std::size_t starts = state->stopping ? 0 : state->plan_starts(stay ? 1 : 0);
        job.reset();  // its work went above; what is left is the key
        if (starts == 0 && stay) continue;  // straight back to work, so that it is never seen busy after its job
        guard.unlock();
        start_workers(state, starts);
        if (!stay) return;
        guard.lock();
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
    std::deque<std::shared_ptr<Job>> left = std::move(state_->queue);
    state_->queue.clear();
    std::vector<std::function<void()>> works;
    for (const auto& job : left) {
        job->stage = Job::Stage::kGivenUp;
        works.push_back(std::move(job->work));
    }
    state_->wake.notify_all();
    state_->ended.notify_all();
    guard.unlock();
    works.clear();
    left.clear();
}

std::optional<BoundedWorkers::Ticket> BoundedWorkers::submit(const std::string& key, Admit admit,
                                                             std::function<void()> work) {
    auto job = std::make_shared<Job>();
    job->key = key;
    std::unique_lock guard(state_->lock);
    State& s = *state_;
    bool refuse = s.stopping;
    if (!refuse) {
        s.sweep();
        if (admit == Admit::kRefuseWhenFull && !s.in_hand(key) && !s.queued(key)) {
            const bool free_worker = s.idle + s.starting > s.runnable_keys();
            refuse = s.slots_held() >= s.limits.workers || (!free_worker && !s.room_for_thread());
        }
    }
    if (refuse) {
        guard.unlock();
        return std::nullopt;  // `work` goes with this frame, outside the lock
    }
    job->work = std::move(work);
    s.queue.push_back(job);
    const std::size_t starts = s.plan_starts();
    s.wake.notify_one();
    guard.unlock();

    if (start_workers(state_, starts) > 0) {
        guard.lock();
        // Without any worker nothing would ever take the job.
        if (s.workers == 0) {
            auto left = s.unqueue(*job);
            guard.unlock();
            if (left) return std::nullopt;
        }
    }
    return Ticket(state_, std::move(job));
}

BoundedWorkers::Counts BoundedWorkers::counts() const {
    std::lock_guard guard(state_->lock);
    return Counts{state_->workers - state_->starting, state_->idle, state_->let_go, state_->queue.size()};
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
        if (settled && job_->stage == Job::Stage::kFinished) return true;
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
            const std::size_t starts = s.stopping ? 0 : s.plan_starts();
            guard.unlock();
            start_workers(state_, starts);
            return;
        }
        default:
            return;
    }
}

bool BoundedWorkers::Ticket::finished() const {
    std::lock_guard guard(state_->lock);
    return job_->stage == Job::Stage::kFinished;
}

}  // namespace brisklet::platform
