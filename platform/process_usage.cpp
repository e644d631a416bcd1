/*
 * Turns stat lines into samples and picks the pids whose processor use, waits included, or
 * resident memory passed a bar between two sets of samples.
 */
#include "platform/process_usage.h"

#include <unordered_map>

#include "platform/proc_stat.h"

namespace brisklet::platform {

std::optional<ProcessSample> parse_process_stat(std::string_view line, std::uint64_t page_size) {
    const auto stat = split_proc_stat(line);
    if (!stat) return std::nullopt;
    // ppid (4), utime (14), stime (15), num_threads (20), rss (24) in pages.
    const auto parent = stat->number(4), user = stat->number(14), system = stat->number(15), pages = stat->number(24);
    // Parent, both times and resident pages are required; only the thread count falls back to 0,
    // and waited_ns stays 0 here.
    if (!parent || !user || !system || !pages) return std::nullopt;
    ProcessSample sample;
    sample.threads = stat->number(20).value_or(0);
    sample.pid = stat->pid;
    sample.name = std::string(stat->name);
    sample.parent = static_cast<int>(*parent);
    sample.cpu_ticks = *user + *system;
    // Example: 1000 resident pages with a 4096-byte page size give 4096000 bytes.
    sample.resident_bytes = *pages * page_size;
    return sample;
}

std::vector<int> busy_or_large(const std::vector<ProcessSample>& before, const std::vector<ProcessSample>& after,
                               std::chrono::milliseconds elapsed, std::uint64_t ticks_per_second, double share,
                               std::uint64_t resident_limit) {
    std::unordered_map<int, const ProcessSample*> earlier;
    // Points into `before`; with a repeated pid the last sample wins.
    for (const auto& sample : before) earlier[sample.pid] = &sample;
    const double seconds = static_cast<double>(elapsed.count()) / 1000.0;
    std::vector<int> out;
    for (const auto& sample : after) {
        bool busy = false;
        // A pid absent from `before`, or whose ticks went down, is never busy and can be listed
        // only for its memory.
        if (const auto it = earlier.find(sample.pid); it != earlier.end() && seconds > 0 && ticks_per_second > 0 &&
                                                       sample.cpu_ticks >= it->second->cpu_ticks) {
            const double used = static_cast<double>(sample.cpu_ticks - it->second->cpu_ticks) /
                                static_cast<double>(ticks_per_second);
            // Threads that ended meanwhile take their waits with them: never below nothing.
            const std::uint64_t waited_ns =
                sample.waited_ns > it->second->waited_ns ? sample.waited_ns - it->second->waited_ns : 0;
            // Example: 2000 ms elapsed, 100 ticks per second and share 0.5 set the bar at 1
            // second; 80 ticks (0.8 s) plus 300000000 ns waited (0.3 s) make 1.1, so the process
            // is busy.
            busy = used + static_cast<double>(waited_ns) / 1e9 > share * seconds;
        }
        if (busy || sample.resident_bytes > resident_limit) out.push_back(sample.pid);
    }
    return out;
}

}  // namespace brisklet::platform
