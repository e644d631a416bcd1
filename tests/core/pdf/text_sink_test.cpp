/*
 * Checks how PdfTextSink normalises text. normalise() drives a sink over an empty PdfDocument: it
 * feeds each character through push_text_char and turns "|" and "/" pieces into line_break and
 * word_break calls, then returns sink.text. The case tables cover collapsing white space, joining
 * hyphenated line ends, joining CJK text without spaces, dropping invisible or control characters,
 * and expanding ligatures and radicals. Further tests check the size cap on the text and the
 * decoding of PDF text strings in UTF-16 with BOM, UTF-8 with BOM and single-byte form.
 */
#include "core/pdf/text_sink.h"

#include <gtest/gtest.h>

#include <vector>

namespace brisklet::pdf {
namespace {

// Pushes each piece; a piece "|" or "/" sets pending to line or space.
std::string normalise(const std::vector<std::u32string>& pieces) {
    PdfDocument doc("");
    PdfCancelTest cancel;
    PdfTextSink sink(doc, cancel);
    for (const auto& piece : pieces) {
        if (piece == U"|") {
            sink.line_break();
            continue;
        }
        if (piece == U"/") {
            sink.word_break();
            continue;
        }
        // Characters go in one at a time, through the same entry point as in the reader.
        for (char32_t c : piece) push_text_char(sink, c);
    }
    return sink.text;
}

TEST(PdfTextSink, SpacingAndHyphenJoins) {
    struct Case {
        std::vector<std::u32string> in;
        std::string want;
    };
    const Case cases[] = {
        {{U"  lead", U"|", U"ing"}, "lead ing"},                // never begins with a space
        {{U"a \t\n\r b", U"\u3000", U"c"}, "a b c"},            // runs of white space give one space
        {{U"a\u00A0b\u2028c\u0085d"}, "a b c d"},
        {{U"exam-", U"|", U"ple"}, "example"},
        {{U"exam-", U"/", U"ple"}, "exam- ple"},                // a space, not a line
        {{U"2020-", U"|", U"live"}, "2020- live"},              // digit before the hyphen
        {{U"exam-", U"|", U"Ple"}, "exam- Ple"},                // upper case after it
        {{U"\u00e9t\u00e9-", U"|", U"x"}, "\u00e9t\u00e9x"},    // ... any alphabetic character before
        {{U"\u0436-", U"|", U"a"}, "\u0436a"},
        {{U"-", U"|", U"a"}, "- a"},
        {{U"中文", U"|", U"文本", U"/", U"abc", U"/", U"한국"}, "中文文本 abc 한국"},
        {{U"日本", U"/", U"語"}, "日本語"},
        {{U"ｶﾀｶﾅ", U"/", U"한"}, "ｶﾀｶﾅ한"},                     // half-width forms and Hangul are CJK
        {{U"end", U"|"}, "end"},                                 // a pending separator at the end is dropped
    };
    // The expected text is printed with each failure so the failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(normalise(c.in), c.want) << c.want;
}

TEST(PdfTextSink, CharactersAreNormalised) {
    struct Case {
        std::u32string in;
        std::string want;
    };
    const Case cases[] = {
        {U"soft\u00ADhyphen", "softhyphen"},
        {U"zero\u200Bwidth\u200C\u200D\u2060\uFEFF\uFFFD", "zerowidth"},
        {U"private\uE000\uF8FFuse", "privateuse"},
        {U"ctl\u0001\u001F\u007F\u0080\u009Fs", "ctls"},
        {U"\uFB01nd \uFB00 \uFB02 \uFB03 \uFB04 \uFB05 \uFB06", "find ff fl ffi ffl st st"},
        {U"\u2F00\u2FD5\u2E8C\u2EF3", "\u4E00\u9FA0\u5C0F\u9F9F"},
        {U"\U0001F600", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise({c.in}), c.want) << c.want;
}

TEST(PdfTextSink, TextStopsGrowingAtItsLimit) {
    PdfDocument doc("");
    PdfCancelTest cancel;
    PdfTextSink sink(doc, cancel);
    // Filling the text to exactly the limit shows the boundary: one more character is still
    // appended, then growth stops and the sink asks to stop.
    sink.text.assign(kPdfTextLimit, 'x');
    push_text_char(sink, 'y');
    EXPECT_EQ(sink.text.size(), kPdfTextLimit + 1);
    push_text_char(sink, 'z');
    EXPECT_EQ(sink.text.size(), kPdfTextLimit + 1);
    EXPECT_TRUE(sink.should_stop());
}

TEST(PdfTextSink, TextStrings) {
    PdfDocument doc("");
    PdfCancelTest cancel;
    PdfTextSink sink(doc, cancel);
    // FE FF marks UTF-16BE: 00 48 is 'H', and the surrogate pair D83D DE00 is U+1F600. The length
    // is given explicitly because the bytes contain a NUL.
    push_pdf_text_string(sink, std::string_view("\xFE\xFF\x00H\xD8\x3D\xDE\x00", 8));
    sink.word_break();
    // After the UTF-8 BOM, C3 BC is 'ü' and the stray 0xFF byte is dropped, giving "güt".
    push_pdf_text_string(sink, "\xEF\xBB\xBFg\xC3\xBC\xFFt");
    sink.word_break();
    // With no BOM, the byte 0xE9 comes out as U+00E9, written as C3 A9.
    push_pdf_text_string(sink, "caf\xE9");
    EXPECT_EQ(sink.text, "H\xF0\x9F\x98\x80 g\xC3\xBCt caf\xC3\xA9");
}

}  // namespace
}  // namespace brisklet::pdf
