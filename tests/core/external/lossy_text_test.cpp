/*
 * Checks that lossy_text keeps well-formed UTF-8 as it is and puts one replacement sequence r in
 * place of each ill-formed part. The cases show how many parts each bad input counts as: a
 * truncated sequence is one part, while an overlong lead, a surrogate or a value past the top
 * gives one part per byte.
 */
#include "core/external/lossy_text.h"

#include <gtest/gtest.h>

namespace brisklet {
namespace {

TEST(LossyText, EachIllFormedPartBecomesOneReplacement) {
    struct Case {
        std::string_view in;
        std::string want;
    };
    const std::string r = "\xEF\xBF\xBD";
    // The case with a cut-off sequence followed by b is split into two adjacent literals; a single
    // literal would let the hex escape take b as another hex digit.
    const Case kCases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},
        {"\xff", r},
        {"a\xE2\x82", std::string("a").append(r)},                     // cut off at the end
        {"\xE2\x82" "b", std::string(r).append("b")},                  // the b starts anew
        {"\xC0\xAF", std::string(r).append(r)},                        // overlong lead
        {"\xED\xA0\x80", std::string(r).append(r).append(r)},          // surrogate
        {"\xF4\x90\x80\x80", std::string(r).append(r).append(r).append(r)},  // past U+10FFFF
        {"\x80x", std::string(r).append("x")},
    };
    for (const Case& c : kCases) EXPECT_EQ(external::lossy_text(c.in), c.want);
}

}  // namespace
}  // namespace brisklet
