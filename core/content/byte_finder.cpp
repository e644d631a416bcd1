/*
 * Finds a byte string in text, either exactly or with the text's ASCII capitals read as lower
 * case. The constructor uses a fixed rarity table to pick two probe offsets in the needle. Each
 * search compares those two bytes for a whole vector block of start positions at once, checks each
 * candidate in full, and finishes the last few starts with a plain search. AVX2 is chosen at run
 * time when the processor has it, and SSE2 otherwise. The folded search can also report a NUL byte
 * anywhere in the text.
 */
#include "core/content/byte_finder.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BRISKLET_FINDER_X86 1
#endif

namespace brisklet::content {

namespace {

// How common a byte is in text and code, higher is more common; the probes use the rarest.
constexpr std::array<std::uint8_t, 256> make_rank() {
    std::array<std::uint8_t, 256> rank{};
    // Default ranks are 40 for ASCII and 20 for bytes 0x80 and up. The lines below raise the bytes
    // common in text and code, and a later line wins where sets overlap: k is set to 120, then to
    // 70.
    for (int b = 0; b < 256; ++b) rank[b] = b < 0x80 ? 40 : 20;
    rank[0] = 60;
    for (char c : std::string_view("0123456789")) rank[static_cast<std::uint8_t>(c)] = 90;
    for (char c : std::string_view("bcdfghklmpuwy")) rank[static_cast<std::uint8_t>(c)] = 120;
    for (char c : std::string_view("etaoinsrl")) rank[static_cast<std::uint8_t>(c)] = 160;
    for (char c : std::string_view("jqxzvk")) rank[static_cast<std::uint8_t>(c)] = 70;
    for (char c : std::string_view("(){}[];,.=_-\"'/*:<>")) rank[static_cast<std::uint8_t>(c)] = 140;
    rank[' '] = 250;
    rank['\n'] = 200;
    rank['\t'] = 180;
    rank['\r'] = 120;
    return rank;
}
constexpr std::array<std::uint8_t, 256> kRank = make_rank();

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the text at `p`, its capital letters lower-cased, reads as the needle.
bool folded_equal(const char* p, std::string_view needle) {
    // Reads needle.size() bytes from p, so the caller keeps p + n inside the text; only the text
    // side is folded, never the needle.
    for (std::size_t k = 0; k < needle.size(); ++k)
        if (fold(p[k]) != needle[k]) return false;
    return true;
}

// Where a vector scan stopped: the hit it found (or npos), the start offset it would have looked
// at next, and whether it stopped at a NUL byte. Every byte from the first probe's offset up to
// `next` plus that offset was looked at for a NUL when asked to.
struct ScanEnd {
    std::size_t at;
    std::size_t next;
    bool nul;
};

// Returns false for an empty or reversed range, so callers may pass a start that lies past the end
// of the text.
bool nul_between(std::string_view text, std::size_t from, std::size_t to) {
    return from < to && std::memchr(text.data() + from, 0, to - from) != nullptr;
}

#ifdef BRISKLET_FINDER_X86

bool has_avx2() {
    // The processor is asked once, on the first call; every later call reads the cached answer.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

__attribute__((target("avx2"))) std::size_t find_avx2(std::string_view text, std::string_view needle,
                                                       std::size_t first, std::size_t second) {
    const std::size_t n = needle.size();
    const char* base = text.data();
    const std::size_t last_start = text.size() - n;  // text.size() >= n here
    const __m256i a = _mm256_set1_epi8(needle[first]);
    const __m256i b = _mm256_set1_epi8(needle[second]);
    std::size_t i = 0;
    // Bit j of the mask is set when both probe bytes match for the start i + j. A block is taken
    // only while all 32 of its starts are at most last_start, so every load ends inside the text.
    // With 40 bytes of text and a 5-byte needle, last_start is 35: the block at 0 covers starts
    // 0..31, and starts 32..35 go to the plain find.
    for (; i + 32 <= last_start + 1; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + first));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + second));
        auto mask = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(y, b))));
        while (mask) {
            // The lowest set bit is the earliest candidate, so the first match in the block is
            // returned; clearing that bit moves on to the next candidate.
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (std::memcmp(base + at, needle.data(), n) == 0) return at;
            mask &= mask - 1;
        }
    }
    // The remaining starts, fewer than one block, are searched plainly, and the result is shifted
    // back into offsets of the whole text.
    const auto rest = text.substr(i).find(needle);
    return rest == std::string_view::npos ? rest : i + rest;
}

std::size_t find_sse2(std::string_view text, std::string_view needle, std::size_t first, std::size_t second) {
    const std::size_t n = needle.size();
    const char* base = text.data();
    const std::size_t last_start = text.size() - n;
    const __m128i a = _mm_set1_epi8(needle[first]);
    const __m128i b = _mm_set1_epi8(needle[second]);
    std::size_t i = 0;
    for (; i + 16 <= last_start + 1; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + first));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + second));
        auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b))));
        while (mask) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (std::memcmp(base + at, needle.data(), n) == 0) return at;
            mask &= mask - 1;
        }
    }
    const auto rest = text.substr(i).find(needle);
    return rest == std::string_view::npos ? rest : i + rest;
}

