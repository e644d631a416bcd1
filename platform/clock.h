#pragma once

#include <cstdint>

namespace brisklet::platform {

// Whole seconds since 1970-01-01 00:00 UTC; a clock set before 1970 gives 0.
std::uint64_t now_unix_seconds();

// Seconds on a monotonic clock that keeps counting while the machine is suspended; only
// differences mean anything.
double boot_seconds();

}  // namespace brisklet::platform
