/*
 * Checks how fonts turn the bytes of shown strings into text: simple fonts with base encodings and
 * Differences, ToUnicode CMaps, predefined and embedded Type0 encodings, and the caching of built
 * fonts. Most tests build a one-page document through text_with_font, show hex codes with Tj, and
 * compare what read_pdf_text returns. The last test instead scans a document, wraps it in a
 * PdfTextSink and calls load_pdf_font directly, so it can see which fonts the sink has built.
 */
#include "core/pdf/font.h"

#include <gtest/gtest.h>

#include "core/pdf/reader.h"
#include "pdf_builder.h"

namespace brisklet::pdf {
namespace {

using pdf_test::PdfBuilder;

// The text of a one-page document whose font F1 is object 5 with the given dictionary.
std::string text_with_font(std::string_view font, std::string_view content,
                           const std::vector<std::pair<int, std::string>>& streams = {}) {
    // Objects 1 to 5 are the catalog, page tree, page, content and font, so extra streams must use
    // 6 and up, as every caller does.
    PdfBuilder b;
    b.object(1, "<</Type/Catalog/Pages 2 0 R>>")
        .object(2, "<</Type/Pages/Kids[3 0 R]>>")
        .object(3, "<</Type/Page/Resources<</Font<</F1 5 0 R>>>>/Contents 4 0 R>>")
        .stream(4, content)
        .object(5, font);
    for (const auto& [number, data] : streams) b.stream(number, data);
    b.trailer("<</Root 1 0 R>>");
    // An unreadable document gives "<unreadable>", so it cannot be mistaken for the empty text
    // some cases expect.
    return read_pdf_text(b.build()).value_or("<unreadable>");
}

// Each pair of hex digits is one byte: a one-byte font reads two digits per code, a two-byte Type0
// font four.
std::string show(std::string_view hex) { return "BT /F1 12 Tf <" + std::string(hex) + "> Tj ET"; }

TEST(PdfFonts, SimpleFontsAndTheirEncodings) {
    struct Case {
        std::string font;
        std::string hex;
        std::string want;
    };
    // In the Differences rows the codes after a number are assigned in turn: 65, 66, 67, 68 get
    // uni4E2D, a.sc, g123 and B; from 253 the names a, b, c fill 253 to 255. With a start of -5,
    // code 00 still reads as A.
    const Case cases[] = {
        {"<</Subtype/TrueType>>", "93486994", "\u201CHi\u201D"},
        {"<</Subtype/TrueType/Encoding/WinAnsiEncoding>>", "61AD62", "a-b"},
        {"<</Subtype/TrueType>>", "61AD62", "ab"},  // U+00AD is dropped
        {"<</Subtype/Type1>>", "0B0C0D0E0F20AE", "fffiflffiffl fi"},
        {"<</Subtype/Type1/Encoding<</Differences[65/uni4E2D/a.sc/g123/B]>>>>", "4142434420", "\u4E2Da B"},
        {"<</Subtype/Type1/Encoding<</Differences[253/a/b/c/d]>>>>", "FDFEFF", "abc"},
        {"<</Subtype/Type1/Encoding<</BaseEncoding/MacRomanEncoding/Differences[-5 /A]>>>>", "008E", "A\u00E9"},
        {"<</Subtype/Type1/Encoding 6 0 R>>", "E9", "\u00D8"},  // 6 is not there: the standard table
    };
    // The failure message names the font dictionary of the failing row.
    for (const auto& c : cases) EXPECT_EQ(text_with_font(c.font, show(c.hex)), c.want) << c.font;
}

TEST(PdfFonts, ToUnicodeComesFirstAndUnmappedCodesBreakWords) {
    std::string cmap = "beginbfchar <41> <0078> endbfchar";
    // Only code 41 is in the map; 42 and 43 fall back to the font's encoding.
    EXPECT_EQ(text_with_font("<</Subtype/Type1/ToUnicode 6 0 R>>", show("414243"), {{6, cmap}}), "xBC");
    EXPECT_EQ(text_with_font("<</Subtype/Type0/Encoding/Identity-H>>", show("00410042")), "");
    // The bfrange maps 0041 to 0043 onto 0061 counting upward, so 0044, past its end, gives
    // nothing.
    EXPECT_EQ(text_with_font("<</Subtype/Type0/Encoding/Identity-H/ToUnicode 6 0 R>>", show("0041004200430044"),
                             {{6, "beginbfrange <0041> <0043> <0061> endbfrange"}}),
              "abc");
    // An unmapped code in the middle splits the word.
    EXPECT_EQ(text_with_font("<</Subtype/Type0/Encoding/Identity-H/ToUnicode 6 0 R>>", show("00410099 0042"),
                             {{6, "beginbfrange <0041> <0043> <0061> endbfrange"}}),
              "a b");
}

TEST(PdfFonts, Type0EncodingsFromPredefinedCMaps) {
    struct Case {
        std::string font;
        std::string hex;
        std::string want;
    };
    const Case cases[] = {
        // Shift-JIS: two-byte characters start with 81-9F or E0-FC.
        {"<</Subtype/Type0/Encoding/90ms-RKSJ-H>>", "93FA967B8CEA41B1", "\u65E5\u672C\u8A9EA\uFF71"},
        {"<</Subtype/Type0/Encoding/GBK-EUC-H>>", "D6D0CEC4", "\u4E2D\u6587"},
        {"<</Subtype/Type0/Encoding/KSCms-UHC-H>>", "C7D1B1B9", "\uD55C\uAD6D"},
        {"<</Subtype/Type0/Encoding/ETenms-B5-H>>", "A4A4A4E5", "\u4E2D\u6587"},
        {"<</Subtype/Type0/Encoding/UniJIS-UCS2-H>>", "65E5672C", "\u65E5\u672C"},
        {"<</Subtype/Type0/Encoding/UniJIS-UTF8-H>>", "E697A5", "\u65E5"},
        // A ToUnicode that is a name turns a two-byte font into UTF-16BE.
        {"<</Subtype/Type0/Encoding/Identity-H/ToUnicode/Identity-H>>", "00480069", "Hi"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_with_font(c.font, show(c.hex)), c.want) << c.font;
}

TEST(PdfFonts, CodePagesWithAToUnicodeMapGoCharacterByCharacter) {
    // 93FA is in the map; 967B is converted through the code page.
    EXPECT_EQ(text_with_font("<</Subtype/Type0/Encoding/90ms-RKSJ-H/ToUnicode 6 0 R>>", show("93FA967B41"),
                             {{6, "beginbfchar <93FA> <0058> endbfchar"}}),
              "X\u672CA");
}

TEST(PdfFonts, EmbeddedEncodingCMapsSplitCodesByCodespace) {
    // The codespace ranges set each code's length: 41 lies in the one-byte range, while 81 does
    // not and so starts the two-byte code 8140.
    std::string encoding = "begincodespacerange <00> <80> <8140> <FEFE> endcodespacerange";
    std::string tounicode = "beginbfchar <41> <0041> <8140> <4E2D> endbfchar";
    EXPECT_EQ(text_with_font("<</Subtype/Type0/Encoding 6 0 R/ToUnicode 7 0 R>>", show("418140"),
                             {{6, encoding}, {7, tounicode}}),
              "A\u4E2D");
    // A parent named by usecmap decides the mode.
    EXPECT_EQ(text_with_font("<</Subtype/Type0/Encoding 6 0 R>>", show("65E5"), {{6, "/UniJIS-UCS2-H usecmap"}}),
              "\u65E5");
}

TEST(PdfFonts, FontsAreBuiltOncePerDocumentAndNamesOncePerResources) {
    PdfCancelTest cancel;
    std::string bytes = PdfBuilder()
                            .object(5, "<</Subtype/Type1/Encoding/WinAnsiEncoding>>")
                            .object(6, "<</F1 5 0 R /F2 5 0 R /F3 <</Subtype/Type1>> /F4 7 0 R /F5 (x)>>")
                            .object(7, "(not a font)")
                            .build();
    PdfDocument real(bytes);
    (void)scan_pdf_objects(real, {});
    // The sink keeps the per-document font cache checked through s.fonts.
    PdfTextSink s(real, cancel);
    PageResources res;
    res.fonts = *lookup_pdf_object(real, 6);
    auto f1 = load_pdf_font(s, res, "F1");
    auto f2 = load_pdf_font(s, res, "F2");
    ASSERT_TRUE(f1);
    // F1 and F2 both refer to object 5, so they must yield the very same built font.
    EXPECT_EQ(f1, f2);
    EXPECT_EQ(f1, load_pdf_font(s, res, "F1"));
    EXPECT_TRUE(load_pdf_font(s, res, "F3"));
    // Object 7 is a string, not a font dictionary; since it still counts among the cached fonts
    // below, a failed font is not built again.
    EXPECT_FALSE(load_pdf_font(s, res, "F4"));
    EXPECT_FALSE(load_pdf_font(s, res, "F5"));
    EXPECT_FALSE(load_pdf_font(s, res, "Missing"));
    EXPECT_EQ(s.fonts.size(), 2u);  // objects 5 and 7
    PageResources other;
    other.fonts = res.fonts;
    // Other resources with the same Font dictionary still reuse the font built for the indirect
    // object 5.
    EXPECT_EQ(load_pdf_font(s, other, "F1"), f1);
    EXPECT_NE(load_pdf_font(s, other, "F3"), load_pdf_font(s, res, "F3"));  // direct fonts per resources
}

}  // namespace
}  // namespace brisklet::pdf
