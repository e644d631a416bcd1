#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/sys_error.h"

// Where the program's host work runs: module calls, the settings commands and the modules'
// starts and stops. The main loop posts that work here and goes on painting; the work answers
// the page or posts its GTK part back to the loop when it is done.
namespace brisklet::app {

using HostJob = std::function<void()>;

class HostWorker {
public:
    virtual ~HostWorker() = default;
    // Queues the job behind those posted before; false (the job dropped) when it cannot run.
    virtual bool post(HostJob job) = 0;
};

// Runs each job at once on the posting thread. Tests use it where nothing may wait.
std::shared_ptr<HostWorker> inline_host_worker();

// One thread that runs the jobs one at a time in the order they were posted.
class SerialWorker final : public HostWorker {
public:
    bool post(HostJob job) override;
    // Runs the queued jobs, also those they queue, until none is left; answers how many ran.
    // The thread's loop; tests call it directly.
    std::size_t run_pending();
    // Blocks until a job is queued (or `limit` has passed) and answers whether one is.
    bool wait_for_job(std::chrono::milliseconds limit);

private:
    std::mutex lock_;
    std::condition_variable queued_;
    std::deque<HostJob> jobs_;
};

// A serial worker with its thread started under `name`, or the system's error when no thread starts.
SysResult<std::shared_ptr<SerialWorker>> start_serial_worker(const std::string& name);

// Runs the job on the worker and waits for it at most `limit`; answers whether it finished.
// For the end of the run only, when the main loop has nothing left to paint.
bool finish_on_worker(HostWorker& worker, HostJob job, std::chrono::milliseconds limit);

}  // namespace brisklet::app
