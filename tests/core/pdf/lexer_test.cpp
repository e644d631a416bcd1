/*
 * Checks the tokenizer by lexing whole inputs into short descriptions and comparing them with
 * expected lists. The inputs cover strings with escapes and nesting, hex strings, names with #
 * escapes, numbers, keywords, delimiters and comments. Further tests check that used-up input
 * gives no token and that long numbers keep their precision.
 */
#include "core/pdf/lexer.h"

#include <gtest/gtest.h>

#include <vector>

namespace brisklet::pdf {
namespace {

// Prefixes each token with its kind. Numbers go through std::to_string, which prints six decimals,
// and then the trailing zeros are cut: 1 becomes "1.000000" and then "1.", while -1.5 stays
// "-1.5". Adding 0.0 turns a negative zero into zero, so it also prints as "0.".
std::string describe(const PdfToken& t) {
    switch (t.kind) {
        case PdfTokenKind::Number: {
            std::string s = std::to_string(t.number + 0.0);
            return "N:" + s.substr(0, s.find_last_not_of('0') + 1);
        }
        case PdfTokenKind::String: return "S:" + std::string(t.bytes());
        case PdfTokenKind::Name: return "/" + std::string(t.bytes());
        case PdfTokenKind::Keyword: return "K:" + std::string(t.bytes());
        case PdfTokenKind::ArrayOpen: return "[";
        case PdfTokenKind::ArrayClose: return "]";
        case PdfTokenKind::DictOpen: return "<<";
        case PdfTokenKind::DictClose: return ">>";
    }
    // Reached only for a kind value outside the listed enumerators.
    return "?";
}

// next_pdf_token advances the one shared cursor, and its first empty result ends the list, so
// trailing comments or white space add nothing.
std::vector<std::string> lex_all(std::string_view data) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (auto t = next_pdf_token(data, pos)) out.push_back(describe(*t));
    return out;
}

TEST(PdfLexer, TokensOfEachKind) {
    struct Case {
        std::string_view in;
        std::vector<std::string> want;
    };
    // An odd count of hex digits pads the last one with zero, so "<41 4>" gives 'A' and then 0x40,
    // '@'. "/A#4" has only one hex digit after #, so it stays as written.
    const Case cases[] = {
        {"(a\\)b)", {"S:a)b"}},
        {"(\\101)", {"S:A"}},
        {"(\\0612)", {"S:12"}},                      // three octal digits at most
        {"(a(b)c)", {"S:a(b)c"}},                    // nested parentheses are kept
        {"(a\\\r\nb)", {"S:ab"}},                    // an escaped line break vanishes
        {"(a\r\nb)", {"S:a\r\nb"}},                  // a plain one stays
        {"(\\n\\t\\q)", {"S:\n\tq"}},
        {"(open", {"S:open"}},                       // ends at the end of the input
        {"<41 4>", {std::string("S:A@")}},
        {"<4x1>", {"S:A"}},                          // stray bytes are ignored
        {"/A#42", {"/AB"}},
        {"/A#4", {"/A#4"}},
        {"/", {"/"}},
        {"/Name/Other", {"/Name", "/Other"}},
        {"1 0 R", {"N:1.", "N:0.", "K:R"}},
        {"-1.5 +2 .5 -.5", {"N:-1.5", "N:2.", "N:0.5", "N:-0.5"}},
        {"1-2", {"N:1."}},                           // a minus after digits ends the number
        {". -. +", {"N:0.", "N:0.", "K:+"}},
        {"1.2.3 abc", {"K:1.2.3", "K:abc"}},
        {"[<<>>]", {"[", "<<", ">>", "]"}},
        {"% comment\n true", {"K:true"}},
        {") } { > x", {"K:x"}},                      // skipped delimiters
    };
    for (const auto& c : cases) EXPECT_EQ(lex_all(c.in), c.want) << c.in;
}

TEST(PdfLexer, EndOfInputGivesNoToken) {
    size_t pos = 0;
    EXPECT_FALSE(next_pdf_token("  % only a comment", pos));
    pos = 0;
    EXPECT_FALSE(next_pdf_token("", pos));
}

// Twelve integer digits plus a fraction must match the double literal to within EXPECT_DOUBLE_EQ's
// rounding.
TEST(PdfLexer, NumbersAreBuiltDigitByDigit) {
    size_t pos = 0;
    auto t = next_pdf_token("123456789012.25", pos);
    ASSERT_TRUE(t);
    EXPECT_DOUBLE_EQ(t->number, 123456789012.25);
}

}  // namespace
}  // namespace brisklet::pdf
