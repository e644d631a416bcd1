#include "modules/search/worker.h"

#include <string>

namespace brisklet::modules::search {

std::shared_ptr<platform::BoundedWorkers> search_run_workers(platform::ThreadStarter starter,
                                                             std::shared_ptr<platform::DeadlineWaiter> waiter) {
    return std::make_shared<platform::BoundedWorkers>(
        platform::BoundedWorkers::Limits{.thread_name = "search", .workers = 1, .cap = 1 + kMaxWorkersLetGo},
        std::move(starter), std::move(waiter));
}

SearchWorker::SearchWorker(std::shared_ptr<platform::BoundedWorkers> workers, RunDeps run)
    : workers_(std::move(workers)), run_(std::move(run)) {}

Status SearchWorker::submit(RunInputs inputs) {
    // What the lock's holder takes out goes after the lock is released.
    std::optional<RunInputs> replaced;
    std::optional<RunInputs> dropped;
    std::optional<platform::BoundedWorkers::Ticket> ended;
    {
        // Held while the job is submitted, so that `last_` is the job a later search finds in hand.
        // Neither the pool nor a refused job (which holds only this worker) takes this lock.
        std::lock_guard guard(lock_);
        replaced = std::exchange(waiting_, std::move(inputs));
        // The newest job has begun: it is the run in hand now.
        if (!queued_) ended = std::exchange(in_hand_, std::exchange(last_, std::nullopt));
        // The run in hand may never come back: it gets its time to end, then its thread is let go
        // (an earlier deadline stays; one already passed lets it go now).
        if (in_hand_) in_hand_->give_up_after(kWorkerLetGo);
        if (queued_) return {};  // the queued job takes the newest
        queued_ = true;
        auto ticket = workers_->submit("search " + std::to_string(++jobs_), platform::BoundedWorkers::Admit::kAlways,
                                       [self = shared_from_this()] { self->run_waiting(); });
        if (ticket) {
            last_ = std::move(ticket);
            return {};
        }
        queued_ = false;
        dropped = std::exchange(waiting_, std::nullopt);
    }
    return Message("error.search.failed").with("detail", "the search thread could not be started");
}

void SearchWorker::run_waiting() {
    std::optional<RunInputs> next;
    {
        std::lock_guard guard(lock_);
        queued_ = false;
        next = std::exchange(waiting_, std::nullopt);
    }
    if (next) run_search(*next, run_);
}

}  // namespace brisklet::modules::search
