// Any bytes as an Office document's archive and as a chunk of 8-bit text, searched as the readers
// search it.
#include <cstddef>
#include <cstdint>

#include "core/content/document_text.h"
#include "core/content/needles.h"
#include "core/text.h"

using namespace brisklet;
using namespace brisklet::content;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Well-formed UTF-8 is always read as UTF-8, whatever the chunk boundaries left around it.
    if (is_valid_utf8(bytes)) check(chunk_is_utf8(bytes));

    static const NeedleSet needles = *build_needle_set({"report", "東京"}, 932);
    // The folded search agrees with searching a lower-cased copy, and tells of a NUL wherever it
    // is; with the terms' forms and a needle taken from the input itself.
    std::string folded(bytes);
    fold_ascii(folded.data(), folded.size());
    const bool nul = bytes.find('\0') != std::string_view::npos;
    const ByteFinder own(folded.substr(0, size == 0 ? 0 : 1 + data[0] % 8));
    const std::string_view after_own = bytes.substr(std::min<std::size_t>(size, 1));
    const std::string folded_after_own = folded.substr(std::min<std::size_t>(size, 1));
    const bool nul_after_own = after_own.find('\0') != std::string_view::npos;
    const auto agrees = [&](const ByteFinder& finder, std::string_view text, const std::string& folded_text,
                            bool has_nul) {
        const std::size_t want = folded_text.find(finder.needle());
        check(finder.find_folded(text) == want);
        const auto look = finder.find_folded_noting_nul(text);
        check(look.nul == has_nul);
        check(look.at == (has_nul ? std::string_view::npos : want));
    };
    for (const TermNeedles& term : needles.terms)
        for (const ByteFinder* finder : {&term.utf8, &term.utf16le, &term.utf16be}) agrees(*finder, bytes, folded, nul);
    agrees(own, after_own, folded_after_own, nul_after_own);

    for (const char* extension : {"docx", "xlsx", "pptx"}) {
        auto text = office_xml_text_of(std::vector<std::uint8_t>(data, data + size), extension, 1 << 20);
        if (!text) continue;
        check(text->size() <= (1u << 20));
        match_terms(needles, *text);
    }
    return 0;
}
