#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brisklet::platform {

// Whether the user is busy with something that should not be interrupted.
struct NotificationState {
    bool busy = false;          // a full-screen program has the focus
    bool presentation = false;  // the system is in a presentation mode
};

// Answers nothing when the desktop cannot be asked (no display).
std::optional<NotificationState> notification_state();

// Seconds since the last keyboard or pointer input of the user; nothing when unknown.
std::optional<double> idle_seconds();

// System-wide processor time since boot in 100-nanosecond units; compare two samples.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};
std::optional<CpuTimes> cpu_times();

// busy = total - idle, 0 when idle exceeds total (a clock anomaly).
CpuTimes cpu_times_from(std::uint64_t idle, std::uint64_t total);

// Reads the aggregate "cpu" line of /proc/stat (in clock ticks) into idle and total ticks.
struct CpuTicks {
    std::uint64_t idle = 0;
    std::uint64_t total = 0;
};
std::optional<CpuTicks> parse_proc_stat_cpu(std::string_view proc_stat);

struct ReadExact {
    bool ok = false;
    std::size_t bytes = 0;
};
// Fills the buffer from the file as far as it goes: ok with a short count at end of file, not ok
// with the bytes read so far on a read error. Interrupted reads are retried.
ReadExact read_exact(int fd, std::span<std::byte> buffer);

// An honest label of the running system, such as "linux-debian-12" ("linux-unknown" when unknown).
std::string os_label();

}  // namespace brisklet::platform
