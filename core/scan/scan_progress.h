#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/message.h"
#include "core/scan/step_times.h"

namespace brisklet {
struct ModuleContext;
}  // namespace brisklet

namespace brisklet::scan {

// The live progress of one scan, shared by reference between the scanning threads
// and the threads that report it. Counters are updated without a lock.
struct ScanProgress {
    StepTimes steps;
    std::atomic<std::uint64_t> dirs{0};
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> bytes{0};
};

// Progress of the duplicate finder; `stage` is "sampling" or "hashing".
struct DuplicatesProgress {
    std::string stage;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
};

// {"dirs", "files", "bytes"} from a copy of the live counters.
Json write_scan_progress(const ScanProgress& progress);
// {"stage", "files_done", "files_total", "bytes_done", "bytes_total"}.
Json write_duplicates_progress(const DuplicatesProgress& progress);

// Emits "progress" with write_scan_progress of the live counters.
void emit_progress(const ModuleContext& context, const ScanProgress& progress);
// Emits "duplicates_progress" with write_duplicates_progress of the record.
void emit_duplicates_progress(const ModuleContext& context, const DuplicatesProgress& progress);

}  // namespace brisklet::scan
