/*
 * Converts idle and total processor counts into busy and total, and reads the aggregate line of
 * /proc/stat into idle and total ticks.
 */
#include "platform/system_state.h"

#include <charconv>
#include <vector>

namespace brisklet::platform {

CpuTimes cpu_times_from(std::uint64_t idle, std::uint64_t total) {
    return CpuTimes{idle > total ? 0 : total - idle, total};
}

std::optional<CpuTicks> parse_proc_stat_cpu(std::string_view text) {
    // The trailing space keeps per-processor lines such as "cpu0" out, and only the first line of
    // the text is read.
    if (text.substr(0, 4) != "cpu ") return std::nullopt;
    const std::string_view line = text.substr(0, text.find('\n'));
    std::vector<std::uint64_t> fields;
    std::size_t i = 4;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(line.data() + i, line.data() + line.size(), value);
        // Any token that is not an unsigned decimal number fails the whole line.
        if (ec != std::errc()) return std::nullopt;
        fields.push_back(value);
        i = static_cast<std::size_t>(end - line.data());
    }
    // user nice system idle iowait irq softirq steal [guest guest_nice]; guest time is already
    // counted in user and nice.
    if (fields.size() < 4) return std::nullopt;
    CpuTicks ticks;
    // Example: "cpu 10 0 5 80 5" gives total 100 and idle 85 (idle plus iowait).
    for (std::size_t k = 0; k < fields.size() && k < 8; ++k) ticks.total += fields[k];
    ticks.idle = fields[3] + (fields.size() > 4 ? fields[4] : 0);
    return ticks;
}

}  // namespace brisklet::platform
