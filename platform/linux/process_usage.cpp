/*
 * Reads per-process figures from /proc. It can sample one pid at a time, or sample through
 * ProcessRecords, which keeps each pid's stat file open between samples and notes when its CPU
 * ticks did not change. It can also sum the wait times in each thread's schedstat, or scan all
 * processes for those with a given name prefix that descend from this one. All parsing of stat
 * text is done by parse_process_stat, which also takes the page size.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "platform/file_io.h"
#include "platform/process_usage.h"

namespace brisklet::platform {

std::uint64_t process_ticks_per_second() {
    const long ticks = sysconf(_SC_CLK_TCK);
    // When sysconf reports no usable value, 100 ticks per second is assumed.
    return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
}

std::uint64_t waited_ns(int pid) {
    std::uint64_t total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return 0;
    while (const dirent* entry = readdir(dir)) {
        // This skips "." and "..", along with any other entry whose name starts with a dot.
        if (entry->d_name[0] == '.') continue;
        const auto line = read_file(tasks + "/" + entry->d_name + "/schedstat");
        if (!line) continue;
        // Only the number after the first space is added. from_chars stops at the next space, so
        // the remaining numbers are ignored.
        const auto space = line->find(' ');
        if (space == std::string::npos) continue;
        std::uint64_t waited = 0;
        const char* start = line->data() + space + 1;
        if (std::from_chars(start, line->data() + line->size(), waited).ec == std::errc()) total += waited;
    }
    closedir(dir);
    return total;
}

std::optional<ProcessSample> sample_process(int pid) {
    if (pid <= 0) return std::nullopt;
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    return parse_process_stat(*stat, static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
}

// Keeping an empty list closes every descriptor that is still open.
ProcessRecords::~ProcessRecords() { keep_only({}); }

std::optional<ProcessSample> ProcessRecords::sample(int pid) {
    if (pid <= 0) return std::nullopt;
    auto it = std::find_if(open_.begin(), open_.end(), [pid](const Record& record) { return record.pid == pid; });
    if (it == open_.end()) {
        const std::string path = "/proc/" + std::to_string(pid) + "/stat";
        // The record is stored even when open fails and holds -1. A pid whose file could not be
        // opened is then not tried again until keep_only drops its record.
        open_.push_back(Record{pid, ::open(path.c_str(), O_RDONLY | O_CLOEXEC)});
        it = std::prev(open_.end());
    }
    // This is cleared before the read, so a failed read never leaves the process marked as not
    // having run.
    it->did_not_run = false;
    if (it->descriptor < 0) return std::nullopt;
    // The record is a line of a few hundred bytes; the process's name in it is at most 64.
    char line[1024];
    // pread at offset 0 rereads the file's current contents through the same descriptor, with no
    // seek. Anything past 1024 bytes is not read.
    const ssize_t got = ::pread(it->descriptor, line, sizeof line, 0);
    // After end of data or an error, the descriptor is closed and set to -1. Later samples of this
    // pid then give nothing until keep_only removes the record.
    if (got <= 0) {
        ::close(it->descriptor);
        it->descriptor = -1;
        return std::nullopt;
    }
    static const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    auto sample = parse_process_stat(std::string_view(line, static_cast<std::size_t>(got)), page);
    if (sample) {
        // When two successive samples have equal tick counts, the process is marked as not having
        // run in between.
        it->did_not_run = it->cpu_ticks == sample->cpu_ticks;
        it->cpu_ticks = sample->cpu_ticks;
    }
    return sample;
}

bool ProcessRecords::did_not_run(int pid) const {
    const auto it = std::find_if(open_.begin(), open_.end(), [pid](const Record& record) { return record.pid == pid; });
    return it != open_.end() && it->did_not_run;
}

// Records whose pid is not in the list are closed and erased. Pids that are in the list but have
// no record are not opened here.
void ProcessRecords::keep_only(const std::vector<int>& pids) {
    std::erase_if(open_, [&](const Record& record) {
        if (std::find(pids.begin(), pids.end(), record.pid) != pids.end()) return false;
        if (record.descriptor >= 0) ::close(record.descriptor);
        return true;
    });
}

std::vector<ProcessSample> sample_descendants(std::string_view name) {
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::vector<ProcessSample> all;
    if (DIR* dir = opendir("/proc")) {
        while (const dirent* entry = readdir(dir)) {
            int pid = 0;
            const std::string_view text(entry->d_name);
            // Entries whose names do not begin with a number, such as "self", are skipped.
            if (std::from_chars(text.data(), text.data() + text.size(), pid).ec != std::errc()) continue;
            const auto stat = read_file("/proc/" + std::string(text) + "/stat");
            if (!stat) continue;
            if (auto sample = parse_process_stat(*stat, page)) all.push_back(std::move(*sample));
        }
        closedir(dir);
    }
    std::unordered_map<int, int> parent_of;
    for (const auto& sample : all) parent_of[sample.pid] = sample.parent;
    const int self = static_cast<int>(getpid());
    auto descends = [&](int pid) {
        // The walk follows parent links for at most 64 steps and stops at pid 1. It fails when a
        // parent is missing from the scan. Only ancestors are compared with this process's pid, so
        // this process itself never counts as a descendant.
        for (int step = 0; step < 64 && pid > 1; ++step) {
            const auto it = parent_of.find(pid);
            if (it == parent_of.end()) return false;
            pid = it->second;
            if (pid == self) return true;
        }
        return false;
    };
    std::vector<ProcessSample> out;
    for (auto& sample : all)
        if (sample.name.starts_with(name) && descends(sample.pid)) out.push_back(std::move(sample));
    return out;
}

}  // namespace brisklet::platform
