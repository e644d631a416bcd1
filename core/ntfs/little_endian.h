#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "core/saturating.h"

namespace brisklet::ntfs {

// Loads of little-endian integers; the caller has checked that the bytes are there.
inline std::uint16_t load_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline std::uint32_t load_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;  // the host is little-endian (x86-64, arm64)
}

inline std::uint64_t load_u64(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint64_t v;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
}

using brisklet::saturating_add;
using brisklet::saturating_mul;

inline constexpr std::uint64_t kRecordNumberMask = (std::uint64_t{1} << 48) - 1;

}  // namespace brisklet::ntfs
