/*
 * Program-wide services: the real clock and HTTPS fetch, and two ways to wait that end early once
 * a stop flag is set.
 */
#include "modules/services.h"

#include "core/external/https.h"
#include "platform/clock.h"

namespace brisklet::modules {

Clock system_clock() { return platform::now_unix_seconds; }

Fetch system_fetch() { return net::fetch_https; }

// Waits up to steps × step, checking `stop` before each step: 5 steps of 100ms wait at most 500ms.
// A given `pause` replaces the real sleep. It returns true only if the flag is still clear at the
// end, and with steps ≤ 0 it returns at once.
bool sleep_unless_stopped(const std::atomic<bool>& stop, int steps, std::chrono::milliseconds step, const Pause& pause) {
    for (int i = 0; i < steps; ++i) {
        if (stop.load()) return false;
        if (pause)
            pause(step);
        else
            std::this_thread::sleep_for(step);
    }
    return !stop.load();
}

void StopFlag::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    // Notified after the lock is released, so woken sleepers do not block on it.
    changed_.notify_all();
}

bool StopFlag::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

// True when the whole time passed unset. The predicate covers spurious wakeups and a flag set
// before the wait began.
bool StopFlag::sleep(double seconds) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
    return !set_;
}

}  // namespace brisklet::modules
