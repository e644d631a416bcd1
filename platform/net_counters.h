#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace brisklet::platform {

// The received bytes of every network interface that is not loopback, summed; nothing when the
// counters cannot be read.
std::optional<std::uint64_t> interface_bytes();

// The received-bytes column of /proc/net/dev summed over the interfaces `skip` does not name;
// nothing when no such interface line reads.
std::optional<std::uint64_t> sum_received_bytes(std::string_view proc_net_dev,
                                                const std::function<bool(std::string_view)>& skip);

}  // namespace brisklet::platform
