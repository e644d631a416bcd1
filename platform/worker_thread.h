#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace brisklet::platform {

// A thread with a stack of a chosen size, joined when it is destroyed.
class WorkerThread {
public:
    // Starts `body` on a new thread; nothing when the system cannot start one. The body must not
    // throw.
    static std::optional<WorkerThread> start(std::size_t stack_bytes, std::function<void()> body);

    WorkerThread(WorkerThread&&) noexcept;
    WorkerThread& operator=(WorkerThread&&) noexcept;
    ~WorkerThread();

    void join();

    struct State;

private:
    explicit WorkerThread(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Processors this process may run on; 0 when that cannot be told.
unsigned available_processors();

// Lowers the calling thread's CPU and disk priority as far as a user may: nice 19 and the idle
// I/O class. Both are set for this thread only. False when either could not be set.
bool set_background_priority();

// The calling thread's id as the kernel numbers it (its folder under /proc/self/task).
long current_thread_id();

// True for "/" and for the mount point of a local disk file system (a block device or an
// image file), the stand-ins of a fixed drive's root.
bool is_fixed_drive_root(std::string_view path);

}  // namespace brisklet::platform
