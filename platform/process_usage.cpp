#include "platform/process_usage.h"

#include <charconv>
#include <unordered_map>

namespace brisklet::platform {

std::optional<ProcessSample> parse_process_stat(std::string_view line, std::uint64_t page_size) {
    // pid (name) state ppid ... utime (14) stime (15) ... rss (24); the name may hold spaces and ")".
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcessSample sample;
    if (std::from_chars(line.data(), line.data() + open, sample.pid).ec != std::errc() || sample.pid <= 0)
        return std::nullopt;
    sample.name = std::string(line.substr(open + 1, close - open - 1));
    std::vector<std::string_view> fields;  // from field 3 (state) on
    std::size_t at = close + 1;
    while (at < line.size() && fields.size() < 22) {
        while (at < line.size() && line[at] == ' ') ++at;
        const std::size_t end = line.find_first_of(" \n", at);
        const std::size_t stop = end == std::string_view::npos ? line.size() : end;
        if (stop > at) fields.push_back(line.substr(at, stop - at));
        at = stop;
    }
    if (fields.size() < 22) return std::nullopt;
    auto number = [](std::string_view text, std::uint64_t& out) {
        return std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc();
    };
    std::uint64_t parent = 0, user = 0, system = 0, pages = 0;
    if (!number(fields[1], parent) || !number(fields[11], user) || !number(fields[12], system) ||
        !number(fields[21], pages))
        return std::nullopt;
    sample.parent = static_cast<int>(parent);
    sample.cpu_ticks = user + system;
    sample.resident_bytes = pages * page_size;
    return sample;
}

std::vector<int> busy_or_large(const std::vector<ProcessSample>& before, const std::vector<ProcessSample>& after,
                               std::chrono::milliseconds elapsed, std::uint64_t ticks_per_second, double share,
                               std::uint64_t resident_limit) {
    std::unordered_map<int, const ProcessSample*> earlier;
    for (const auto& sample : before) earlier[sample.pid] = &sample;
    const double seconds = static_cast<double>(elapsed.count()) / 1000.0;
    std::vector<int> out;
    for (const auto& sample : after) {
        bool busy = false;
        if (const auto it = earlier.find(sample.pid); it != earlier.end() && seconds > 0 && ticks_per_second > 0 &&
                                                       sample.cpu_ticks >= it->second->cpu_ticks) {
            const double used = static_cast<double>(sample.cpu_ticks - it->second->cpu_ticks) /
                                static_cast<double>(ticks_per_second);
            // Threads that ended meanwhile take their waits with them: never below nothing.
            const std::uint64_t waited_ns =
                sample.waited_ns > it->second->waited_ns ? sample.waited_ns - it->second->waited_ns : 0;
            busy = used + static_cast<double>(waited_ns) / 1e9 > share * seconds;
        }
        if (busy || sample.resident_bytes > resident_limit) out.push_back(sample.pid);
    }
    return out;
}

}  // namespace brisklet::platform
