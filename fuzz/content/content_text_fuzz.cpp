// Any bytes as an Office document's archive and as a chunk of 8-bit text.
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
    for (const char* extension : {"docx", "xlsx", "pptx"}) {
        auto text = office_xml_text_of(std::vector<std::uint8_t>(data, data + size), extension, 1 << 20);
        if (!text) continue;
        check(text->size() <= (1u << 20));
        match_terms(needles, *text);
    }
    return 0;
}
