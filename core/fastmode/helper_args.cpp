/*
 * Checks the helper's command line and takes the program's pid out of the socket path's last
 * component. The cheap checks come first: the argument count and the optional switch, then the
 * path's form and length, then the name's prefix, its decimal digits and its hex tail. Any failed
 * check returns nothing at all, never a partly filled result.
 */
#include "core/fastmode/helper_args.h"

#include <charconv>

#include "platform/helper_launch.h"

namespace brisklet::fastmode {

namespace {

constexpr std::string_view kPrefix = platform::kHelperSocketPrefix;
constexpr std::size_t kSocketAddressRoom = 107;  // sun_path holds 108 bytes with the terminator
constexpr std::size_t kRandomDigits = 32;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::optional<HelperArgs> parse_helper_args(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return std::nullopt;
    HelperArgs out;
    if (args.size() == 2) {
        if (args[1] != platform::kRememberSwitch) return std::nullopt;
        out.remember = true;
    }
    const std::string& socket = args[0];
    if (socket.empty() || socket.front() != '/' || socket.size() > kSocketAddressRoom) return std::nullopt;
    // An embedded NUL would end the path early anywhere it is used as a C string.
    if (socket.find('\0') != std::string::npos) return std::nullopt;
    // The path starts with '/', so rfind always finds a slash, and the name is everything after
    // the last one.
    const std::string_view name = std::string_view(socket).substr(socket.rfind('/') + 1);
    if (!name.starts_with(kPrefix)) return std::nullopt;
    const std::string_view rest = name.substr(kPrefix.size());
    const std::size_t dash = rest.find('-');
    // A dash at 0 means there are no digits, and one past 10 means more digits than a 32-bit
    // number can hold.
    if (dash == std::string_view::npos || dash == 0 || dash > 10) return std::nullopt;
    const std::string_view digits = rest.substr(0, dash);
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t pid = 0;
    // The digit loop has already ruled out signs and spaces, so from_chars fails here only on
    // overflow: "9999999999" passes the length check but is above 4294967295.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    const std::string_view random = rest.substr(dash + 1);
    if (random.size() != kRandomDigits) return std::nullopt;
    for (char c : random)
        if (!is_hex(c)) return std::nullopt;
    // Fields are set only once every check has passed.
    out.socket = socket;
    out.server_pid = pid;
    return out;
}

}  // namespace brisklet::fastmode
