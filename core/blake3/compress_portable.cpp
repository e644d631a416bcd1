/*
 * Computes the compression function one block at a time in plain 32-bit arithmetic, the path every
 * CPU can run. The incremental hasher also calls compress_in_place and compress_xof directly for
 * single blocks. compress_state fills the 16-word state and runs the seven rounds.
 * compress_in_place folds that state into a new chaining value, and compress_xof expands it into
 * 64 output bytes. hash_many_portable chains each input's blocks through compress_in_place, one
 * input after another.
 */
#include "core/blake3/compress.h"

#include <cstring>

namespace brisklet::blake3::detail {
namespace {

// Only called with c of 7, 8, 12 or 16, so neither shift reaches 32, which would be undefined for
// a 32-bit value.
inline std::uint32_t rotr(std::uint32_t w, int c) { return (w >> c) | (w << (32 - c)); }

inline void g(std::uint32_t* v, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 7);
}

// State layout: words 0–7 are the chaining value and 8–11 the first four IV words. Words 12 and 13
// are the low and high halves of the 64-bit counter, 14 is the count of bytes used in the block (0
// to 64), and 15 the flags.
void compress_state(std::uint32_t v[16], const std::uint32_t cv[8], const std::uint8_t block[64],
                    std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
    for (int i = 0; i < 8; ++i) v[i] = cv[i];
    for (int i = 0; i < 4; ++i) v[8 + i] = kIv[i];
    v[12] = static_cast<std::uint32_t>(counter);
    v[13] = static_cast<std::uint32_t>(counter >> 32);
    v[14] = block_len;
    v[15] = flags;
    // Unrolled, every message index is a constant.
#pragma GCC unroll 7
    for (const auto& s : kSchedule) {
        // Each round mixes the four columns of the 4x4 state, then its four diagonals; s gives
        // that round's message word order.
        g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
}

}  // namespace

void compress_in_place(std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
                       std::uint64_t counter, std::uint8_t flags) {
    std::uint32_t v[16];
    compress_state(v, cv, block, block_len, counter, flags);
    // The new chaining value is the first half of the state XORed with the second half.
    for (int i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
}

void compress_xof(const std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
                  std::uint64_t counter, std::uint8_t flags, std::uint8_t out[64]) {
    std::uint32_t v[16];
    compress_state(v, cv, block, block_len, counter, flags);
    for (int i = 0; i < 8; ++i) {
        store32(out + 4 * i, v[i] ^ v[i + 8]);
        // The second 32 bytes XOR the second half with the input chaining value, so one call
        // yields 64 output bytes.
        store32(out + 32 + 4 * i, v[i + 8] ^ cv[i]);
    }
}

void hash_many_portable(const std::uint8_t* const* inputs, std::size_t count, std::size_t blocks,
                        const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                        std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                        std::uint8_t* out) {
    for (std::size_t n = 0; n < count; ++n) {
        std::uint32_t cv[8];
        std::memcpy(cv, key, sizeof cv);
        std::uint8_t block_flags = flags | flags_start;
        for (std::size_t b = 0; b < blocks; ++b) {
            // The first block carries flags_start and the last flags_end; a one-block input
            // carries both. For a 16-block chunk, block 0 gets kChunkStart and block 15 gets
            // kChunkEnd.
            if (b + 1 == blocks) block_flags |= flags_end;
            // block_len is always 64, so every input must consist of whole blocks.
            compress_in_place(cv, inputs[n] + b * 64, 64, counter, block_flags);
            block_flags = flags;
        }
        for (int i = 0; i < 8; ++i) store32(out + n * 32 + 4 * i, cv[i]);
        // Chunks pass true so that input n gets counter + n; parent nodes pass false and all share
        // the same counter.
        if (increment_counter) ++counter;
    }
}

}  // namespace brisklet::blake3::detail
