/*
 * Parses a ToUnicode CMap's bfchar, bfrange and codespacerange sections into a code-to-text map
 * and a codespace list, and classifies predefined CMap names. parse_tounicode_cmap walks the
 * tokens, remembering the last name for usecmap, and hands each begin keyword's section to a
 * reader. Each reader consumes string tokens from the shared position and stops at the first token
 * that breaks its pattern, rewinding so the main loop sees it. All readers feed one CMapBuilder,
 * whose finish runs once at the end to sort and deduplicate entries for the binary searches in
 * ToUnicodeMap::map.
 */
#include "core/pdf/cmap.h"

#include <algorithm>

#include "core/pdf/lexer.h"
#include "core/pdf/utf.h"

namespace brisklet::pdf {

namespace {

// A destination string as UTF-16 code units; a one-byte string is one unit of its value.
std::u16string utf16_units(std::string_view bytes) {
    // Bytes pair big-endian; an odd trailing byte of a longer string is dropped, so <004100> gives
    // the one unit 0x0041.
    std::u16string units;
    if (bytes.size() == 1) {
        units.push_back(static_cast<uint8_t>(bytes[0]));
        return units;
    }
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>((static_cast<uint8_t>(bytes[i]) << 8) | static_cast<uint8_t>(bytes[i + 1])));
    return units;
}

class CMapBuilder {
public:
    // Decodes the destination's UTF-16 into code points appended straight to the shared chars
    // pool, then records where they start and how many there are.
    void add_single(uint32_t code, std::string_view destination) {
        std::u16string units = utf16_units(destination);
        size_t start = map_.chars.size();
        for_each_utf16_char(units.size(), [&](size_t i) { return char32_t(units[i]); },
                            [&](char32_t c) { map_.chars.push_back(c); });
        size_t length = map_.chars.size() - start;
        // A destination that decodes to the single character U+0000 is taken back out of the pool,
        // so that code stays unmapped instead of mapping to NUL.
        if (length == 1 && map_.chars.back() == 0) {
            map_.chars.pop_back();
            return;
        }
        map_.singles.push_back({code, uint32_t(start), uint32_t(length)});
    }

    // Ranges keep raw UTF-16 units, not code points, because map adds the code's distance from low
    // to the last unit at lookup time.
    void add_range(uint32_t low, uint32_t high, std::string_view destination) {
        std::u16string units = utf16_units(destination);
        map_.ranges.push_back({low, high, uint32_t(map_.units.size()), uint32_t(units.size())});
        map_.units += units;
    }

