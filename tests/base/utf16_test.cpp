#include "base/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

TEST(Utf16leFromUtf8, EncodesCharactersAndReplacesEachBadByte) {
    struct Case {
        std::string_view in;
        std::string_view want;  // hex of the UTF-16LE bytes
    };
    constexpr Case kCases[] = {
        {"", ""},
        {"ab", "61006200"},
        {"\xC3\xA9", "e900"},                    // é: two bytes, one unit
        {"\xE6\x9D\xB1", "7167"},                // 東
        {"\xEF\xBF\xBF", "ffff"},                // the last unit below the surrogate pairs
        {"\xF0\x9F\x98\x80x", "3dd800de7800"},   // U+1F600: a surrogate pair
        {"\xF4\x8F\xBF\xBF", "ffdbffdf"},        // U+10FFFF
        {"\xC3(", "fdff2800"},                   // a lead byte without its continuation
        {"a\xE2\x82", "6100fdfffdff"},           // cut off at the end: one U+FFFD per byte
        {"\xC0\xAFx", "fdfffdff7800"},           // overlong "/"
        {"\xED\xA0\x80!", "fdfffdfffdff2100"},   // an encoded surrogate
        {"\xF4\x90\x80\x80", "fdfffdfffdfffdff"},  // past U+10FFFF
        {"\xF8\x88", "fdfffdff"},                // no such lead byte
    };
    for (const Case& c : kCases) EXPECT_EQ(hex(brisklet::utf16le_from_utf8(c.in)), c.want) << c.want;
}

}  // namespace
