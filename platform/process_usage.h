#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the processes this program started take: processor time and resident memory, read from
// the system's process records. Every call reads files: never on the shell's event loop.
namespace brisklet::platform {

struct ProcessSample {
    int pid = 0;
    std::string name;                 // the process's short name
    int parent = 0;
    std::uint64_t cpu_ticks = 0;      // user and system time, in clock ticks
    std::uint64_t resident_bytes = 0;
    // Time its threads were ready to run but waited for a processor, in nanoseconds (see
    // waited_ns): on a machine whose processors are all busy, what a process wants is what it used
    // and what it waited. Not read by sample_descendants.
    std::uint64_t waited_ns = 0;
    std::uint64_t threads = 0;        // threads it runs
};

// One /proc/<pid>/stat line read into a sample (resident pages times `page_size`); none when malformed.
std::optional<ProcessSample> parse_process_stat(std::string_view line, std::uint64_t page_size);

// One process's sample from its own record (a single small read); none when it is gone.
std::optional<ProcessSample> sample_process(int pid);

// Samples processes looked at again and again: each record's descriptor is kept open and read
// again in one call, and a process that ended reads as gone, never as a later one given its
// number. One thread at a time.
class ProcessRecords {
public:
    ProcessRecords() = default;
    ~ProcessRecords();
    ProcessRecords(const ProcessRecords&) = delete;
    ProcessRecords& operator=(const ProcessRecords&) = delete;

    // None when the process is gone (or was gone at an earlier sample by this number).
    std::optional<ProcessSample> sample(int pid);
    // Whether the last sample of `pid` found the processor time of the sample before it: the
    // process did not run between them. False after its first sample, or once it is gone.
    bool did_not_run(int pid) const;
    // Closes the records of the processes not in `pids`.
    void keep_only(const std::vector<int>& pids);

private:
    struct Record {
        int pid = 0;
        int descriptor = -1;  // -1: gone
        std::optional<std::uint64_t> cpu_ticks;
        bool did_not_run = false;
    };
    std::vector<Record> open_;
};

// The processes descended from this one whose short name starts with `name`.
std::vector<ProcessSample> sample_descendants(std::string_view name);

// The time the process's threads waited for a processor (the second field of each thread's
// schedstat line), in nanoseconds; 0 where the system keeps no such record. Reads a file per thread.
std::uint64_t waited_ns(int pid);

// Clock ticks per second for cpu_ticks.
std::uint64_t process_ticks_per_second();

// The pids of `after` that, since `before` (taken `elapsed` earlier), used or waited for more
// than `share` of one processor, or hold more than `resident_limit` bytes.
std::vector<int> busy_or_large(const std::vector<ProcessSample>& before, const std::vector<ProcessSample>& after,
                               std::chrono::milliseconds elapsed, std::uint64_t ticks_per_second, double share,
                               std::uint64_t resident_limit);

}  // namespace brisklet::platform
