#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::fastmode {

// The helper's command line after its switch: the program's socket and maybe "--remember".
struct HelperArgs {
    std::string socket;
    std::uint32_t server_pid = 0;  // the pid the socket's name carries
    bool remember = false;
};

// One or two arguments; the second exactly "--remember"; the socket an absolute path that fits
// a socket address, whose last component is "brisklet-elevated-", 1 to 10 digits that make a
// 32-bit number, "-" and exactly 32 hex digits. Anything else: nothing.
std::optional<HelperArgs> parse_helper_args(const std::vector<std::string>& args);

}  // namespace brisklet::fastmode
