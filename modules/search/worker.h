#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/result.h"
#include "modules/search/run.h"
#include "platform/bounded_workers.h"

namespace brisklet::modules::search {

// A run replaced by a newer search that has not come back this long after is taken to be stuck
// in the kernel (a file system that stopped answering): its thread is let go, and the newest
// search starts on another.
inline constexpr std::chrono::seconds kWorkerLetGo{10};
// Threads let go that may still be out at once; beyond that, searches wait for the running one.
inline constexpr std::size_t kMaxWorkersLetGo = 2;

// Where searches run: one worker thread "search", and at most kMaxWorkersLetGo let go.
std::shared_ptr<platform::BoundedWorkers> search_run_workers(
    platform::ThreadStarter starter = platform::system_thread_starter(),
    std::shared_ptr<platform::DeadlineWaiter> waiter = platform::system_deadline_waiter());

// Runs searches one at a time on `workers`, always the newest asked: a search asked while
// another runs takes the place of any that still waits, and the run in hand is given
// kWorkerLetGo to end before it is let go.
class SearchWorker : public std::enable_shared_from_this<SearchWorker> {
public:
    SearchWorker(std::shared_ptr<platform::BoundedWorkers> workers, RunDeps run);

    // Queues the run in place of a waiting one. When no thread can take it, the run is dropped
    // and "error.search.failed" returned.
    Status submit(RunInputs inputs);

private:
    // The body of each job: the run that waits, if any.
    void run_waiting();

    std::shared_ptr<platform::BoundedWorkers> workers_;
    RunDeps run_;
    std::mutex lock_;
    std::optional<RunInputs> waiting_;
    bool queued_ = false;  // a job that takes the waiting run has not begun
    std::uint64_t jobs_ = 0;
    // The newest job submitted, and the one before it: the run in hand while the newest waits.
    std::optional<platform::BoundedWorkers::Ticket> last_;
    std::optional<platform::BoundedWorkers::Ticket> in_hand_;
};

}  // namespace brisklet::modules::search
