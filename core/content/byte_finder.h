#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brisklet::content {

// Exact search for one byte string, prepared once and used from any number of threads.
// Candidates are found by comparing two rare bytes of the needle across 32 or 16 bytes of the
// text at a time (AVX2 when the processor has it, else SSE2), then checked whole.
class ByteFinder {
public:
    ByteFinder() = default;
    explicit ByteFinder(std::string needle);

    const std::string& needle() const { return needle_; }
    std::size_t size() const { return needle_.size(); }

    // Offset of the first occurrence, or npos. An empty needle occurs at 0.
    std::size_t find(std::string_view text) const;
    bool found_in(std::string_view text) const { return find(text) != std::string_view::npos; }

    // The same search in the text as it reads with its ASCII capitals A-Z lower-cased, the text
    // itself left as it is (a needle that holds a capital is never found).
    std::size_t find_folded(std::string_view text) const { return look_folded(text, false).at; }
    bool found_folded_in(std::string_view text) const { return find_folded(text) != std::string_view::npos; }

    // find_folded that also tells, in the same pass over the text, whether the text holds a NUL
    // byte anywhere; `at` is npos when it does.
    struct FoldedLook {
        std::size_t at;
        bool nul;
    };
    FoldedLook find_folded_noting_nul(std::string_view text) const { return look_folded(text, true); }

private:
    FoldedLook look_folded(std::string_view text, bool note_nul) const;

    std::string needle_;
    std::size_t first_ = 0;   // offset of the rarer probe byte
    std::size_t second_ = 0;  // offset of the other probe byte
};

}  // namespace brisklet::content
