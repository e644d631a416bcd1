/*
 * Gathers the task limits that can keep the process from starting threads, each with how many
 * tasks count against it now. These are the pids controller of each control group this process is
 * in, the user's RLIMIT_NPROC counted against tasks found in /proc, and the kernel-wide
 * threads-max and pid_max counted against the running total from /proc/loadavg. A limit is listed
 * only when both its ceiling and its current count can be read.
 */
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/file_io.h"
#include "platform/process_usage.h"
#include "platform/task_room.h"

namespace brisklet::platform {
namespace {

// The tasks of the processes whose record belongs to the user, as RLIMIT_NPROC counts them.
std::uint64_t user_tasks(uid_t user) {
    std::uint64_t total = 0;
    DIR* dir = opendir("/proc");
    // If /proc cannot be listed, the count is 0.
    if (dir == nullptr) return 0;
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        // Only folders whose name starts with a digit from 1 to 9 are processes; names such as
        // self and sys are skipped.
        if (*name < '1' || *name > '9') continue;
        const std::string folder = std::string("/proc/") + name;
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || info.st_uid != user) continue;
        const auto line = read_file(folder + "/stat");
        if (!line) continue;
        // A process that reports no threads still counts as one task. A process that exits during
        // the scan is skipped.
        if (const auto sample = parse_process_stat(*line, page)) total += std::max<std::uint64_t>(sample->threads, 1);
    }
    closedir(dir);
    return total;
}

void add_kernel_limit(const char* file, const char* name, std::optional<std::uint64_t> running,
                      std::vector<TaskLimit>& out) {
    const auto text = read_file(file);
    const auto limit = text ? parse_task_count(*text) : std::nullopt;
    // A limit is left out of the list when its value or the running count is unknown.
    if (limit && running) out.push_back(TaskLimit{name, *limit, *running});
}

}  // namespace

std::vector<TaskLimit> task_limits() {
    std::vector<TaskLimit> out;
    if (const auto groups = read_file("/proc/self/cgroup")) {
        struct stat info {};
        // The unified hierarchy is the mount itself on a system without the older ones beside it.
        const bool unified_alone = ::stat("/sys/fs/cgroup/cgroup.controllers", &info) == 0;
        for (const std::string& folder : task_group_folders(
                 *groups, unified_alone ? "/sys/fs/cgroup" : "/sys/fs/cgroup/unified", "/sys/fs/cgroup/pids")) {
            const auto max_text = read_file(folder + "/pids.max");
            const auto current_text = read_file(folder + "/pids.current");
            const auto max = max_text ? parse_task_count(*max_text) : std::nullopt;
            const auto current = current_text ? parse_task_count(*current_text) : std::nullopt;
            if (max && current) out.push_back(TaskLimit{folder + "/pids.max", *max, *current});
        }
    }
    // The kernel lets a process with the administrator's powers past RLIMIT_NPROC.
    rlimit processes{};
    // An unlimited RLIMIT_NPROC gives no entry.
    if (::geteuid() != 0 && ::getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY)
        out.push_back(TaskLimit{"RLIMIT_NPROC", static_cast<std::uint64_t>(processes.rlim_cur), user_tasks(::getuid())});
    const auto load = read_file("/proc/loadavg");
    // The one running count from /proc/loadavg is used for both kernel-wide limits.
    const auto running = load ? parse_loadavg_tasks(*load) : std::nullopt;
    add_kernel_limit("/proc/sys/kernel/threads-max", "kernel.threads-max", running, out);
    add_kernel_limit("/proc/sys/kernel/pid_max", "kernel.pid_max", running, out);
    return out;
}

}  // namespace brisklet::platform
