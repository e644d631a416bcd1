/*
 * Sums the received-bytes column of /proc/net/dev over every interface that is not loopback,
 * checking each interface's type through sysfs.
 */
#include <charconv>

#include "platform/file_io.h"
#include "platform/net_counters.h"

namespace brisklet::platform {
namespace {

// Compared with the trimmed contents of an interface's sysfs type file.
constexpr std::string_view kLoopbackType = "772";  // ARPHRD_LOOPBACK

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool is_loopback(std::string_view name) {
    // Names that are empty or could leave /sys/class/net as a path count as loopback and are
    // skipped; a type file that cannot be read counts as not loopback.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return true;
    std::optional<std::string> type = read_file(std::string("/sys/class/net/") + std::string(name) + "/type");
    return type && trim(*type) == kLoopbackType;
}

}  // namespace

std::optional<std::uint64_t> sum_received_bytes(std::string_view text,
                                                const std::function<bool(std::string_view)>& skip) {
    std::optional<std::uint64_t> sum;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;  // the two heading lines
        std::string_view name = trim(line.substr(0, colon));
        std::string_view rest = trim(line.substr(colon + 1));
        std::uint64_t bytes = 0;
        // The first number after the colon is the received-bytes count, e.g. "  eth0: 1234 56 ..."
        // gives 1234; a line without a number there is skipped.
        auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), bytes);
        if (ec != std::errc() || ptr == rest.data()) continue;
        if (skip(name)) continue;
        // sum stays empty until a line is counted, so a text with no counted interface lines
        // returns nothing.
        sum = sum.value_or(0) + bytes;
    }
    return sum;
}

std::optional<std::uint64_t> interface_bytes() {
    std::optional<std::string> text = read_file("/proc/net/dev");
    if (!text) return std::nullopt;
    std::optional<std::uint64_t> sum = sum_received_bytes(*text, is_loopback);
    // A machine with loopback alone has read fine: it received nothing.
    return sum ? sum : std::optional<std::uint64_t>(0);
}

}  // namespace brisklet::platform
