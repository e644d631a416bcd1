/*
 * Reads this process's control-group membership into the folders whose task counts and limits
 * apply, parses task counts and the system-wide task total, and picks among collected limits.
 * Folders come from /proc/self/cgroup lines: the unified hierarchy's under one root, the pids
 * controller's under another.
 */
#include "platform/task_room.h"

#include <algorithm>
#include <charconv>

namespace brisklet::platform {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// Whether a controllers field ("pids", "cpu,pids", "name=systemd") names the pids controller.
bool names_pids(std::string_view controllers) {
    while (!controllers.empty()) {
        const auto comma = controllers.find(',');
        // Each comma-separated item must match exactly: "cpu,pids" is true, while "pidsx" and
        // "name=systemd" are false, and an empty field is false.
        if (controllers.substr(0, comma) == "pids") return true;
        if (comma == std::string_view::npos) break;
        controllers.remove_prefix(comma + 1);
    }
    return false;
}

// Adds the folder of `path` under `root` and of each group above it, the root's own left out.
// A path that is not absolute or has an empty, "." or ".." part adds nothing.
void add_chain(std::string_view root, std::string_view path, std::vector<std::string>& out) {
    if (root.empty() || path.empty() || path.front() != '/') return;
    std::vector<std::string_view> parts;
    std::string_view rest = path.substr(1);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        // Every part is checked before anything is appended, so a rejected path leaves `out`
        // untouched.
        if (part.empty() || part == "." || part == "..") return;
        parts.push_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // Deepest first: root "/r" and path "/a/b" add "/r/a/b" then "/r/a"; a path of "/" adds
    // nothing.
    for (std::size_t n = parts.size(); n > 0; --n) {
        std::string folder(root);
        for (std::size_t i = 0; i < n; ++i) {
            folder += '/';
            folder += parts[i];
        }
        out.push_back(std::move(folder));
    }
}

}  // namespace

std::vector<std::string> task_group_folders(std::string_view proc_self_cgroup, std::string_view unified_root,
                                            std::string_view pids_root) {
    std::vector<std::string> out;
    std::string_view rest = proc_self_cgroup;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const auto first = line.find(':');
        // A line needs two colons, and only the first two split it, so a colon inside the path
        // stays part of the path.
        if (first == std::string_view::npos) continue;
        const auto second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view number = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Hierarchy 0 with no controllers is the unified hierarchy; an empty root given for either
        // kind adds nothing.
        if (number == "0" && controllers.empty()) add_chain(unified_root, path, out);
        else if (names_pids(controllers)) add_chain(pids_root, path, out);
    }
    return out;
}

std::optional<std::uint64_t> parse_task_count(std::string_view text) {
    text = trimmed(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole trimmed text must be a decimal number: "max", a sign or a value beyond 64 bits
    // give nothing.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_loadavg_tasks(std::string_view text) {
    // "0.52 0.58 0.59 2/1204 56789": the fourth field is running/all.
    text = trimmed(text);
    // Fields must be separated by single spaces; fewer than four fields give nothing.
    for (int field = 0; field < 3; ++field) {
        const auto space = text.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        text.remove_prefix(space + 1);
    }
    const std::string_view fourth = text.substr(0, text.find(' '));
    const auto slash = fourth.find('/');
    // The running count must parse but is dropped, so "2/1204" answers 1204.
    if (slash == std::string_view::npos || !parse_task_count(fourth.substr(0, slash))) return std::nullopt;
    return parse_task_count(fourth.substr(slash + 1));
}

std::optional<TaskLimit> tightest_room(const std::vector<TaskLimit>& limits) {
    // An empty list gives nothing; on a tie min_element keeps the earliest entry.
    const auto it = std::min_element(limits.begin(), limits.end(),
                                     [](const TaskLimit& a, const TaskLimit& b) { return a.room() < b.room(); });
    if (it == limits.end()) return std::nullopt;
    return *it;
}

std::optional<TaskLimit> smallest_limit(const std::vector<TaskLimit>& limits) {
    // Compares only the limit field, not room, so the entry returned can differ from
    // tightest_room's.
    const auto it = std::min_element(limits.begin(), limits.end(),
                                     [](const TaskLimit& a, const TaskLimit& b) { return a.limit < b.limit; });
    if (it == limits.end()) return std::nullopt;
    return *it;
}

}  // namespace brisklet::platform
