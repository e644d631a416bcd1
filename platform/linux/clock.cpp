/*
 * Reads the wall clock as whole Unix seconds and the boot clock as fractional seconds, with 0
 * standing for a failed read, and supplies a DeadlineWaiter backed by a real condition variable.
 */
#include "platform/clock.h"

#include <ctime>

namespace brisklet::platform {

std::uint64_t now_unix_seconds() {
    timespec ts{};
    // A wall time before 1970 also gives 0 instead of wrapping to a huge unsigned count.
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec);
}

double boot_seconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
    // For example, 12 s and 500000000 ns give 12.5.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace brisklet::platform

namespace brisklet::platform {

namespace {

class SystemDeadlineWaiter final : public DeadlineWaiter {
public:
    Clock::time_point now() override { return Clock::now(); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Clock::time_point until,
                    const std::function<bool()>& done) override {
        return cv.wait_until(lock, until, done);
    }
};

}  // namespace

std::shared_ptr<DeadlineWaiter> system_deadline_waiter() { return std::make_shared<SystemDeadlineWaiter>(); }

}  // namespace brisklet::platform
