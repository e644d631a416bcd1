#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace brisklet::app {

// Runs a job on the main loop once a delay has passed; false when the loop is gone. The
// program's is the shell's post_after.
using MainLoopTimer = std::function<bool(std::chrono::milliseconds delay, std::function<void()> job)>;

// The clocks and threads of the reactions and the pet alerts. The program uses the system's;
// tests drive a fake whose clocks move as they run the waiting jobs.
class Timing {
public:
    virtual ~Timing() = default;
    virtual std::chrono::steady_clock::time_point steady_now() = 0;
    // Wall clock in Unix seconds.
    virtual std::uint64_t unix_now() = 0;
    // Runs the job on a new detached thread; the job is dropped when no thread can be made.
    virtual void start_thread(std::function<void()> job) = 0;
    // As start_thread once `delay` has passed.
    virtual void start_thread_after(std::chrono::milliseconds delay, std::function<void()> job) = 0;
};

// The system's clocks and threads. A delay waits as a timeout on the main loop through `timer`
// and starts its thread only when it ends; a delay still waiting when the timing goes is
// cancelled. Without a timer (before the shell is built) delayed jobs are dropped.
std::shared_ptr<Timing> system_timing(MainLoopTimer timer = {});

}  // namespace brisklet::app
