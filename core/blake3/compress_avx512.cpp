// Sixteen inputs at once, one per 32-bit lane; every rotation is one instruction here.
#include "core/blake3/compress.h"

#if defined(__x86_64__) || defined(__i386__)

// GCC 12 warns about the deliberately undefined pass-through operand inside its own AVX-512
// intrinsics once they are inlined (fixed in GCC 13).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define LANES_FN __attribute__((target("avx512f")))
#define LANES_INLINE static inline __attribute__((target("avx512f"), always_inline))

namespace brisklet::blake3::detail {
namespace {

using Vec = __m512i;
constexpr int kLanes = 16;

LANES_INLINE Vec add(Vec a, Vec b) { return _mm512_add_epi32(a, b); }
LANES_INLINE Vec xor_(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
LANES_INLINE Vec set1(std::uint32_t w) { return _mm512_set1_epi32(static_cast<int>(w)); }
LANES_INLINE Vec load_words(const std::uint32_t* w) { return _mm512_load_si512(w); }
LANES_INLINE Vec rot16(Vec x) { return _mm512_ror_epi32(x, 16); }
LANES_INLINE Vec rot12(Vec x) { return _mm512_ror_epi32(x, 12); }
LANES_INLINE Vec rot8(Vec x) { return _mm512_ror_epi32(x, 8); }
LANES_INLINE Vec rot7(Vec x) { return _mm512_ror_epi32(x, 7); }

// Sixteen rows of sixteen words become columns: x[i] holds word i of each row.
LANES_INLINE void transpose(Vec* x) {
    // Within each 128-bit lane L: t[2i] = words 4L, 4L+1 of rows 2i, 2i+1 interleaved, t[2i+1] the
    // next two words.
    Vec t[16];
    #pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm512_unpacklo_epi32(x[2 * i], x[2 * i + 1]);
        t[2 * i + 1] = _mm512_unpackhi_epi32(x[2 * i], x[2 * i + 1]);
    }
    // u[4j + k], lane L: word 4L + k of rows 4j..4j+3.
    Vec u[16];
    #pragma GCC unroll 16
    for (int j = 0; j < 4; ++j) {
        u[4 * j] = _mm512_unpacklo_epi64(t[4 * j], t[4 * j + 2]);
        u[4 * j + 1] = _mm512_unpackhi_epi64(t[4 * j], t[4 * j + 2]);
        u[4 * j + 2] = _mm512_unpacklo_epi64(t[4 * j + 1], t[4 * j + 3]);
        u[4 * j + 3] = _mm512_unpackhi_epi64(t[4 * j + 1], t[4 * j + 3]);
    }
    // What is left is a 4x4 transpose of 128-bit lanes among u[k], u[4+k], u[8+k], u[12+k].
    #pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
        Vec a = _mm512_shuffle_i32x4(u[k], u[4 + k], 0x44);
        Vec b = _mm512_shuffle_i32x4(u[k], u[4 + k], 0xEE);
        Vec c = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0x44);
        Vec d = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0xEE);
        x[k] = _mm512_shuffle_i32x4(a, c, 0x88);
        x[4 + k] = _mm512_shuffle_i32x4(a, c, 0xDD);
        x[8 + k] = _mm512_shuffle_i32x4(b, d, 0x88);
        x[12 + k] = _mm512_shuffle_i32x4(b, d, 0xDD);
    }
}

LANES_INLINE void load_block(const std::uint8_t* const* inputs, std::size_t offset, Vec* m) {
    #pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
        const std::uint8_t* p = inputs[k] + offset;
        m[k] = _mm512_loadu_si512(p);
        // Sixteen streams at once are more than the hardware prefetcher follows well.
        _mm_prefetch(reinterpret_cast<const char*>(p + 256), _MM_HINT_T0);
    }
    transpose(m);
}

LANES_INLINE void store_cvs(Vec* h, std::uint8_t* out) {
    // Rows 8..15 of the square are filler; row k's first eight words are lane k's value.
    Vec x[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
    transpose(x);
    #pragma GCC unroll 16
    for (int k = 0; k < 16; ++k)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * k), _mm512_castsi512_si256(x[k]));
}

#include "core/blake3/hash_lanes.inc"

}  // namespace

LANES_FN void hash_many_avx512(const std::uint8_t* const* inputs, std::size_t count, std::size_t blocks,
                               const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                               std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                               std::uint8_t* out) {
    hash_many_lanes(inputs, count, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out,
                    hash_many_avx2);
}

}  // namespace brisklet::blake3::detail

#endif
