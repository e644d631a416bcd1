// Four inputs at once, one per 32-bit lane: state word i of every input sits in one register.
#include "core/blake3/compress.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define SSE41 __attribute__((target("sse4.1")))
#define SSE41_INLINE static inline __attribute__((target("sse4.1"), always_inline))

namespace brisklet::blake3::detail {
namespace {

SSE41_INLINE __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
SSE41_INLINE __m128i xor_(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
SSE41_INLINE __m128i rot16(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
SSE41_INLINE __m128i rot12(__m128i x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
SSE41_INLINE __m128i rot8(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
SSE41_INLINE __m128i rot7(__m128i x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }

SSE41_INLINE void g(__m128i* v, int a, int b, int c, int d, __m128i x, __m128i y) {
    v[a] = add(add(v[a], v[b]), x);
    v[d] = rot16(xor_(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rot12(xor_(v[b], v[c]));
    v[a] = add(add(v[a], v[b]), y);
    v[d] = rot8(xor_(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rot7(xor_(v[b], v[c]));
}

SSE41_INLINE void round_fn(__m128i* v, const __m128i* m, int r) {
    const auto& s = kSchedule[r];
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

// Rows a..d become columns: out[i] holds word i of each of the four rows.
SSE41_INLINE void transpose(__m128i* x) {
    __m128i ab01 = _mm_unpacklo_epi32(x[0], x[1]);
    __m128i ab23 = _mm_unpackhi_epi32(x[0], x[1]);
    __m128i cd01 = _mm_unpacklo_epi32(x[2], x[3]);
    __m128i cd23 = _mm_unpackhi_epi32(x[2], x[3]);
    x[0] = _mm_unpacklo_epi64(ab01, cd01);
    x[1] = _mm_unpackhi_epi64(ab01, cd01);
    x[2] = _mm_unpacklo_epi64(ab23, cd23);
    x[3] = _mm_unpackhi_epi64(ab23, cd23);
}

SSE41_INLINE void load_block(const std::uint8_t* const* inputs, std::size_t offset, __m128i* m) {
    for (int q = 0; q < 4; ++q) {
        for (int k = 0; k < 4; ++k)
            m[4 * q + k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inputs[k] + offset + 16 * q));
        transpose(m + 4 * q);
    }
}

SSE41 void hash4(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                 std::uint64_t counter, bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                 std::uint8_t flags_end, std::uint8_t* out) {
    __m128i h[8];
    for (int i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>(key[i]));
    alignas(16) std::uint32_t lo[4], hi[4];
    for (int k = 0; k < 4; ++k) {
        std::uint64_t c = counter + (increment_counter ? k : 0);
        lo[k] = static_cast<std::uint32_t>(c);
        hi[k] = static_cast<std::uint32_t>(c >> 32);
    }
    const __m128i counter_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
    const __m128i counter_hi = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
    std::uint8_t block_flags = flags | flags_start;
    for (std::size_t b = 0; b < blocks; ++b) {
        if (b + 1 == blocks) block_flags |= flags_end;
        __m128i m[16];
        load_block(inputs, b * 64, m);
        __m128i v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                         _mm_set1_epi32(static_cast<int>(kIv[0])), _mm_set1_epi32(static_cast<int>(kIv[1])),
                         _mm_set1_epi32(static_cast<int>(kIv[2])), _mm_set1_epi32(static_cast<int>(kIv[3])),
                         counter_lo, counter_hi, _mm_set1_epi32(64), _mm_set1_epi32(block_flags)};
        round_fn(v, m, 0);
        round_fn(v, m, 1);
        round_fn(v, m, 2);
        round_fn(v, m, 3);
        round_fn(v, m, 4);
        round_fn(v, m, 5);
        round_fn(v, m, 6);
        for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
        block_flags = flags;
    }
    transpose(h);
    transpose(h + 4);
    for (int k = 0; k < 4; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * k), h[k]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * k + 16), h[4 + k]);
    }
}

}  // namespace

void hash_many_sse41(const std::uint8_t* const* inputs, std::size_t count, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                     std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                     std::uint8_t* out) {
    while (count >= 4) {
        hash4(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
        if (increment_counter) counter += 4;
        inputs += 4;
        count -= 4;
        out += 4 * 32;
    }
    hash_many_portable(inputs, count, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
}

}  // namespace brisklet::blake3::detail

#endif
