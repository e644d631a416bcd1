/*
 * Checks the two lookups behind simple-font text: the code-to-character table chosen from a font's
 * base encoding name and TrueType flag, and the mapping from a glyph name to a character. Each
 * test is a table of cases run in a loop, with the name streamed into the failure message so a
 * failing row can be found.
 */
#include "core/pdf/encodings.h"

#include <gtest/gtest.h>

namespace brisklet::pdf {
namespace {

TEST(PdfEncodings, BaseTables) {
    struct Case {
        // An empty optional means the font names no base encoding, which is not the same as naming
        // StandardEncoding, as the ligature rows show.
        std::optional<std::string_view> base;
        bool truetype;
        int code;
        // kNoChar marks a code that has no character in the chosen table.
        char32_t want;
    };
    const Case cases[] = {
        {std::nullopt, true, 0x93, 0x201C},          // TrueType without Encoding reads as WinAnsi
        {std::nullopt, true, 0xAD, 0x00AD},          // ... keeping the soft hyphen
        {"WinAnsiEncoding", false, 0xAD, '-'},
        {"WinAnsiEncoding", false, 0x81, 0x2022},    // unused codes give a bullet
        {"WinAnsiEncoding", false, 0x80, 0x20AC},
        {"WinAnsiEncoding", false, 0xE9, 0x00E9},
        {"MacRomanEncoding", false, 0x8E, 0x00E9},
        {"MacRomanEncoding", false, 0xDE, 0xFB01},
        {std::nullopt, false, 0x0C, 0xFB01},         // the standard encoding's ligature codes
        {std::nullopt, false, 0x0F, 0xFB04},
        {std::nullopt, false, 0xAE, 0xFB01},
        {std::nullopt, false, 0xFB, 0x00DF},
        {std::nullopt, false, 0x93, kNoChar},
        {"StandardEncoding", false, 0x0C, kNoChar},  // named bases have no low ligature codes
        {"StandardEncoding", false, 0xE1, 0x00C6},
        {"Unknown", false, 0x41, 'A'},
        {"WinAnsiEncoding", false, 0x1F, kNoChar},
    };
    for (const auto& c : cases) {
        // The table is fetched again for each case, so the base and flag of one row cannot affect
        // the next.
        auto table = standard_encoding_table(c.base, c.truetype);
        // value_or prints "(none)" for rows whose font names no base encoding.
        EXPECT_EQ(table[c.code], c.want) << c.base.value_or("(none)") << " " << c.code;
    }
}

TEST(PdfEncodings, GlyphNames) {
    struct Case {
        std::string_view name;
        // nullopt means the name yields no character at all.
        std::optional<char32_t> want;
    };
    const Case cases[] = {
        {"A", 'A'},
        {"space", ' '},
        {"asciitilde", '~'},
        {"exclamdown", 0xA1},
        {"ydieresis", 0xFF},
        {"eacute", 0xE9},
        {"fi", 0xFB01},
        {"a.sc", 'a'},
        {"uni4E2D", 0x4E2D},
        {"uni4E2D.vert", 0x4E2D},
        {"uni4E2D4E2E", 0x4E2D},     // a longer name takes its first four digits
        {"uni4E2", std::nullopt},
        {"uniD800", std::nullopt},   // a surrogate is no character
        {"u1F600", 0x1F600},
        {"u4E2D", 0x4E2D},
        {"u110000", std::nullopt},
        {"u12", std::nullopt},
        {"g123", std::nullopt},
        {".notdef", std::nullopt},
        {"\xff\xfe", std::nullopt},  // not UTF-8
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(glyph_name_char(c.name), c.want) << c.name;
    // Compared by address: two calls must hand back the same table object, so callers can hold a
    // reference to it.
    EXPECT_EQ(&glyph_name_table(), &glyph_name_table());
}

}  // namespace
}  // namespace brisklet::pdf
