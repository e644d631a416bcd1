#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/result.h"
#include "modules/search/run.h"
#include "platform/worker_thread.h"

namespace brisklet::modules::search {

// A worker whose run was cancelled this long ago and has not come back is taken to be stuck in
// the kernel (a file system that stopped answering): it is let go, and the newest search starts.
inline constexpr std::chrono::seconds kWorkerLetGo{10};
// Workers let go that may still be out at once; beyond that, searches wait for the running one.
inline constexpr int kMaxWorkersLetGo = 2;
// How often a search waiting behind a cancelled run looks whether that run is due to be let go.
inline constexpr std::chrono::milliseconds kWorkerWatchStep{100};

// Runs searches one at a time on one thread "search", always the newest asked: a search asked
// while another runs takes the place of any that still waits. The thread ends when nothing
// waits; the next search starts it again. A thread that stays in a cancelled run past
// kWorkerLetGo is let go (it ends on its own when it comes back) and a new one takes over: one
// thread "search-wait" watches for that while a search waits behind it, so that the search
// starts even when no other is asked.
class SearchWorker : public std::enable_shared_from_this<SearchWorker> {
public:
    SearchWorker(platform::ThreadStarter start_thread, RunDeps run);

    // Queues the run in place of a waiting one, starting a thread when none runs. When the
    // thread cannot be started the run is dropped and "error.search.failed" returned.
    Status submit(RunInputs inputs);

private:
    // The body of the thread of `generation`: runs what waits until nothing does, or until it
    // was let go.
    void drain(std::uint64_t generation);
    // Under lock_: whether the running thread was let go past its deadline just now.
    bool let_go_stuck_locked();
    // Starts the thread of `generation`; when it cannot start, what waits is dropped.
    Status start_drain(std::uint64_t generation);
    // The body of the "search-wait" thread: until the waiting run is taken, lets the thread in
    // hand go once it is past its deadline and starts the next.
    void watch();

    platform::ThreadStarter start_thread_;
    RunDeps run_;
    std::mutex lock_;
    std::optional<RunInputs> waiting_;
    bool running_ = false;
    std::uint64_t generation_ = 0;  // of the thread that takes the waiting run
    // When the running thread's current run was first replaced by a newer one.
    std::optional<std::chrono::steady_clock::time_point> replaced_at_;
    bool busy_ = false;  // the running thread is inside a run
    int let_go_ = 0;     // threads let go that have not come back
    bool watching_ = false;  // a "search-wait" thread is out
};

}  // namespace brisklet::modules::search
