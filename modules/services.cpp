#include "modules/services.h"

#include <system_error>

#include "core/external/https.h"
#include "platform/clock.h"
#include "platform/thread_name.h"

namespace brisklet::modules {

Clock system_clock() { return platform::now_unix_seconds; }

Fetch system_fetch() { return net::fetch_https; }

ThreadStarter system_threads() {
    return [](std::string name, std::function<void()> body) -> ThreadStart {
        try {
            std::thread thread([name, body = std::move(body)] {
                platform::set_current_thread_name(name);
                body();
            });
            return {std::move(thread), {}};
        } catch (const std::system_error& error) {
            return {std::nullopt, error.code().message()};
        }
    };
}

bool sleep_unless_stopped(const std::atomic<bool>& stop, int steps, std::chrono::milliseconds step) {
    for (int i = 0; i < steps; ++i) {
        if (stop.load()) return false;
        std::this_thread::sleep_for(step);
    }
    return !stop.load();
}

void StopFlag::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

bool StopFlag::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool StopFlag::sleep(double seconds) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
    return !set_;
}

void join_if_started(std::optional<std::thread>& thread) {
    if (thread && thread->joinable()) thread->join();
    thread.reset();
}

}  // namespace brisklet::modules
