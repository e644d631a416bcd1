#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace brisklet::platform {

// Fills the buffer from the system's cryptographic random source; false when it cannot.
bool fill_random(std::span<std::uint8_t> out);

// `bytes` random bytes from the same source as lower-case hex (twice as many letters); nothing
// when the source cannot give them, so that no caller names a file with a guessable name.
std::optional<std::string> random_hex(std::size_t bytes);

}  // namespace brisklet::platform
