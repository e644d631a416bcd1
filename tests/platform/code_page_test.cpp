/*
 * Checks that CodePageDecoder turns byte strings in CJK code pages into UTF-32, with decode
 * replacing bad sequences and decode_exact rejecting them.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace brisklet::platform {
namespace {

TEST(CodePageDecoder, ConvertsTheCjkCodePages) {
    struct Case {
        int code_page;
        std::string_view bytes;
        std::u32string want;
    };
    const Case cases[] = {
        {932, "\x93\xFA\x96\x7B\x8C\xEA" "A\xB1", U"\u65E5\u672C\u8A9EA\uFF71"},
        {936, "\xD6\xD0\xCE\xC4", U"\u4E2D\u6587"},
        {949, "\xC7\xD1\xB1\xB9", U"\uD55C\uAD6D"},
        {950, "\xA4\xA4\xA4\xE5", U"\u4E2D\u6587"},
    };
    CodePageDecoder decoder;
    for (const auto& c : cases) {
        // Valid input must give the same text from both the lenient call and the exact call.
        EXPECT_EQ(decoder.decode(c.code_page, c.bytes), c.want) << c.code_page;
        EXPECT_EQ(decoder.decode_exact(c.code_page, c.bytes), c.want) << c.code_page;
    }
}

TEST(CodePageDecoder, InvalidBytes) {
    CodePageDecoder decoder;
    // A lead byte without its trail byte.
    EXPECT_EQ(decoder.decode(932, "A\x93"), std::u32string(U"A\uFFFD"));
    EXPECT_FALSE(decoder.decode_exact(932, "A\x93"));
    EXPECT_FALSE(decoder.decode(1252, "abc"));  // only the CJK code pages
    // Empty input decodes to an empty string, not to a failure.
    EXPECT_EQ(decoder.decode(936, ""), std::u32string());
}

}  // namespace
}  // namespace brisklet::platform
