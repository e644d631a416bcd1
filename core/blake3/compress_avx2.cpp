// Eight inputs at once, one per 32-bit lane: state word i of every input sits in one register.
#include "core/blake3/compress.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define AVX2 __attribute__((target("avx2")))
#define AVX2_INLINE static inline __attribute__((target("avx2"), always_inline))

namespace brisklet::blake3::detail {
namespace {

AVX2_INLINE __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
AVX2_INLINE __m256i xor_(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
AVX2_INLINE __m256i rot16(__m256i x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15,
                                                  14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
AVX2_INLINE __m256i rot12(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
AVX2_INLINE __m256i rot8(__m256i x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1, 12, 15, 14,
                                                  13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
AVX2_INLINE __m256i rot7(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

AVX2_INLINE void g(__m256i* v, int a, int b, int c, int d, __m256i x, __m256i y) {
    v[a] = add(add(v[a], v[b]), x);
    v[d] = rot16(xor_(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rot12(xor_(v[b], v[c]));
    v[a] = add(add(v[a], v[b]), y);
    v[d] = rot8(xor_(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rot7(xor_(v[b], v[c]));
}

AVX2_INLINE void round_fn(__m256i* v, const __m256i* m, int r) {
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

// Eight rows of eight words become columns: x[i] holds word i of each row.
AVX2_INLINE void transpose(__m256i* x) {
    __m256i ab0145 = _mm256_unpacklo_epi32(x[0], x[1]);
    __m256i ab2367 = _mm256_unpackhi_epi32(x[0], x[1]);
    __m256i cd0145 = _mm256_unpacklo_epi32(x[2], x[3]);
    __m256i cd2367 = _mm256_unpackhi_epi32(x[2], x[3]);
    __m256i ef0145 = _mm256_unpacklo_epi32(x[4], x[5]);
    __m256i ef2367 = _mm256_unpackhi_epi32(x[4], x[5]);
    __m256i gh0145 = _mm256_unpacklo_epi32(x[6], x[7]);
    __m256i gh2367 = _mm256_unpackhi_epi32(x[6], x[7]);
    __m256i abcd04 = _mm256_unpacklo_epi64(ab0145, cd0145);
    __m256i abcd15 = _mm256_unpackhi_epi64(ab0145, cd0145);
    __m256i abcd26 = _mm256_unpacklo_epi64(ab2367, cd2367);
    __m256i abcd37 = _mm256_unpackhi_epi64(ab2367, cd2367);
    __m256i efgh04 = _mm256_unpacklo_epi64(ef0145, gh0145);
    __m256i efgh15 = _mm256_unpackhi_epi64(ef0145, gh0145);
    __m256i efgh26 = _mm256_unpacklo_epi64(ef2367, gh2367);
    __m256i efgh37 = _mm256_unpackhi_epi64(ef2367, gh2367);
    x[0] = _mm256_permute2x128_si256(abcd04, efgh04, 0x20);
    x[1] = _mm256_permute2x128_si256(abcd15, efgh15, 0x20);
    x[2] = _mm256_permute2x128_si256(abcd26, efgh26, 0x20);
    x[3] = _mm256_permute2x128_si256(abcd37, efgh37, 0x20);
    x[4] = _mm256_permute2x128_si256(abcd04, efgh04, 0x31);
    x[5] = _mm256_permute2x128_si256(abcd15, efgh15, 0x31);
    x[6] = _mm256_permute2x128_si256(abcd26, efgh26, 0x31);
    x[7] = _mm256_permute2x128_si256(abcd37, efgh37, 0x31);
}

AVX2_INLINE void load_block(const std::uint8_t* const* inputs, std::size_t offset, __m256i* m) {
    for (int half = 0; half < 2; ++half) {
        for (int k = 0; k < 8; ++k)
            m[8 * half + k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inputs[k] + offset + 32 * half));
        transpose(m + 8 * half);
    }
}

AVX2 void hash8(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                std::uint64_t counter, bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                std::uint8_t flags_end, std::uint8_t* out) {
    __m256i h[8];
    for (int i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(key[i]));
    alignas(32) std::uint32_t lo[8], hi[8];
    for (int k = 0; k < 8; ++k) {
        std::uint64_t c = counter + (increment_counter ? k : 0);
        lo[k] = static_cast<std::uint32_t>(c);
        hi[k] = static_cast<std::uint32_t>(c >> 32);
    }
    const __m256i counter_lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo));
    const __m256i counter_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));
    std::uint8_t block_flags = flags | flags_start;
    for (std::size_t b = 0; b < blocks; ++b) {
        if (b + 1 == blocks) block_flags |= flags_end;
        __m256i m[16];
        load_block(inputs, b * 64, m);
        __m256i v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                         _mm256_set1_epi32(static_cast<int>(kIv[0])), _mm256_set1_epi32(static_cast<int>(kIv[1])),
                         _mm256_set1_epi32(static_cast<int>(kIv[2])), _mm256_set1_epi32(static_cast<int>(kIv[3])),
                         counter_lo, counter_hi, _mm256_set1_epi32(64), _mm256_set1_epi32(block_flags)};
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
    for (int k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * k), h[k]);
}

}  // namespace

void hash_many_avx2(const std::uint8_t* const* inputs, std::size_t count, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                    std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                    std::uint8_t* out) {
    while (count >= 8) {
        hash8(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
        if (increment_counter) counter += 8;
        inputs += 8;
        count -= 8;
        out += 8 * 32;
    }
    hash_many_sse41(inputs, count, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
}

}  // namespace brisklet::blake3::detail

#endif
