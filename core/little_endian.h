#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Little-endian integers in byte buffers, the order of the on-disk and on-wire formats we read.
namespace brisklet {

// Loads; the caller has checked that the bytes are there.
template <class T>
T load_le(std::span<const std::uint8_t> bytes, std::size_t at) {
    T v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, bytes.data() + at, sizeof(T));  // one plain load on the usual hosts
    } else {
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(bytes[at + i]) << (8 * i));
    }
    return v;
}

inline std::uint16_t load_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return load_le<std::uint16_t>(bytes, at);
}
inline std::uint32_t load_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return load_le<std::uint32_t>(bytes, at);
}
inline std::uint64_t load_u64(std::span<const std::uint8_t> bytes, std::size_t at) {
    return load_le<std::uint64_t>(bytes, at);
}

// Stores `v` into the first sizeof(T) bytes of `out`.
template <class T>
void store_le(std::span<std::uint8_t> out, T v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data(), &v, sizeof(T));
    } else {
        for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

}  // namespace brisklet
