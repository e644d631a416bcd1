#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/pdf/cmap.h"
#include "core/pdf/encodings.h"
#include "core/pdf/text_sink.h"

namespace brisklet::pdf {

// How a font's shown strings become characters.
struct PdfFont {
    std::shared_ptr<const ToUnicodeMap> tounicode;
    CodeMode mode = CodeMode::SingleByte;
    int code_page = 0;
    // CodeRanges: the codespace ranges of 1 to 4 byte codes, merged and sorted per length.
    std::vector<std::pair<uint32_t, uint32_t>> code_ranges[5];
    SimpleEncodingTable simple{};

    bool in_codespace(size_t length, uint32_t code) const;
};

// The resources of one page or form: its Font and XObject dictionaries and per-name caches.
struct PageResources {
    std::optional<PdfObject> fonts;
    std::optional<PdfObject> xobjects;
    std::unordered_map<std::string, std::shared_ptr<const PdfFont>> font_cache;  // null: no font

    // Entries by name (the last of a repeated key), indexed on first use so that large
    // dictionaries are not searched again for every name.
    const PdfObject* font_entry(std::string_view name) { return entry(fonts, font_index_, name); }
    const PdfObject* xobject_entry(std::string_view name) { return entry(xobjects, xobject_index_, name); }

    PageResources() = default;
    PageResources(PageResources&&) = default;
    PageResources& operator=(PageResources&&) = default;
    PageResources(const PageResources&) = delete;
    PageResources& operator=(const PageResources&) = delete;

private:
    using Index = std::optional<std::unordered_map<std::string_view, const PdfObject*>>;
    static const PdfObject* entry(const std::optional<PdfObject>& dict, Index& index, std::string_view name);
    Index font_index_;
    Index xobject_index_;
};

PageResources page_resources(PdfDocument& doc, const PdfObject* resources);

std::shared_ptr<const PdfFont> build_font_encoding(PdfTextSink& sink, const PdfDict& font);
std::shared_ptr<const PdfFont> load_pdf_font(PdfTextSink& sink, PageResources& resources, std::string_view name);

// Splits a shown string into codes and pushes their characters; unmapped codes are word breaks.
void decode_shown_string(const PdfFont& font, std::string_view bytes, PdfTextSink& sink);

}  // namespace brisklet::pdf
