#pragma once

#include <cstdint>
#include <span>

namespace brisklet::platform {

// Fills the buffer from the system's cryptographic random source; false when it cannot.
bool fill_random(std::span<std::uint8_t> out);

}  // namespace brisklet::platform
