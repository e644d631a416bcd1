/*
 * Checks the object parser on small inputs. It covers when integers followed by R form a
 * reference, how dictionaries keep duplicate keys and drop broken entries, where unclosed or stray
 * containers end, where nesting is cut, and when two parsed objects count as equal. The values are
 * parsed from the start of their text with the full depth kPdfParseDepth, or through
 * parse_pdf_object_at.
 */
#include "core/pdf/object.h"

#include <gtest/gtest.h>

namespace brisklet::pdf {
namespace {

// A failed parse is recorded as a test failure, and a default PdfObject is returned. The caller's
// own checks then fail instead of dereferencing an empty result.
PdfObject parse(std::string_view text) {
    size_t pos = 0;
    auto v = parse_pdf_value(text, pos, kPdfParseDepth);
    EXPECT_TRUE(v) << text;
    return v ? *v : PdfObject();
}

TEST(PdfParser, ReferencesNeedTwoIntegersAndR) {
    PdfObject ref = parse("12 0 R");
    ASSERT_TRUE(ref.reference());
    EXPECT_EQ(ref.reference()->number, 12u);

    // 1.5 is not an integer and -1 is negative, so neither pair forms a reference and each of
    // their R keywords is dropped. Only "3 4 R" becomes one, with object number 3.
    PdfObject arr = parse("[1.5 0 R -1 0 R 3 4 R]");
    ASSERT_TRUE(arr.array());
    const PdfArray& a = *arr.array();
    ASSERT_EQ(a.size(), 5u);  // 1.5, 0, -1, 0 and the reference 3
    EXPECT_EQ(*a[0].number(), 1.5);
    EXPECT_EQ(*a[1].number(), 0);
    EXPECT_EQ(*a[2].number(), -1);
    EXPECT_EQ(*a[3].number(), 0);
    ASSERT_TRUE(a[4].reference());
    EXPECT_EQ(a[4].reference()->number, 3u);

    // The object-number limit lies between these two: 3999999999 still gives a reference,
    // 4000000000 does not.
    EXPECT_TRUE(parse("3999999999 0 R").reference());
    EXPECT_FALSE(parse("4000000000 0 R").reference());
}

TEST(PdfParser, DictionariesKeepFileOrderAndFindTheLaterKey) {
    // Both A entries are kept in file order, which makes the size 3, and the lookup returns the
    // later value, 2.
    PdfObject d = parse("<</A 1 /B (x) /A 2 /C>>");
    ASSERT_TRUE(d.dict());
    EXPECT_EQ(d.dict()->size(), 3u);  // C without a value is dropped
    EXPECT_EQ(*pdf_dict_get(d, "A")->number(), 2);
    EXPECT_EQ(pdf_dict_get(d, "B")->string()->bytes, "x");
    EXPECT_EQ(pdf_dict_get(d, "C"), nullptr);
}

TEST(PdfParser, MalformedContainers) {
    // ">>" missing before "stream": the dictionary ends there and "stream" is left unread.
    std::string_view text = "<</Length 5 stream\nhello";
    size_t pos = 0;
    auto d = parse_pdf_value(text, pos, kPdfParseDepth);
    ASSERT_TRUE(d && d->dict());
    EXPECT_EQ(*pdf_dict_get(*d, "Length")->number(), 5);
    PdfToken t;
    // The cursor left by the dictionary must sit just before "stream", so the next token read is
    // that keyword.
    ASSERT_TRUE(next_pdf_token_into(text, pos, t));
    EXPECT_TRUE(t.is_keyword("stream"));

    // "endobj" ends an array, keeping what was read.
    PdfObject a = parse("[1 2 endobj");
    ASSERT_TRUE(a.array());
    EXPECT_EQ(a.array()->size(), 2u);

    // Non-name keys are dropped; a value that cannot be parsed drops its key.
    PdfObject d2 = parse("<<1 /A ] /B true>>");
    ASSERT_TRUE(d2.dict());
    // Only B survives: the key 1 is skipped, and A loses its entry to the unparsable ].
    EXPECT_EQ(d2.dict()->size(), 1u);
    EXPECT_TRUE(*pdf_dict_get(d2, "B")->boolean());
}

TEST(PdfParser, EndOfInputAndStrayTokensGiveNoValue) {
    // Unclosed containers, stray closers, an unknown keyword and empty input each give no value.
    for (std::string_view text : {"[1 2", "<</A 1", "]", ">>", "foo", ""}) {
        size_t pos = 0;
        bool at_end = false;
        EXPECT_FALSE(parse_pdf_value(text, pos, kPdfParseDepth, &at_end)) << text;
    }
    size_t pos = 0;
    bool at_end = false;
    // at_end reports that the input ran out before the value was complete.
    EXPECT_FALSE(parse_pdf_value("[1 2", pos, kPdfParseDepth, &at_end));
    EXPECT_TRUE(at_end);
}

TEST(PdfParser, NestingBeyondTheDepthIsDropped) {
    // Thirty-three opening brackets, one more than the 32 levels expected to survive.
    std::string deep(33, '[');
    deep += "1";
    deep += std::string(33, ']');
    auto v = parse_pdf_object_at(deep, 0);
    ASSERT_TRUE(v);
    // Count the levels that survived.
    int levels = 0;
    const PdfObject* cur = &*v;
    // Descends through first elements while each one is a non-empty array.
    while (cur->array() && !cur->array()->empty()) {
        ++levels;
        cur = &cur->array()->front();
    }
    EXPECT_EQ(levels, 32);

    // A hundred thousand unclosed brackets must return without a fatal failure.
    std::string very_deep(100000, '[');
    EXPECT_NO_FATAL_FAILURE((void)parse_pdf_object_at(very_deep, 0));
}

TEST(PdfParser, KeywordsAndEquality) {
    EXPECT_TRUE(parse("null").is_null());
    EXPECT_FALSE(*parse("false").boolean());
    // Numbers compare by value, so 1 equals 1.0, and dictionary entries compare in order, so
    // swapped keys differ. A string and a name with the same bytes differ, and so do 0 and false.
    EXPECT_TRUE(pdf_object_equals(parse("<</A [1 (x) /N 2 0 R]>>"), parse("<< /A [ 1.0 (x) /N 2 0 R ] >>")));
    EXPECT_FALSE(pdf_object_equals(parse("<</A 1 /B 2>>"), parse("<</B 2 /A 1>>")));
    EXPECT_FALSE(pdf_object_equals(parse("(x)"), parse("/x")));
    EXPECT_FALSE(pdf_object_equals(parse("0"), parse("false")));
}

}  // namespace
}  // namespace brisklet::pdf
