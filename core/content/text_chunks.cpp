#include "core/content/text_chunks.h"

#include <algorithm>
#include <cstring>

#include "platform/content_file.h"

namespace brisklet::content {

namespace {

enum class Encoding : std::uint8_t { Utf8, Ansi, Utf16le, Utf16be };

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The terms found so far in one file: a word's bits, so that a file costs no allocation, or
// a vector for a query of more terms than it holds.
class TermsFound {
public:
    explicit TermsFound(std::size_t terms) {
        if (terms > 64) many_.assign(terms, false);
    }
    bool has(std::size_t t) const { return many_.empty() ? (bits_ >> t) & 1u : many_[t]; }
    void set(std::size_t t) {
        if (many_.empty()) {
            bits_ |= std::uint64_t{1} << t;
        } else {
            many_[t] = true;
        }
    }

private:
    std::uint64_t bits_ = 0;
    std::vector<bool> many_;
};

}  // namespace

bool chunk_is_utf8(std::string_view chunk) {
    const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
    const std::size_t n = chunk.size();
    std::size_t i = 0;
    while (i < n && i < 3 && is_continuation(p[i])) ++i;
    while (i < n) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if (i + k >= n) return true;  // cut short by the chunk's end
            const unsigned char c = p[i + k];
            if (k == 1 ? (c < lo || c > hi) : !is_continuation(c)) return false;
        }
        i += len;
    }
    return true;
}

MatchResult read_text_chunks(const std::string& path, bool raw, std::uint64_t byte_limit, const NeedleSet& needles,
                             std::vector<char>& buffer, const CancelTest& cancelled,
                             std::atomic<std::uint64_t>& bytes_read, std::optional<std::uint64_t> listed_size) {
    auto file = listed_size ? platform::ContentFile::open_listed(path, *listed_size)
                            : platform::ContentFile::open_regular(path);
    if (!file) return MatchResult::Unreadable;
    // The file is read up to the size it had when opened or listed (a file that grows meanwhile
    // is read as it was then), which spares the read that would only find its end. Positioned
    // reads: a stream swapped in since the listing refuses them and gives nothing away.
    const std::uint64_t opened = file->opened_size();
    if (opened > kChunkBytes) file->expect_sequential();
    const std::size_t overlap = std::max<std::size_t>(needles.longest, 1) - 1;
    buffer.resize(kChunkBytes + overlap);

    TermsFound found(needles.terms.size());
    std::size_t missing = needles.terms.size();
    std::size_t carried = 0;  // overlap bytes kept from the previous chunk
    std::uint64_t total = 0;
    bool first = true;
    Encoding file_encoding = Encoding::Utf8;

    for (;;) {
        char* chunk = buffer.data() + carried;
        std::size_t got = 0;
        while (got < kChunkBytes && (opened == 0 || total + got < opened)) {
            const auto n = file->read_at(total + got, chunk + got, kChunkBytes - got);
            if (!n) return MatchResult::Unreadable;
            if (*n == 0) break;
            got += *n;
            bytes_read.fetch_add(*n, std::memory_order_relaxed);
        }
        if (got == 0) return MatchResult::NotMatched;

        Encoding encoding = file_encoding;
        // A first chunk of 8-bit text that holds a NUL byte makes the file binary: the first term's
        // search looks for it in the same pass.
        bool binary_check = false;
        if (!raw) {
            if (first) {
                const auto b0 = static_cast<unsigned char>(chunk[0]);
                const auto b1 = got >= 2 ? static_cast<unsigned char>(chunk[1]) : 0;
                if (got >= 2 && b0 == 0xFF && b1 == 0xFE) {
                    file_encoding = Encoding::Utf16le;
                } else if (got >= 2 && b0 == 0xFE && b1 == 0xFF) {
                    file_encoding = Encoding::Utf16be;
                } else {
                    binary_check = true;
                }
                first = false;
            }
            encoding = file_encoding;
            if (encoding == Encoding::Utf8 && needles.non_ascii && !chunk_is_utf8({chunk, got}))
                encoding = Encoding::Ansi;
        }

        // The finders read the text with its ASCII capitals lower-cased, as the terms are.
        const std::string_view window(buffer.data(), carried + got);
        for (std::size_t t = 0; t < needles.terms.size(); ++t) {
            if (found.has(t)) continue;
            const TermNeedles& term = needles.terms[t];
            bool hit = false;
            if (raw) {
                for (NeedleForm form : term.raw)
                    if ((hit = term.form(form).found_folded_in(window))) break;
            } else {
                const ByteFinder* finder = &term.utf8;
                switch (encoding) {
                    case Encoding::Utf8: break;
                    case Encoding::Ansi: finder = &term.ansi_or_utf8(); break;
                    case Encoding::Utf16le: finder = &term.utf16le; break;
                    case Encoding::Utf16be: finder = &term.utf16be; break;
                }
                if (binary_check) {
                    binary_check = false;  // the first chunk is the whole window
                    const auto look = finder->find_folded_noting_nul(window);
                    if (look.nul) return MatchResult::NotMatched;
                    hit = look.at != std::string_view::npos;
                } else {
                    hit = finder->found_folded_in(window);
                }
            }
            if (hit) {
                found.set(t);
                --missing;
            }
        }
        if (binary_check && std::memchr(chunk, 0, got)) return MatchResult::NotMatched;
        if (missing == 0) return MatchResult::Matched;
        if (got < kChunkBytes) return MatchResult::NotMatched;
        total += got;
        if (total >= byte_limit || (cancelled && cancelled())) return MatchResult::NotMatched;

        const std::size_t keep = std::min(overlap, window.size());
        std::memmove(buffer.data(), buffer.data() + window.size() - keep, keep);
        carried = keep;
    }
}

}  // namespace brisklet::content
