/*
 * Compiles query terms into lower-cased byte finders for each encoding a file may use (UTF-8, an
 * ANSI code page, UTF-16 little- and big-endian) and matches them against text, either whole or
 * handed over in pieces. build_needle_set produces the NeedleSet that match_terms and TermStream
 * only read. TermStream keeps a reference to it, so the set must outlive the stream. fold_ascii is
 * applied both to the terms and to the searched text, which makes matching case-blind for ASCII
 * letters only. TermStream and match_terms use only each term's utf8 form.
 */
#include "core/content/needles.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf16.h"
#include "core/text.h"
#include "platform/code_page.h"

namespace brisklet::content {

const ByteFinder& TermNeedles::form(NeedleForm which) const {
    switch (which) {
        case NeedleForm::Ansi: return ansi_or_utf8();
        case NeedleForm::Utf16le: return utf16le;
        case NeedleForm::Utf16be: return utf16be;
        // Utf8 leaves the switch and falls to the return below, so every enumerator yields a
        // reference.
        case NeedleForm::Utf8: break;
    }
    return utf8;
}

void fold_ascii(char* bytes, std::size_t size) {
    auto* p = reinterpret_cast<unsigned char*>(bytes);
    std::size_t i = 0;
#if defined(__SSE2__)
    // x - ('A' + 128) as a signed byte is below -128 + 26 exactly for 'A'..'Z'.
    const __m128i shift = _mm_set1_epi8(static_cast<char>('A' + 128));
    const __m128i bound = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i bit = _mm_set1_epi8(0x20);
    for (; i + 16 <= size; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Worked example: 'A' (0x41) minus 0xC1 wraps to 0x80 (-128) and 'Z' gives -103, both
        // below -102, while 'a' gives -96. The compare's all-ones mask then lets only those lanes
        // receive the 0x20 bit.
        const __m128i upper = _mm_cmplt_epi8(_mm_sub_epi8(x, shift), bound);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_or_si128(x, _mm_and_si128(upper, bit)));
    }
#endif
    // Handles the tail of fewer than 16 bytes, or every byte without SSE2. The unsigned wrap sends
    // bytes below 'A' high, so '@' (0x40) becomes 255 and one compare checks both bounds.
    for (; i < size; ++i) {
        const unsigned char b = p[i];
        p[i] = static_cast<unsigned char>(static_cast<unsigned char>(b - 'A') < 26 ? b | 0x20 : b);
    }
}

ByteFinder term_finder(std::string_view bytes) {
    // Copied because folding writes in place.
    std::string folded(bytes);
    fold_ascii(folded.data(), folded.size());
    return ByteFinder(std::move(folded));
}

std::optional<std::string> to_ansi_code_page(std::string_view utf8, int code_page) {
    auto bytes = platform::encode_code_page(code_page, utf8);
    // A failed encoding and an empty result both count as no ANSI form.
    if (!bytes || bytes->empty()) return std::nullopt;
    return bytes;
}

std::optional<std::string> to_ansi_code_page(std::string_view utf8) {
    return to_ansi_code_page(utf8, platform::ansi_code_page());
}

// Counts every byte that is not a continuation byte (10xxxxxx), so "é" (C3 A9) counts as one
// character.
std::size_t character_count(std::string_view utf8) {
    std::size_t count = 0;
    for (const char b : utf8)
        if ((static_cast<unsigned char>(b) & 0xC0) != 0x80) ++count;
    return count;
}

std::optional<NeedleSet> build_needle_set(const std::vector<std::string>& terms, int code_page) {
    const bool any_long = std::any_of(terms.begin(), terms.end(),
                                      [](const std::string& t) { return character_count(utf8_lossy(t)) >= 2; });
    // A query whose terms are all single characters, or an empty query, gets no set.
    if (!any_long) return std::nullopt;
    if (code_page == 0) code_page = platform::ansi_code_page();
    NeedleSet set;
    // Starts true and is ANDed with each term's result below.
    set.all_raw = true;
    for (const std::string& raw_term : terms) {
        const std::string term = utf8_lossy(raw_term);
        TermNeedles t;
        t.utf8 = term_finder(term);
        // For a pure ASCII term the ANSI bytes equal the UTF-8 bytes, so ansi stays empty and
        // ansi_or_utf8 falls back to utf8.
        if (auto ansi = to_ansi_code_page(term, code_page); ansi && *ansi != term) t.ansi = term_finder(*ansi);
        const std::vector<std::uint8_t> units = utf16le_from_utf8(term);
        std::string le(units.begin(), units.end());
        std::string be = le;
        // Swapping each byte pair turns UTF-16LE into BE, for example 'a' as 61 00 becomes 00 61.
        for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
        t.utf16le = term_finder(le);
        t.utf16be = term_finder(be);
        // The push order fixes the raw scan order. For "ab", utf16le is 4 bytes and is listed, but
        // the 2-byte 8-bit form is not.
        if (t.utf16le.size() >= 4) t.raw.push_back(NeedleForm::Utf16le);
        if (t.ansi_or_utf8().size() >= 4) t.raw.push_back(NeedleForm::Ansi);
        // utf16be is left out because it always has the same length as utf16le.
        set.longest = std::max({set.longest, t.utf8.size(), t.utf16le.size(), t.ansi ? t.ansi->size() : 0});
        set.all_raw = set.all_raw && !t.raw.empty();
        // Tested on the raw term bytes, before lossy conversion.
        set.non_ascii = set.non_ascii || std::any_of(raw_term.begin(), raw_term.end(),
                                                     [](char b) { return static_cast<unsigned char>(b) >= 0x80; });
        set.terms.push_back(std::move(t));
    }
    return set;
}

namespace {

// Text gathered before it is searched: large enough that short pieces cost little.
constexpr std::size_t kStreamSearchBytes = 64 * 1024;

}  // namespace

TermStream::TermStream(const NeedleSet& needles)
    : needles_(needles), found_(needles.terms.size(), false), missing_(needles.terms.size()) {}

void TermStream::add(std::string_view piece) {
    // Once every term is found, further pieces are dropped unread.
    if (missing_ == 0) return;
    window_.append(piece);
    // Pieces are buffered until 64 KiB wait unsearched, so many small pieces do not each trigger a
    // scan.
    if (window_.size() - folded_ >= kStreamSearchBytes) search();
}

bool TermStream::all_found() {
    // Flushes any pending bytes before answering.
    if (missing_ != 0 && window_.size() > folded_) search();
    return missing_ == 0;
}

void TermStream::search() {
    // Only the newly appended bytes are folded; the kept tail was folded in an earlier search.
    fold_ascii(window_.data() + folded_, window_.size() - folded_);
    for (std::size_t i = 0; i < needles_.terms.size(); ++i) {
        if (found_[i]) continue;
        const ByteFinder& form = needles_.terms[i].utf8;
        if (window_.size() >= form.size() && form.found_in(window_)) {
            found_[i] = true;
            --missing_;
        }
    }
    // What a term cut at the end may need again.
    const std::size_t keep = std::min(window_.size(), std::max<std::size_t>(needles_.longest, 1) - 1);
    window_.erase(0, window_.size() - keep);
    // The kept tail counts as already folded, so the next search folds only what follows it.
    folded_ = window_.size();
}

bool match_terms(const NeedleSet& needles, std::string& text) {
    // Folds the caller's string itself.
    fold_ascii(text.data(), text.size());
    for (const TermNeedles& t : needles.terms)
        if (text.size() < t.utf8.size() || !t.utf8.found_in(text)) return false;
    return true;
}

}  // namespace brisklet::content