namespace avx2 {
using Vec = __m256i;
// These operations and the two macros are what the scan body included below is built from; this
// namespace gets its own copy for AVX2 with 32-byte vectors.
constexpr std::size_t kWidth = 32;
#define SCAN_FN __attribute__((target("avx2")))
#define SCAN_INLINE static inline __attribute__((target("avx2"), always_inline))
SCAN_INLINE Vec load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p)); }
SCAN_INLINE Vec set1(char c) { return _mm256_set1_epi8(c); }
SCAN_INLINE Vec eq(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
SCAN_INLINE Vec or_(Vec a, Vec b) { return _mm256_or_si256(a, b); }
SCAN_INLINE Vec and_(Vec a, Vec b) { return _mm256_and_si256(a, b); }
SCAN_INLINE std::uint32_t mask_of(Vec v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
#include "core/content/folded_scan.inc"
#undef SCAN_FN
#undef SCAN_INLINE
}  // namespace avx2

namespace sse2 {
using Vec = __m128i;
constexpr std::size_t kWidth = 16;
#define SCAN_FN
#define SCAN_INLINE static inline __attribute__((always_inline))
SCAN_INLINE Vec load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
SCAN_INLINE Vec set1(char c) { return _mm_set1_epi8(c); }
SCAN_INLINE Vec eq(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
SCAN_INLINE Vec or_(Vec a, Vec b) { return _mm_or_si128(a, b); }
SCAN_INLINE Vec and_(Vec a, Vec b) { return _mm_and_si128(a, b); }
SCAN_INLINE std::uint32_t mask_of(Vec v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
#include "core/content/folded_scan.inc"
#undef SCAN_FN
#undef SCAN_INLINE
}  // namespace sse2

#endif

template <bool kNul>
ScanEnd scan_folded(std::string_view text, std::string_view needle, std::size_t first, std::size_t second) {
#ifdef BRISKLET_FINDER_X86
    if (has_avx2()) return avx2::scan<kNul>(text, needle, first, second);
    return sse2::scan<kNul>(text, needle, first, second);
#else
    (void)text, (void)needle, (void)first, (void)second;
    // Here nothing is scanned and next is 0, so look_folded tries every start itself and checks
    // the whole text for a NUL.
    return {std::string_view::npos, 0, false};
#endif
}

}  // namespace

ByteFinder::ByteFinder(std::string needle) : needle_(std::move(needle)) {
    const std::size_t n = needle_.size();
    // With fewer than two bytes, both probes stay at 0, and find answers at once or with memchr.
    if (n < 2) return;
    // The rarest byte, then the rarest at another offset; ties keep the later offset for the
    // second probe so that the two spread over the needle.
    auto rank = [&](std::size_t i) { return kRank[static_cast<std::uint8_t>(needle_[i])]; };
    first_ = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (rank(i) < rank(first_)) first_ = i;
    // The second probe starts at the last offset (or at 0 when that is the first probe) and moves
    // only to a strictly rarer byte. For "ab", b ranks 120 and a 160, so first_ is 1 and second_
    // stays 0. For "ee", first_ is 0 and second_ is 1.
    second_ = first_ == n - 1 ? 0 : n - 1;
    for (std::size_t i = 0; i < n; ++i)
        if (i != first_ && rank(i) < rank(second_)) second_ = i;
}

std::size_t ByteFinder::find(std::string_view text) const {
    const std::size_t n = needle_.size();
    if (n == 0) return 0;
    // This also keeps text.size() - n from wrapping in the vector searches.
    if (text.size() < n) return std::string_view::npos;
    if (n == 1) {
        const void* at = std::memchr(text.data(), needle_[0], text.size());
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
    }
#ifdef BRISKLET_FINDER_X86
    if (has_avx2()) return find_avx2(text, needle_, first_, second_);
    return find_sse2(text, needle_, first_, second_);
#else
    return text.find(needle_);
#endif
}

ByteFinder::FoldedLook ByteFinder::look_folded(std::string_view text, bool note_nul) const {
    const std::size_t n = needle_.size();
    if (n == 0 || text.size() < n)
        return {n == 0 ? 0 : std::string_view::npos, note_nul && nul_between(text, 0, text.size())};
    const ScanEnd end = note_nul ? scan_folded<true>(text, needle_, first_, second_)
                                 : scan_folded<false>(text, needle_, first_, second_);
    // When the scan stopped at a NUL, no match is reported.
    if (end.nul) return {std::string_view::npos, true};
    std::size_t at = end.at;
    // Picks up at the first start the scan did not cover and stops at the first folded match.
    for (std::size_t from = end.next; at == std::string_view::npos && from + n <= text.size(); ++from)
        if (folded_equal(text.data() + from, needle_)) at = from;
    // The bytes before the first probe's offset and after what the scan loaded were not looked at.
    if (note_nul && (nul_between(text, 0, std::min(first_, text.size())) ||
                     nul_between(text, end.next + first_, text.size())))
        return {std::string_view::npos, true};
    // Reached when note_nul is off or no NUL lies anywhere. The scan covered first_ up to end.next
    // + first_, and the check above took the rest: with first_ 3, that is bytes 0..2 and
    // everything from end.next + 3 on.
    return {at, false};
}

}  // namespace brisklet::content