    ToUnicodeMap finish() {
        // One entry per code, the later definition winning.
        std::stable_sort(map_.singles.begin(), map_.singles.end(),
                         [](const auto& a, const auto& b) { return a.code < b.code; });
        std::vector<ToUnicodeMap::Single> unique;
        unique.reserve(map_.singles.size());
        // The stable sort keeps equal codes in reading order, so overwriting keeps the last: code
        // 5 mapped to A and then to B ends as B. Ranges are only sorted, not deduplicated.
        for (const auto& s : map_.singles) {
            if (!unique.empty() && unique.back().code == s.code)
                unique.back() = s;
            else
                unique.push_back(s);
        }
        map_.singles = std::move(unique);
        std::stable_sort(map_.ranges.begin(), map_.ranges.end(),
                         [](const auto& a, const auto& b) { return a.low < b.low; });
        return std::move(map_);
    }

private:
    ToUnicodeMap map_;
};

// Reads source and destination pairs until a source token is not a string; restoring pos hands
// that token, such as endbfchar, back to the caller. A pair whose destination is not a string is
// dropped.
void read_bfchar(std::string_view data, size_t& pos, CMapBuilder& builder) {
    PdfToken source;
    PdfToken destination;
    while (true) {
        size_t before = pos;
        if (!next_pdf_token_into(data, pos, source)) return;
        if (source.kind != PdfTokenKind::String) {
            pos = before;
            return;
        }
        if (!next_pdf_token_into(data, pos, destination)) return;
        if (destination.kind == PdfTokenKind::String) builder.add_single(cmap_code(source.bytes()), destination.bytes());
    }
}

// A string destination maps the whole range at once; an array gives one single per element
// starting at lo, so <01><03>[<0041><0042>] maps 1 to A and 2 to B and leaves 3 unmapped. A range
// whose high code is below its low one is ignored.
void read_bfrange(std::string_view data, size_t& pos, CMapBuilder& builder) {
    PdfToken low;
    PdfToken high;
    PdfToken destination;
    while (true) {
        size_t before = pos;
        if (!next_pdf_token_into(data, pos, low) || low.kind != PdfTokenKind::String ||
            !next_pdf_token_into(data, pos, high) || high.kind != PdfTokenKind::String) {
            pos = before;
            return;
        }
        if (!next_pdf_token_into(data, pos, destination)) return;
        uint32_t lo = cmap_code(low.bytes());
        uint32_t hi = cmap_code(high.bytes());
        if (destination.kind == PdfTokenKind::String) {
            if (hi >= lo) builder.add_range(lo, hi, destination.bytes());
            continue;
        }
        if (destination.kind != PdfTokenKind::ArrayOpen) continue;
        uint32_t code = lo;
        PdfToken element;
        // Non-string elements are skipped without using up a code; the array ends at its closing
        // bracket or at the end of the data.
        while (next_pdf_token_into(data, pos, element) && element.kind != PdfTokenKind::ArrayClose) {
            if (element.kind != PdfTokenKind::String) continue;
            builder.add_single(code++, element.bytes());
        }
    }
}

void read_codespace(std::string_view data, size_t& pos, std::vector<CodespaceRange>& ranges) {
    PdfToken low;
    PdfToken high;
    while (true) {
        size_t before = pos;
        if (!next_pdf_token_into(data, pos, low) || low.kind != PdfTokenKind::String ||
            !next_pdf_token_into(data, pos, high) || high.kind != PdfTokenKind::String) {
            pos = before;
            return;
        }
        // The code length in bytes is the low string's length, capped at 255 to fit the uint8_t
        // field.
        auto length = static_cast<uint8_t>(std::min<size_t>(low.bytes().size(), 255));
        ranges.push_back({length, cmap_code(low.bytes()), cmap_code(high.bytes())});
    }
}

}  // namespace

ParsedCMap parse_tounicode_cmap(std::string_view bytes) {
    ParsedCMap result;
    CMapBuilder builder;
    std::string last_name;
    size_t pos = 0;
    PdfToken t;
    while (next_pdf_token_into(bytes, pos, t)) {
        if (t.kind == PdfTokenKind::Name) {
            last_name = t.bytes();
            continue;
        }
        if (t.kind != PdfTokenKind::Keyword) continue;
        // usecmap takes the name token read most recently, which in a CMap comes just before the
        // keyword.
        if (t.is_keyword("usecmap"))
            result.parent = last_name;
        else if (t.is_keyword("beginbfchar"))
            read_bfchar(bytes, pos, builder);
        else if (t.is_keyword("beginbfrange"))
            read_bfrange(bytes, pos, builder);
        else if (t.is_keyword("begincodespacerange"))
            read_codespace(bytes, pos, result.codespace);
    }
    // finish runs once after all sections, so a later definition of a code overrides an earlier
    // one from any section.
    result.map = builder.finish();
    return result;
}

// Tests run in a fixed order: Unicode encodings, then GB to 936, B5 or ETen to 950, RKSJ to 932,
// HKscs to 950 and KSC to 949. Any other name, and any that is not valid UTF-8, keeps the default
// TwoByte mode with code page 0.
PredefinedCMapKind predefined_cmap_kind(std::string_view name) {
    if (!is_valid_utf8(name)) return {};
    auto contains = [&](std::string_view s) { return name.find(s) != std::string_view::npos; };
    if (contains("UTF16") || contains("UCS2")) return {CodeMode::Utf16be, 0};
    if (contains("UTF8")) return {CodeMode::Utf8, 0};
    if (name.starts_with("GB")) return {CodeMode::CodePage, 936};
    if (name.starts_with("B5") || name.starts_with("ETen")) return {CodeMode::CodePage, 950};
    // A four-character name is compared whole; any other length may carry RKSJ anywhere, as in
    // 90ms-RKSJ-H.
    if (name.size() == 4) {
        if (name == "RKSJ") return {CodeMode::CodePage, 932};
    } else {
        if (name.starts_with("HKscs")) return {CodeMode::CodePage, 950};
        if (contains("RKSJ")) return {CodeMode::CodePage, 932};
    }
    if (name.starts_with("KSC")) return {CodeMode::CodePage, 949};
    return {};
}

}  // namespace brisklet::pdf
