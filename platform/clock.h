#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace brisklet::platform {

// Whole seconds since 1970-01-01 00:00 UTC; a clock set before 1970 gives 0.
std::uint64_t now_unix_seconds();

// Seconds on a monotonic clock that keeps counting while the machine is suspended; only
// differences mean anything.
double boot_seconds();

// The clock that deadlines are read on and the wait for what may come before them; tests give a
// fake that moves its clock instead of sleeping.
class DeadlineWaiter {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~DeadlineWaiter() = default;
    virtual Clock::time_point now() = 0;
    // Waits on `cv` (whose mutex `lock` holds) until `done()` or until `until` has passed, and
    // answers done().
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Clock::time_point until,
                            const std::function<bool()>& done) = 0;
};

// The steady clock and the condition variable's own timed wait.
std::shared_ptr<DeadlineWaiter> system_deadline_waiter();

}  // namespace brisklet::platform
