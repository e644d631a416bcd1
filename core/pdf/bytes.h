#pragma once

#include <cstddef>
#include <string>

namespace brisklet::pdf {

// Grows a byte buffer to exactly `capacity`; std::string's own growth at least doubles, which
// near the decoding limits would hold twice the memory that is needed.
inline void reserve_exact(std::string& bytes, size_t capacity) {
    if (capacity <= bytes.capacity()) return;
    std::string bigger;
    bigger.reserve(capacity);
    bigger.append(bytes);
    bytes.swap(bigger);
}

}  // namespace brisklet::pdf
