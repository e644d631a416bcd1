#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace brisklet::app {

// The clocks and threads of the reactions and the pet alerts. The program uses the system's;
// tests drive a fake whose sleeps move its clocks.
class Timing {
public:
    virtual ~Timing() = default;
    virtual std::chrono::steady_clock::time_point steady_now() = 0;
    // Wall clock in Unix seconds.
    virtual std::uint64_t unix_now() = 0;
    // Blocks the calling thread; used only on a reaction's own thread.
    virtual void sleep_for(std::chrono::seconds duration) = 0;
    // Runs the job on a new detached thread; the job is dropped when no thread can be made.
    virtual void start_thread(std::function<void()> job) = 0;
    // As start_thread, the new thread first waiting `delay`.
    virtual void start_thread_after(std::chrono::seconds delay, std::function<void()> job) = 0;
};

std::shared_ptr<Timing> system_timing();

}  // namespace brisklet::app
