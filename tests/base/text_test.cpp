/*
 * Tests the text helpers that turn raw bytes into strings that can be shown or carried in a URI.
 * utf8_lossy replaces ill-formed UTF-8, and is_valid_utf8 must agree with it. visible_name writes
 * out characters that could disguise a file name as [U+XXXX]. isolated_name does the same and
 * wraps the result in U+2068 and U+2069. percent_encode and percent_decode are checked as a round
 * trip, and lower_hex for two lowercase digits per byte.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <vector>

using namespace brisklet;

TEST(Utf8Lossy, EachMaximalIllFormedSubsequenceBecomesOneReplacement) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    // Counts of U+FFFD follow where a sequence fails. When the first or second byte already rules
    // out a valid sequence, as in the overlong, surrogate and above-U+10FFFF rows, each byte is
    // replaced on its own. A valid prefix that is cut short, such as "\xE2\x82", gives a single
    // replacement. The NUL row passes length 8 so the view keeps the bytes after the NUL.
    const Case cases[] = {
        {"", ""},
        {"plain ascii text, long enough for the word loop", "plain ascii text, long enough for the word loop"},
        {"caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a\uFFFD" "b"},
        {"\xC0\x80", "\uFFFD\uFFFD"},                    // overlong NUL
        {"\xC0\xAF", "\uFFFD\uFFFD"},                    // overlong "/"
        {"\x80x", "\uFFFDx"},                          // a lone continuation byte
        {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},          // overlong three-byte
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},          // a surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x82", "\uFFFD"},                          // cut short at the end
        {"\xE2\x82x", "\uFFFDx"},                        // cut short before ASCII
        {"\xF0\x9F\x98", "\uFFFD"},
        {"12345678\x80" "12345678", "12345678\uFFFD" "12345678"},
        {std::string_view("nul\0kept", 8), std::string_view("nul\0kept", 8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.want) << testing::PrintToString(std::string(c.in));
        EXPECT_EQ(utf8_lossy(std::string(c.in)), c.want);
        // Validity is read off the table itself: an input counts as valid exactly when lossy
        // conversion leaves it unchanged, so every row with a replacement also checks that the
        // input is rejected.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.want);
    }
}

TEST(VisibleName, ControlsThatCouldDisguiseANameAreWrittenOut) {
    // Code points are written in upper-case hex with at least four digits, so U+E0001 takes five.
    // A bad byte becomes U+FFFD rather than a written-out code.
    const struct {
        std::string_view name;
        std::string_view shown;
    } cases[] = {
        {"report\u202Efdp.sh", "report[U+202E]fdp.sh"},
        {"\u2066a\u2069\u200Eb\u200F\u202A\u202B\u202C\u202D", "[U+2066]a[U+2069][U+200E]b[U+200F][U+202A][U+202B][U+202C][U+202D]"},
        {"line\nbreak\x7F\u0085\u2028\u2029", "line[U+000A]break[U+007F][U+0085][U+2028][U+2029]"},
        // Invisible format characters: the Arabic letter mark reorders a name, zero-width ones hide
        // inside it ("Pass<ZWJ>word<ZWSP> Man<BOM>ager" reads as "Password Manager").
        {"\u061C" "2024.exe", "[U+061C]2024.exe"},
        {"Pass\u200Dword\u200B Man\uFEFFager", "Pass[U+200D]word[U+200B] Man[U+FEFF]ager"},
        {"\u200C\u2060\u2061\u2064\u00AD\u180E\u206A\U000E0001\U000E007F",
         "[U+200C][U+2060][U+2061][U+2064][U+00AD][U+180E][U+206A][U+E0001][U+E007F]"},
        // Letters of any script, other spaces and characters beside the format ranges stay as they are.
        {"\u05E9\u05DC\u05D5\u05DD \u65E5\u672C.txt\u202F\u200A\u2065\uFEFE\U0001F600",
         "\u05E9\u05DC\u05D5\u05DD \u65E5\u672C.txt\u202F\u200A\u2065\uFEFE\U0001F600"},
        {"bad\xFF" "byte", "bad\uFFFDbyte"},
    };
    for (const auto& c : cases) EXPECT_EQ(visible_name(c.name), c.shown) << c.name;
}

TEST(PercentDecode, OnlyCompleteEscapesAreDecoded) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    // Only a % followed by two hex digits of either case is decoded, and decoding runs a single
    // pass. "%%41" keeps the first % and turns the rest into "A", and "%252F" yields "%2F", not
    // "/".
    constexpr Case kCases[] = {
        {"%41%4a%4A", "AJJ"}, {"a%2", "a%2"},     {"%zz", "%zz"}, {"%", "%"},         {"%%41", "%A"},
        {"%2", "%2"},         {"%252F", "%2F"},   {"x%4", "x%4"}, {"%g1", "%g1"},     {"a%20b%2Fc", "a b/c"},
        {"100%", "100%"},     {"%zz%4", "%zz%4"},
    };
    for (const Case& c : kCases) EXPECT_EQ(percent_decode(c.in), c.want) << c.in;
}

TEST(PercentEncode, EveryByteButTheUnreservedAndTheKeptOnes) {
    struct Case {
        std::string_view in;
        std::string_view keep;
        std::string_view want;
    };
    // Bytes outside A-Z, a-z, 0-9 and "-._~" become %XX with upper-case digits unless they appear
    // in keep. The NUL row needs an explicit length of 3 so the view does not stop at the NUL.
    constexpr Case kCases[] = {
        {"", "", ""},
        {"AZaz09-._~", "", "AZaz09-._~"},
        {"a b&c=d/e?f#g%h+", "", "a%20b%26c%3Dd%2Fe%3Ff%23g%25h%2B"},
        {"/home/u/a b", "/", "/home/u/a%20b"},
        {"caf\xC3\xA9", "", "caf%C3%A9"},  // upper-case digits, each byte of a character
        {"\xFF\xFE", "/", "%FF%FE"},
        {std::string_view("a\0b", 3), "", "a%00b"},
        {"a/b:c", "/:", "a/b:c"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(percent_encode(c.in, c.keep), c.want) << c.in;
        EXPECT_EQ(percent_decode(percent_encode(c.in, c.keep)), c.in) << "decodes back: " << c.in;
    }
}

TEST(LowerHex, TwoLowerCaseDigitsPerByte) {
    struct Case {
        std::vector<std::uint8_t> in;
        std::string_view want;
    };
    const Case kCases[] = {
        {{}, ""},
        {{0x00}, "00"},
        {{0x0F, 0xF0}, "0ff0"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789abcdef"},
        {{0xFF, 0x7F, 0x80}, "ff7f80"},
    };
    for (const Case& c : kCases) EXPECT_EQ(lower_hex(c.in), c.want) << c.want;
}

// A name's own U+2069 is written out before wrapping, so it cannot close the outer isolate early.
// An empty name still gets both marks.
TEST(IsolatedName, ControlsAreShownAndTheWholeIsIsolated) {
    struct Case {
        std::string_view name;
        std::string_view shown;
    } cases[] = {
        {"plain.txt", "\u2068plain.txt\u2069"},
        {"bidi\u202Etxt.exe", "\u2068bidi[U+202E]txt.exe\u2069"},
        {"a\u2066b\u2069c\u200Fd", "\u2068a[U+2066]b[U+2069]c[U+200F]d\u2069"},
        {"line\nbreak\x7f", "\u2068line[U+000A]break[U+007F]\u2069"},
        {"\xC2\x85next\u2028", "\u2068[U+0085]next[U+2028]\u2069"},
        {"bad\xFF" "byte", "\u2068bad\uFFFDbyte\u2069"},
        {"日本語", "\u2068日本語\u2069"},
        {"", "\u2068\u2069"},
    };
    for (const auto& c : cases) EXPECT_EQ(brisklet::isolated_name(c.name), c.shown) << c.name;
}
