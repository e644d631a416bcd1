#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::disk {

inline constexpr std::size_t kMaxTimingRecords = 20;
inline constexpr std::string_view kScanTimingsFile = "scan-timings.json";

struct TimingStep {
    std::string step;
    std::uint64_t ms = 0;
    bool operator==(const TimingStep&) const = default;
};

// One scan's timing record; the field order is the file's key order.
struct TimingRecord {
    std::uint64_t at = 0;          // Unix seconds when written
    std::string version;           // "0.3.0"
    std::string build = "release";
    std::string os = "windows";    // the platform value the manifests use
    std::string target;            // the scanned target's id
    std::uint64_t dirs = 0;
    std::uint64_t files = 0;
    std::uint64_t nodes = 0;
    std::uint64_t total_ms = 0;
    std::vector<TimingStep> steps;
    bool operator==(const TimingRecord&) const = default;
};

// The records of a "scan-timings.json" text: an array whose every element is a record object
// (all ten keys, any order, unknown keys skipped, none twice) or an array of the ten values in
// field order; steps likewise {step, ms} or [step, ms]. Anything else gives nothing.
std::optional<std::vector<TimingRecord>> parse_timing_records(std::string_view text);

// Two-space indented array of records, keys in field order.
std::string timing_records_text(const std::vector<TimingRecord>& records);

// Puts the record in front of the file's records (a missing or damaged file counts as empty),
// keeps kMaxTimingRecords and writes a temporary sibling then renames it over the file. Failures are
// ignored.
void write_timing_record(const std::filesystem::path& file, TimingRecord record);

}  // namespace brisklet::disk
