/*
 * Tests the ToUnicode CMap parser. parse_tounicode_cmap fills a ToUnicodeMap from bfchar and
 * bfrange sections and also records the codespace ranges and the usecmap parent name.
 * ToUnicodeMap::map calls a callback once for each output character and returns false when the
 * code has no mapping. cmap_code and predefined_cmap_kind, helpers for raw codes and named CMaps,
 * are checked at the end.
 */
#include "core/pdf/cmap.h"

#include <gtest/gtest.h>

namespace brisklet::pdf {
namespace {

// Collects every character the map emits. The "<unmapped>" marker tells a missing mapping apart
// from one that emits nothing.
std::u32string mapped(const ToUnicodeMap& map, uint32_t code) {
    std::u32string out;
    if (!map.map(code, [&](char32_t c) { out.push_back(c); })) return U"<unmapped>";
    return out;
}

TEST(PdfCMap, SingleCodesAndRanges) {
    ParsedCMap cmap = parse_tounicode_cmap(R"(
        /CIDInit /ProcSet findresource begin 12 dict begin begincmap
        1 begincodespacerange <0000> <FFFF> endcodespacerange
        3 beginbfchar
        <0003> <0020>
        <0010> <00660069>
        <0011> <D83DDE00>
        <0012> <0000>
        <0013> <41>
        <0010> <0041>
        endbfchar
        2 beginbfrange
        <0041> <0043> <0061>
        <0100> <0102> [<0078> <0079> <007A>]
        <0200> <0201> <D83DDFFF>
        <0300> <02FF> <0041>
        endbfrange
        endcmap CMapName currentdict /CMap defineresource pop end end)");
    const ToUnicodeMap& m = cmap.map;
    EXPECT_EQ(mapped(m, 0x03), U" ");
    EXPECT_EQ(mapped(m, 0x10), U"A");                   // a later entry replaces an earlier one
    EXPECT_EQ(mapped(m, 0x11), U"\U0001F600");          // surrogate pairs combine
    EXPECT_EQ(mapped(m, 0x12), U"<unmapped>");          // mapping to U+0000 is ignored
    EXPECT_EQ(mapped(m, 0x13), U"A");                   // a one-byte destination is one unit
    // 0x42 is one past the low code 0x41 of its range, so the destination 0x0061 becomes 0x0062,
    // "b".
    EXPECT_EQ(mapped(m, 0x42), U"b");
    EXPECT_EQ(mapped(m, 0x43), U"c");
    EXPECT_EQ(mapped(m, 0x44), U"<unmapped>");
    // An array destination gives each code its own entry: 0x101 takes the second, "y".
    EXPECT_EQ(mapped(m, 0x101), U"y");
    // The first code of a range takes the destination as written, so the surrogate pair combines
    // into one character.
    EXPECT_EQ(mapped(m, 0x200), U"\U0001F7FF");
    EXPECT_EQ(mapped(m, 0x201), U"\xFFFD\xE000");       // the last unit moves past the low surrogates
    EXPECT_EQ(mapped(m, 0x300), U"<unmapped>");         // high below low adds no range
    ASSERT_EQ(cmap.codespace.size(), 1u);
    // The bounds <0000> and <FFFF> are two bytes each, so the range has length 2.
    EXPECT_EQ(cmap.codespace[0].length, 2);
}

TEST(PdfCMap, OnlyTheRangeWithTheGreatestLowCodeCounts) {
    ParsedCMap cmap = parse_tounicode_cmap("2 beginbfrange <10> <50> <0061> <20> <21> <0041> endbfrange");
    // 0x11 falls only in 10-50: 0x61 plus 1 gives "b".
    EXPECT_EQ(mapped(cmap.map, 0x11), U"b");
    // 0x21 uses 20-21, whose low code is greater: 0x41 plus 1 gives "B".
    EXPECT_EQ(mapped(cmap.map, 0x21), U"B");
    EXPECT_EQ(mapped(cmap.map, 0x30), U"<unmapped>");  // inside the first range, but 20-21 is nearer
}

TEST(PdfCMap, MalformedSectionsEndEarly) {
    ParsedCMap cmap = parse_tounicode_cmap(
        "beginbfchar <01> <0041> /name <02> <0042> endbfchar beginbfchar <03> /space <04> <0044> endbfchar "
        "beginbfrange <05> 6 <0045> endbfrange usecmap /Parent usecmap");
    EXPECT_EQ(mapped(cmap.map, 1), U"A");
    EXPECT_EQ(mapped(cmap.map, 2), U"<unmapped>");  // after the section ended at /name
    EXPECT_EQ(mapped(cmap.map, 3), U"<unmapped>");  // a name destination is skipped
    EXPECT_EQ(mapped(cmap.map, 4), U"D");
    // The bare number 6 in the high-code place ends the bfrange section, so code 5 gets nothing.
    EXPECT_EQ(mapped(cmap.map, 5), U"<unmapped>");
    // The name just before usecmap becomes the parent; the first usecmap has no name before it.
    EXPECT_EQ(cmap.parent, "Parent");
    EXPECT_EQ(cmap_code("\x01\x02\x03\x04\x05"), 0x02030405u);  // only the last four bytes
}

TEST(PdfCMap, PredefinedNames) {
    struct Case {
        std::string_view name;
        CodeMode mode;
        int code_page;
    };
    const Case cases[] = {
        {"Identity-H", CodeMode::TwoByte, 0},
        {"UniJIS-UCS2-H", CodeMode::Utf16be, 0},
        {"UniGB-UTF16-V", CodeMode::Utf16be, 0},
        {"UniKS-UTF8-H", CodeMode::Utf8, 0},
        {"GBK-EUC-H", CodeMode::CodePage, 936},
        {"B5pc-H", CodeMode::CodePage, 950},
        {"ETenms-B5-H", CodeMode::CodePage, 950},
        {"RKSJ", CodeMode::CodePage, 932},
        {"90ms-RKSJ-H", CodeMode::CodePage, 932},
        {"HKscs-B5-H", CodeMode::CodePage, 950},
        {"KSCms-UHC-H", CodeMode::CodePage, 949},
        {"KSC-", CodeMode::CodePage, 949},
        {"Adobe-Japan1-6", CodeMode::TwoByte, 0},
        {"\xff", CodeMode::TwoByte, 0},
    };
    for (const auto& c : cases) {
        // An unknown name, such as the Adobe collection name or the byte 0xFF, falls back to
        // TwoByte with code page 0.
        auto kind = predefined_cmap_kind(c.name);
        EXPECT_EQ(kind.mode, c.mode) << c.name;
        EXPECT_EQ(kind.code_page, c.code_page) << c.name;
    }
}

}  // namespace
}  // namespace brisklet::pdf
