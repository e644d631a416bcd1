#pragma once

#include <cstdint>
#include <limits>

namespace brisklet {

// Byte and item sums stop at the largest value: sizes a broken or hostile file system
// reports must not wrap a large total round to a small one.
inline std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace brisklet
