#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisklet::scan {

// (step name, value): milliseconds, or a count for names beginning with "count_".
using StepTime = std::pair<std::string, std::uint64_t>;

// The step timings of one scan, shared by its threads.
class StepTimes {
public:
    using Clock = std::chrono::steady_clock;
    using Instant = Clock::time_point;

    // Appends (name, whole milliseconds from `since` to now; 0 when `since` is later)
    // and answers now, the start of the caller's next step.
    Instant record(std::string_view name, Instant since);
    // Appends entries as they are, in order, under one lock.
    void append(std::vector<StepTime> entries);
    std::vector<StepTime> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::vector<StepTime> steps_;
};

}  // namespace brisklet::scan
