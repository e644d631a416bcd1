// Four inputs at once, one per 32-bit lane.
#include "core/blake3/compress.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// The target attribute lets this function use SSE4.1 and SSSE3 shuffles without building the whole
// file for them; callers check the CPU first.
#define LANES_FN __attribute__((target("sse4.1")))
#define LANES_INLINE static inline __attribute__((target("sse4.1"), always_inline))

namespace brisklet::blake3::detail {
namespace {

using Vec = __m128i;
// Four 32-bit lanes fill one 128-bit register, one input per lane.
constexpr int kLanes = 4;

LANES_INLINE Vec add(Vec a, Vec b) { return _mm_add_epi32(a, b); }
LANES_INLINE Vec xor_(Vec a, Vec b) { return _mm_xor_si128(a, b); }
LANES_INLINE Vec set1(std::uint32_t w) { return _mm_set1_epi32(static_cast<int>(w)); }
// This is an aligned load: the word array must start on a 16-byte boundary.
LANES_INLINE Vec load_words(const std::uint32_t* w) { return _mm_load_si128(reinterpret_cast<const Vec*>(w)); }
LANES_INLINE Vec rot16(Vec x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
// A right rotation by 12 is a right shift by 12 ORed with a left shift by 20; rot7 splits as 7 +
// 25 in the same way.
LANES_INLINE Vec rot12(Vec x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
LANES_INLINE Vec rot8(Vec x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
LANES_INLINE Vec rot7(Vec x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }

// Rows a..d become columns: out[i] holds word i of each of the four rows.
LANES_INLINE void transpose(Vec* x) {
    // The 32-bit unpacks interleave two rows at a time. The 64-bit unpacks then join the two
    // pairs, so each result holds one word index of all four rows.
    Vec ab01 = _mm_unpacklo_epi32(x[0], x[1]);
    Vec ab23 = _mm_unpackhi_epi32(x[0], x[1]);
    Vec cd01 = _mm_unpacklo_epi32(x[2], x[3]);
    Vec cd23 = _mm_unpackhi_epi32(x[2], x[3]);
    x[0] = _mm_unpacklo_epi64(ab01, cd01);
    x[1] = _mm_unpackhi_epi64(ab01, cd01);
    x[2] = _mm_unpacklo_epi64(ab23, cd23);
    x[3] = _mm_unpackhi_epi64(ab23, cd23);
}

// Each block is read as four 16-byte quarters. Transposing quarter q leaves m[4q + k] holding
// message word 4q + k of all four inputs.
LANES_INLINE void load_block(const std::uint8_t* const* inputs, std::size_t offset, Vec* m) {
    #pragma GCC unroll 16
    for (int q = 0; q < 4; ++q) {
        #pragma GCC unroll 16
        for (int k = 0; k < 4; ++k)
            m[4 * q + k] = _mm_loadu_si128(reinterpret_cast<const Vec*>(inputs[k] + offset + 16 * q));
        transpose(m + 4 * q);
    }
}

// h[0..3] hold words 0–3 and h[4..7] words 4–7 of the four chaining values. After both transposes,
// h[k] and h[4+k] are the two halves of lane k's value, written as 32 bytes at out + 32k.
LANES_INLINE void store_cvs(Vec* h, std::uint8_t* out) {
    transpose(h);
    transpose(h + 4);
    #pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
        _mm_storeu_si128(reinterpret_cast<Vec*>(out + 32 * k), h[k]);
        _mm_storeu_si128(reinterpret_cast<Vec*>(out + 32 * k + 16), h[4 + k]);
    }
}

#include "core/blake3/hash_lanes.inc"

}  // namespace

LANES_FN void hash_many_sse41(const std::uint8_t* const* inputs, std::size_t count, std::size_t blocks,
                              const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                              std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                              std::uint8_t* out) {
    // Leftover inputs that do not fill all four lanes go to the portable path passed here.
    hash_many_lanes(inputs, count, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out,
                    hash_many_portable);
}

}  // namespace brisklet::blake3::detail

#endif
