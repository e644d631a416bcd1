#include "modules/search/worker.h"

namespace brisklet::modules::search {

SearchWorker::SearchWorker(platform::ThreadStarter start_thread, RunDeps run)
    : start_thread_(std::move(start_thread)), run_(std::move(run)) {}

bool SearchWorker::let_go_stuck_locked() {
    if (!busy_) return false;
    const auto now = run_.now();
    if (!replaced_at_) {
        replaced_at_ = now;
        return false;
    }
    if (now - *replaced_at_ < kWorkerLetGo || let_go_ >= kMaxWorkersLetGo) return false;
    ++let_go_;
    ++generation_;
    busy_ = false;
    replaced_at_.reset();
    return true;
}

Status SearchWorker::start_drain(std::uint64_t generation) {
    // Started outside the lock: a test's starter may run the body at once.
    auto thread = start_thread_("search", [self = shared_from_this(), generation] { self->drain(generation); });
    if (!thread.ok()) {
        std::lock_guard guard(lock_);
        if (generation == generation_) {
            running_ = false;
            waiting_.reset();
        }
        return Message("error.search.failed").with("detail", "the search thread could not be started");
    }
    thread->detach();  // it holds the worker and ends once nothing waits or it was let go
    return {};
}

Status SearchWorker::submit(RunInputs inputs) {
    std::uint64_t generation = 0;
    bool watch = false;
    {
        std::lock_guard guard(lock_);
        waiting_ = std::move(inputs);
        if (running_ && !let_go_stuck_locked()) {
            // The run in hand may never come back: its let-go must not wait for yet another search.
            watch = busy_ && !watching_;
            watching_ = watching_ || watch;
            if (!watch) return {};
        } else {
            running_ = true;
            generation = generation_;
        }
    }
    if (!watch) return start_drain(generation);
    auto watcher = start_thread_("search-wait", [self = shared_from_this()] { self->watch(); });
    if (watcher.ok()) {
        watcher->detach();  // it ends once the run in hand came back or was let go
    } else {
        std::lock_guard guard(lock_);
        watching_ = false;  // the next search lets the run go, as before
    }
    return {};
}

void SearchWorker::watch() {
    for (;;) {
        std::uint64_t generation = 0;
        {
            std::lock_guard guard(lock_);
            // Nothing waits any longer, or the thread in hand took it: nothing to watch.
            if (!waiting_ || !busy_) {
                watching_ = false;
                return;
            }
            if (let_go_stuck_locked()) {
                watching_ = false;
                generation = generation_;
            }
        }
        if (generation != 0) {
            (void)start_drain(generation);  // a failure drops the waiting run, as a failed submit does
            return;
        }
        run_.sleep(kWorkerWatchStep);
    }
}

void SearchWorker::drain(std::uint64_t generation) {
    for (;;) {
        std::optional<RunInputs> next;
        {
            std::lock_guard guard(lock_);
            if (generation != generation_) {
                --let_go_;
                return;
            }
            busy_ = false;
            replaced_at_.reset();
            if (!waiting_) {
                running_ = false;
                return;
            }
            next = std::move(waiting_);
            waiting_.reset();
            busy_ = true;
        }
        run_search(*next, run_);
    }
}

}  // namespace brisklet::modules::search
