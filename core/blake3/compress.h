#pragma once

// Internal to the BLAKE3 library: the compression function and the many-input forms of each path.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/blake3/blake3.h"

namespace brisklet::blake3::detail {

enum Flags : std::uint8_t {
    kChunkStart = 1,
    kChunkEnd = 2,
    kParent = 4,
    kRoot = 8,
};

inline constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Message word order of each of the seven rounds: the permutation applied once more per round.
constexpr std::array<std::array<std::uint8_t, 16>, 7> make_schedule() {
    constexpr std::uint8_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
    std::array<std::array<std::uint8_t, 16>, 7> s{};
    for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
    for (std::size_t r = 1; r < 7; ++r)
        for (std::size_t i = 0; i < 16; ++i) s[r][i] = s[r - 1][kPermutation[i]];
    return s;
}
inline constexpr auto kSchedule = make_schedule();

void compress_in_place(std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
                       std::uint64_t counter, std::uint8_t flags);
void compress_xof(const std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
                  std::uint64_t counter, std::uint8_t flags, std::uint8_t out[64]);

// Hashes `count` inputs of `blocks` whole blocks each, from the key words, into 32-byte chaining
// values at `out`. The counter of input i is counter + i when `increment_counter`, else counter;
// `flags_start` marks the first block of each input and `flags_end` the last.
using HashMany = void(const std::uint8_t* const* inputs, std::size_t count, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                      std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out);
using HashManyFn = HashMany*;

HashMany hash_many_portable;
// Defined only where the target exists (x86-64); callers check the CPU first.
HashMany hash_many_sse41;
HashMany hash_many_avx2;
HashMany hash_many_avx512;

inline std::uint32_t load32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

inline void store32(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w);
    p[1] = static_cast<std::uint8_t>(w >> 8);
    p[2] = static_cast<std::uint8_t>(w >> 16);
    p[3] = static_cast<std::uint8_t>(w >> 24);
}

}  // namespace brisklet::blake3::detail
