/*
 * Runs host jobs in one of two ways: an inline worker that runs each posted job at once on the
 * posting thread, or a serial worker whose single detached thread drains a mutex-guarded queue in
 * posting order. The thread waits on the condition variable until post wakes it, then run_pending
 * takes one job at a time under the lock. finish_on_worker wraps a job so the caller can wait,
 * with a limit, for it to end.
 */
#include "app/host_worker.h"

#include <future>

#include "platform/worker_thread.h"

namespace brisklet::app {
namespace {

class InlineWorker final : public HostWorker {
public:
    bool post(HostJob job) override {
        job();
        return true;
    }
};

}  // namespace

std::shared_ptr<HostWorker> inline_host_worker() { return std::make_shared<InlineWorker>(); }

bool SerialWorker::post(HostJob job) {
    {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(job));
    }
    queued_.notify_one();
    return true;
}

std::size_t SerialWorker::run_pending() {
    std::size_t ran = 0;
    while (true) {
        HostJob job;
        {
            std::lock_guard guard(lock_);
            if (jobs_.empty()) return ran;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs outside the lock, so a job that posts another job does not block on lock_.
        job();
        ++ran;
    }
}

bool SerialWorker::wait_for_job(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    return queued_.wait_for(guard, limit, [this] { return !jobs_.empty(); });
}

SysResult<std::shared_ptr<SerialWorker>> start_serial_worker(const std::string& name) {
    auto worker = std::make_shared<SerialWorker>();
    auto thread = platform::start_thread(name, [worker] {
        while (true) {
            // A wait that times out with nothing queued just loops and waits again.
            if (worker->wait_for_job(std::chrono::hours(1))) worker->run_pending();
        }
    });
    if (!thread.ok()) return thread.take_error();
    thread->detach();  // it serves the whole run, and the process ends without joining it
    return worker;
}

bool finish_on_worker(HostWorker& worker, HostJob job, std::chrono::milliseconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // The promise is shared with the wrapped job, so it stays alive if the caller stops waiting
    // first.
    if (!worker.post([done, job = std::move(job)] {
            job();
            done->set_value();
        }))
        return false;
    // False on a timeout, but the job stays queued and may still run later.
    return finished.wait_for(limit) == std::future_status::ready;
}

}  // namespace brisklet::app
