#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The limits on the tasks (processes and threads together) a new task of this program counts
// against, and how much of each is taken: the task groups it is in (each group's pids.max binds
// every task below it), the user's process limit and the kernel's own.
namespace brisklet::platform {

struct TaskLimit {
    std::string name;  // where the limit is set, as a person would look it up
    std::uint64_t limit = 0;
    std::uint64_t used = 0;

    std::uint64_t room() const { return used >= limit ? 0 : limit - used; }
    bool operator==(const TaskLimit&) const = default;
};

// The folders of the task groups this process is in, its own first, then each one above it up to
// (not including) the hierarchy's root, from the text of /proc/self/cgroup: the unified hierarchy's
// under `unified_root`, and the pids controller's own hierarchy under `pids_root` where it has one.
// A line that is not "number:controllers:/path", or a path that climbs, gives nothing.
std::vector<std::string> task_group_folders(std::string_view proc_self_cgroup, std::string_view unified_root,
                                            std::string_view pids_root);

// A task count as the kernel writes it (pids.max, pids.current, threads-max): none for "max" or
// anything that is not one whole number.
std::optional<std::uint64_t> parse_task_count(std::string_view text);

// The tasks running on the machine from the text of /proc/loadavg (after the slash of its fourth
// field), none when malformed.
std::optional<std::uint64_t> parse_loadavg_tasks(std::string_view text);

// The limit with the least room left; none without limits.
std::optional<TaskLimit> tightest_room(const std::vector<TaskLimit>& limits);

// The smallest limit of all, whatever is taken of it; none without limits.
std::optional<TaskLimit> smallest_limit(const std::vector<TaskLimit>& limits);

// The limits that bind a new task of this process now, with what is taken of each. Reads the
// kernel's tables (a file per limit; counting the user's tasks reads a file per process of the
// user only when that limit is set): never on the shell's event loop. A limit that cannot be read
// is left out.
std::vector<TaskLimit> task_limits();

}  // namespace brisklet::platform
