#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/content/byte_finder.h"

namespace brisklet::content {

// The outcome of reading one file; the numbers are fixed.
enum class MatchResult : std::uint8_t { Matched = 0, NotMatched = 1, Unreadable = 2 };

// Which of a term's forms a raw scan tries.
enum class NeedleForm : std::uint8_t { Utf8, Ansi, Utf16le, Utf16be };

// The byte forms in which one query term is sought, each with ASCII A-Z lower-cased byte by byte.
struct TermNeedles {
    std::optional<ByteFinder> ansi;  // only when the ANSI code page holds the term and differs from utf8
    ByteFinder utf8;
    ByteFinder utf16le;
    ByteFinder utf16be;
    // Raw-scan forms in order: utf16le, then ansi (utf8 without one); each at least 4 bytes long.
    std::vector<NeedleForm> raw;

    const ByteFinder& form(NeedleForm which) const;
    // The 8-bit form for a chunk read as ANSI: ansi when there is one, else utf8.
    const ByteFinder& ansi_or_utf8() const { return ansi ? *ansi : utf8; }
};

// A content query compiled once and shared read-only by every reader.
struct NeedleSet {
    std::vector<TermNeedles> terms;  // in query order
    std::size_t longest = 0;         // longest utf8, utf16le or ansi form in bytes
    bool non_ascii = false;          // a query byte is 0x80 or above
    bool all_raw = false;            // every term has a raw-scan form
};

// Lower-cases ASCII A-Z in place; every other byte stays.
void fold_ascii(char* bytes, std::size_t size);

// A finder for a lower-cased copy of the bytes.
ByteFinder term_finder(std::string_view bytes);

// The text in the given Windows code page; nothing when a character has no mapping there.
std::optional<std::string> to_ansi_code_page(std::string_view utf8, int code_page);
// The same in the system's ANSI code page.
std::optional<std::string> to_ansi_code_page(std::string_view utf8);

// Characters (Unicode scalar values) in UTF-8 text.
std::size_t character_count(std::string_view utf8);

// Compiles the terms (UTF-8, in query order). Nothing when no term has two or more characters:
// then no content search runs. `code_page` is the ANSI code page; 0 asks the system's.
std::optional<NeedleSet> build_needle_set(const std::vector<std::string>& terms, int code_page = 0);

// Lower-cases the ASCII letters of the whole text in place and answers whether every term's
// utf8 form occurs in it.
bool match_terms(const NeedleSet& needles, std::string& text);

// match_terms over a text handed over piece by piece: only a window of it is held, and a term
// cut between two pieces is still found.
class TermStream {
public:
    explicit TermStream(const NeedleSet& needles);
    void add(std::string_view piece);
    // Whether every term was found in what has been added so far.
    bool all_found();
    // The same without looking at what waits to be searched: true only once all were found.
    bool done() const { return missing_ == 0; }

private:
    void search();

    const NeedleSet& needles_;
    std::vector<bool> found_;
    std::size_t missing_;
    std::string window_;      // the end of what was searched, then what waits
    std::size_t folded_ = 0;  // bytes at the start of the window already folded and searched
};

}  // namespace brisklet::content
