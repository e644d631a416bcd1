// Eight inputs at once, one per 32-bit lane.
#include "core/blake3/compress.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// The target attribute lets this function use AVX2 intrinsics without building the whole file for
// AVX2. Running it on a CPU without AVX2 faults, so callers check first.
#define LANES_FN __attribute__((target("avx2")))
// Helpers carry the same target, because GCC will not inline a function into a caller lacking its
// target. always_inline keeps them out of calls in the round loop.
#define LANES_INLINE static inline __attribute__((target("avx2"), always_inline))

namespace brisklet::blake3::detail {
namespace {

using Vec = __m256i;
// Eight 32-bit lanes fill one 256-bit register, so each vector holds the same state word for eight
// inputs.
constexpr int kLanes = 8;

LANES_INLINE Vec add(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
LANES_INLINE Vec xor_(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
LANES_INLINE Vec set1(std::uint32_t w) { return _mm256_set1_epi32(static_cast<int>(w)); }
// This is an aligned load: the word array must start on a 32-byte boundary.
LANES_INLINE Vec load_words(const std::uint32_t* w) { return _mm256_load_si256(reinterpret_cast<const Vec*>(w)); }
// Rotations by whole bytes are one byte shuffle; the others need two shifts and an or.
LANES_INLINE Vec rot16(Vec x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15,
                                                  14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
// A right rotation by 12 is a right shift by 12 ORed with a left shift by 20, since 12 + 20 = 32.
LANES_INLINE Vec rot12(Vec x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
LANES_INLINE Vec rot8(Vec x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1, 12, 15, 14,
                                                  13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
// Same split as rot12: 7 + 25 = 32.
LANES_INLINE Vec rot7(Vec x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

// Eight rows of eight words become columns: x[i] holds word i of each row.
LANES_INLINE void transpose(Vec* x) {
    // AVX2 unpacks work inside each 128-bit half. After the two unpack stages, each vector holds
    // one word index in its low half and the index four higher in its upper half; for example,
    // abcd04 is word 0 of rows a–d, then word 4 of rows a–d.
    Vec ab0145 = _mm256_unpacklo_epi32(x[0], x[1]);
    Vec ab2367 = _mm256_unpackhi_epi32(x[0], x[1]);
    Vec cd0145 = _mm256_unpacklo_epi32(x[2], x[3]);
    Vec cd2367 = _mm256_unpackhi_epi32(x[2], x[3]);
    Vec ef0145 = _mm256_unpacklo_epi32(x[4], x[5]);
    Vec ef2367 = _mm256_unpackhi_epi32(x[4], x[5]);
    Vec gh0145 = _mm256_unpacklo_epi32(x[6], x[7]);
    Vec gh2367 = _mm256_unpackhi_epi32(x[6], x[7]);
    Vec abcd04 = _mm256_unpacklo_epi64(ab0145, cd0145);
    Vec abcd15 = _mm256_unpackhi_epi64(ab0145, cd0145);
    Vec abcd26 = _mm256_unpacklo_epi64(ab2367, cd2367);
    Vec abcd37 = _mm256_unpackhi_epi64(ab2367, cd2367);
    Vec efgh04 = _mm256_unpacklo_epi64(ef0145, gh0145);
    Vec efgh15 = _mm256_unpackhi_epi64(ef0145, gh0145);
    Vec efgh26 = _mm256_unpacklo_epi64(ef2367, gh2367);
    Vec efgh37 = _mm256_unpackhi_epi64(ef2367, gh2367);
    // Selector 0x20 joins the low halves of both sources and 0x31 the high halves. This pairs rows
    // a–d with rows e–h for one word index.
    x[0] = _mm256_permute2x128_si256(abcd04, efgh04, 0x20);
    x[1] = _mm256_permute2x128_si256(abcd15, efgh15, 0x20);
    x[2] = _mm256_permute2x128_si256(abcd26, efgh26, 0x20);
    x[3] = _mm256_permute2x128_si256(abcd37, efgh37, 0x20);
    x[4] = _mm256_permute2x128_si256(abcd04, efgh04, 0x31);
    x[5] = _mm256_permute2x128_si256(abcd15, efgh15, 0x31);
    x[6] = _mm256_permute2x128_si256(abcd26, efgh26, 0x31);
    x[7] = _mm256_permute2x128_si256(abcd37, efgh37, 0x31);
}

// Each 64-byte block is read as two 32-byte rows: m[k] holds words 0–7 of input k and m[8+k] words
// 8–15. After the two transposes, m[i] holds message word i of all eight inputs.
LANES_INLINE void load_block(const std::uint8_t* const* inputs, std::size_t offset, Vec* m) {
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) {
        const std::uint8_t* p = inputs[k] + offset;
        m[k] = _mm256_loadu_si256(reinterpret_cast<const Vec*>(p));
        // The prefetch reaches 256 bytes, four blocks, ahead of the block being loaded.
        m[8 + k] = _mm256_loadu_si256(reinterpret_cast<const Vec*>(p + 32));
        // Eight streams at once are more than the hardware prefetcher follows well.
        _mm_prefetch(reinterpret_cast<const char*>(p + 256), _MM_HINT_T0);
    }
    transpose(m);
    transpose(m + 8);
}

// On entry h[i] holds word i of all eight chaining values. After transposing, h[k] is lane k's
// whole value, written as 32 bytes at out + 32k; h is overwritten.
LANES_INLINE void store_cvs(Vec* h, std::uint8_t* out) {
    transpose(h);
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<Vec*>(out + 32 * k), h[k]);
}

#include "core/blake3/hash_lanes.inc"

}  // namespace

LANES_FN void hash_many_avx2(const std::uint8_t* const* inputs, std::size_t count, std::size_t blocks,
                             const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                             std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                             std::uint8_t* out) {
    // Per the dispatch comment in blake3.cpp, inputs that do not fill all eight lanes are handed
    // to the narrower path passed here.
    hash_many_lanes(inputs, count, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out,
                    hash_many_sse41);
}

}  // namespace brisklet::blake3::detail

#endif
