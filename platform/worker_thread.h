#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/sys_error.h"

namespace brisklet::platform {

// A started thread, joined when it is destroyed unless it was let go with detach(). An empty
// one (default-made, moved from, or handed back by a test's starter that ran nothing) has no
// thread: join and detach do nothing.
class WorkerThread {
public:
    WorkerThread();
    WorkerThread(WorkerThread&&) noexcept;
    WorkerThread& operator=(WorkerThread&&) noexcept;
    ~WorkerThread();

    bool joinable() const;
    void join();
    // Lets the thread run on alone. Callers say at the call why nothing needs to wait for it.
    void detach();

    struct State;

private:
    friend SysResult<WorkerThread> start_thread(std::string name, std::function<void()> body,
                                                std::size_t stack_bytes);
    explicit WorkerThread(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Starts `body` on a new thread named `name` (left unnamed when empty; see thread_name.h) with a
// stack of `stack_bytes` (0: the system's default). The thread owns the body. The body must not
// throw. The system's error when no thread can be started.
SysResult<WorkerThread> start_thread(std::string name, std::function<void()> body, std::size_t stack_bytes = 0);

// How modules start their threads, so that tests can hand in their own: a test's starter may run
// the body at once, keep it for later or fail, and hand back an empty WorkerThread.
using ThreadStarter = std::function<SysResult<WorkerThread>(std::string name, std::function<void()> body)>;

// start_thread with the system's default stack.
ThreadStarter system_thread_starter();

// Processors this process may run on; 0 when that cannot be told.
unsigned available_processors();

// Lowers the calling thread's CPU and disk priority as far as a user may: nice 19 and the idle
// I/O class. Both are set for this thread only. False when either could not be set.
bool set_background_priority();

// Lets the calling thread's timed waits end up to `slack` late, so that the system can wake it
// together with other work instead of on its own. False when it could not be set.
bool set_timer_slack(std::chrono::nanoseconds slack);

// The calling thread's id as the kernel numbers it (its folder under /proc/self/task).
long current_thread_id();

// What one thread of this process is doing, as the kernel tells it.
struct ThreadActivity {
    // Running or waiting for a processor: busy, not held by a device or a file system.
    bool runnable = false;
    // Time it has run and time it has waited ready to run, in nanoseconds where the kernel keeps
    // them (clock ticks otherwise): it grows while the thread is at work, however slowly.
    std::uint64_t time_on_processors = 0;
};

// The activity of the thread `thread_id` (current_thread_id() on that thread) of this process;
// nothing once it has ended or when the system does not tell.
std::optional<ThreadActivity> thread_activity(long thread_id);

}  // namespace brisklet::platform
