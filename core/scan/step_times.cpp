/*
 * Collects named durations and counts for one scan in a vector behind one mutex, so any thread can
 * record or append while another takes a copy.
 */
#include "core/scan/step_times.h"

namespace brisklet::scan {

StepTimes::Instant StepTimes::record(std::string_view name, Instant since) {
    const Instant now = Clock::now();
    std::uint64_t ms = 0;
    // Whole milliseconds, truncated (1.9 ms counts as 1). The clock is read before the lock is
    // taken, so time spent waiting for the lock is not counted.
    if (now > since) ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
    std::lock_guard lock(mutex_);
    steps_.emplace_back(std::string(name), ms);
    return now;
}

void StepTimes::append(std::vector<StepTime> entries) {
    std::lock_guard lock(mutex_);
    for (StepTime& entry : entries) steps_.push_back(std::move(entry));
}

std::vector<StepTime> StepTimes::snapshot() const {
    std::lock_guard lock(mutex_);
    return steps_;
}

}  // namespace brisklet::scan
