#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace brisklet::fastmode {

// Starts a named, detached thread; answers the system's text when it cannot.
using ThreadStarter = std::function<std::optional<std::string>(std::string name, std::function<void()> body)>;

ThreadStarter system_threads();

// A point one thread marks and another waits for.
class Finished {
public:
    void mark() {
        {
            std::lock_guard guard(lock_);
            done_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return done_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
};

}  // namespace brisklet::fastmode
