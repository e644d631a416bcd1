/*
 * Checks the text read from page content. It covers how positioning and text operators choose
 * between joining, a space or a line break, and it covers the graphics state stack, inline images,
 * nested and shared forms, content arrays, page separators, annotation texts and encrypted files.
 * Most cases wrap one content stream in a one-page document; the others assemble whole documents
 * with PdfBuilder, naming objects by number.
 */
#include "core/pdf/page_text.h"

#include <gtest/gtest.h>

#include "core/pdf/crypt.h"
#include "core/pdf/reader.h"
#include "pdf_builder.h"

namespace brisklet::pdf {
namespace {

using pdf_test::one_page_pdf;
using pdf_test::PdfBuilder;

// An unreadable file yields "<unreadable>", which no case expects, so the failure shows in the
// compared text.
std::string text_of(std::string_view content, std::string_view page_extra = "") {
    return read_pdf_text(one_page_pdf(content, page_extra)).value_or("<unreadable>");
}

TEST(PdfPageText, WordsAndLinesFollowTheTextMatrix) {
    struct Case {
        std::string content;
        std::string want;
    };
    // A TJ adjustment of -200 separates words while -100 does not. A hyphen at a line's end joins
    // the next line only after a letter, so "2020-" keeps its break. Runs of spaces and tabs fold
    // to one space. Text shown before any Tf, or under a font name missing from the resources, is
    // dropped.
    const Case cases[] = {
        {"BT /F1 10 Tf (Hel) Tj (lo) Tj ET", "Hello"},
        {"BT /F1 10 Tf 0 0 Td (Hel) Tj 0 -3.1 Td (lo) Tj ET", "Hel lo"},       // more than 0.3 x size down
        {"BT /F1 10 Tf 0 0 Td (Hel) Tj 0 -2.9 Td (lo) Tj ET", "Hello"},
        {"BT /F1 10 Tf 20 TL (one) Tj T* (two) ' 5 5 (three) \" ET", "one two three"},
        {"BT /F1 10 Tf 12 TL (a) Tj 0 -12 TD (b) Tj T* (c) Tj ET", "a b c"},     // TD sets the leading
        {"BT /F1 1 Tf 12 0 0 12 0 700 Tm (a) Tj 1 0 0 1 0 696 Tm (b) Tj ET", "a b"},
        {"BT /F1 10 Tf 0 1 -1 0 100 0 Tm (up) Tj 0 1 -1 0 100 50 Tm (ward) Tj 0 1 -1 0 90 0 Tm (x) Tj ET",
         "upward x"},                                                             // vertical: e is the line
        {"BT /F1 10 Tf [(Hello) -200 (World) -100 (Wide)] TJ ET", "Hello WorldWide"},
        {"BT /F1 10 Tf [(a) /junk -181 << /x 1 >> (b)] TJ ET", "a b"},
        {"BT /F1 10 Tf (exam-) Tj 0 -12 Td (ple) Tj ET", "example"},
        {"BT /F1 10 Tf (2020-) Tj 0 -12 Td (live) Tj ET", "2020- live"},
        {"BT /F1 10 Tf (well- known) Tj ET", "well- known"},
        {"BT /F1 10 Tf (a   b\t\tc) Tj ET", "a b c"},
        {"BT (no font) Tj /F1 10 Tf (font) Tj ET", "font"},
        {"BT /F1 10 Tf 1 2 3 Td (x) Tj 0 -20 Td (y) Tj ET", "x y"},              // 3 operands: Td ignored
        {"BT /F1 10 Tf (a) Tj /Missing 10 Tf (b) Tj ET", "a"},
        {"BT /F1 10 Tf (a) Tj 12 Tf (b) Tj ET", "ab"},                           // Tf without a new name keeps the font
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.content), c.want) << c.content;
}

TEST(PdfPageText, GraphicsStateStack) {
    // The stray Q before any q is ignored. /Missing inside q...Q hides "hidden", and the Q brings
    // back F1 for "b".
    EXPECT_EQ(text_of("Q Q BT /F1 10 Tf (a) Tj q /Missing 9 Tf (hidden) Tj Q (b) Tj ET"), "ab");
    // 4100 pushes and 4096 pops: since only 4096 pushes are kept, the pops undo /Missing.
    std::string deep = "BT /F1 10 Tf ";
    for (int i = 0; i < 4100; ++i) deep += "q ";
    deep += "/Missing 9 Tf ";
    for (int i = 0; i < 4096; ++i) deep += "Q ";
    deep += "(shown) Tj Q Q Q Q (still) Tj ET";  // the four pushes beyond 4096 were ignored
    EXPECT_EQ(text_of(deep), "shownstill");
}

TEST(PdfPageText, InlineImagesAreSkipped) {
    // The first EI lies inside the binary data and does not end the image; reading resumes after
    // the second EI.
    std::string binary_ei = "BT /F1 10 Tf (before) Tj ET BI /W 4 /H 1 /BPC 8 /CS /G ID \x01 EI \xff\xfe\x80 EI\n"
                            "BT /F1 10 Tf 0 -20 Td (after) Tj ET";
    EXPECT_EQ(text_of(binary_ei), "before after");
    // An image without EI takes the rest of the content, but the text shown before it is kept.
    EXPECT_EQ(text_of("BT /F1 10 Tf (kept) Tj ET BI /W 1 ID \x01\x02 no end"), "kept");
}

// The page's resources, object 9, list X1 to Xdepth and the forms have none of their own, yet
// their text is read with F1. The deepest form names one X beyond the list.
std::string forms_pdf(int depth) {
    // Form i draws form i+1 and shows "L<i>".
    PdfBuilder b;
    b.object(1, "<</Type/Catalog/Pages 2 0 R>>")
        .object(2, "<</Type/Pages/Kids[3 0 R]>>")
        .object(3, "<</Type/Page/Resources 9 0 R/Contents 4 0 R>>")
        .stream(4, "/X1 Do")
        .object(5, "<</Type/Font/Subtype/Type1>>");
    std::string xobjects;
    for (int i = 1; i <= depth; ++i) xobjects += "/X" + std::to_string(i) + " " + std::to_string(100 + i) + " 0 R ";
    b.object(9, "<</Font<</F1 5 0 R>>/XObject<<" + xobjects + ">>>>");
    for (int i = 1; i <= depth; ++i)
        b.stream(100 + i, "BT /F1 10 Tf (L" + std::to_string(i) + ") Tj ET /X" + std::to_string(i + 1) + " Do",
                 "/Type/XObject/Subtype/Form");
    b.trailer("<</Root 1 0 R>>");
    return b.build();
}

TEST(PdfPageText, FormsNestUpToTwelveLevels) {
    // A form starts with fresh state, so its text follows without a separator; a line break is
    // owed only after it.
    std::string want;
    for (int i = 1; i <= 12; ++i) want += "L" + std::to_string(i);
    // Thirteen forms give only L1 to L12.
    EXPECT_EQ(read_pdf_text(forms_pdf(13)), want);
    EXPECT_EQ(read_pdf_text(forms_pdf(3)), "L1L2L3");
}

TEST(PdfPageText, AFormDrawnOnEveryPageCountsOnce) {
    // Both pages draw Head, yet "Letterhead" appears once, before "first". Img has Subtype Image,
    // so its text is never read.
    PdfBuilder b;
    b.object(1, "<</Type/Catalog/Pages 2 0 R>>")
        .object(2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Resources<</Font<</F1 5 0 R>>/XObject<</Head 8 0 R/Img 9 0 R>>>>>>")
        .object(3, "<</Type/Page/Contents 6 0 R>>")
        .object(4, "<</Type/Page/Contents 7 0 R>>")
        .object(5, "<</Type/Font/Subtype/Type1>>")
        .stream(6, "/Head Do /Img Do BT /F1 10 Tf (first) Tj ET")
        .stream(7, "/Head Do BT /F1 10 Tf (second) Tj ET")
        .stream(8, "BT /F1 10 Tf (Letterhead) Tj ET", "/Subtype/Form")
        .stream(9, "BT /F1 10 Tf (image) Tj ET", "/Subtype/Image")
        .trailer("<</Root 1 0 R>>");
    EXPECT_EQ(read_pdf_text(b.build()), "Letterhead first second");
}

TEST(PdfPageText, ContentArraysAreJoinedWithLineFeeds) {
    std::string bytes = PdfBuilder()
                            .object(1, "<</Type/Catalog/Pages 2 0 R>>")
                            .object(2, "<</Type/Pages/Kids[3 0 R]/Resources<</Font<</F1 5 0 R>>>>>>")
                            .object(3, "<</Type/Page/Contents[4 0 R 6 0 R 7 0 R 8 0 R]>>")
                            .stream(4, "BT /F1 10 Tf (Pot")
                            .object(5, "<</Type/Font/Subtype/Type1>>")
                            .stream(6, "ato) Tj", "/Filter/DCTDecode")  // cannot be decoded: skipped
                            .stream(7, "ato) Tj (one")
                            .stream(8, "two) Tj ET")
                            .trailer("<</Root 1 0 R>>")
                            .build();
    // "(Pot" LF "ato)" is one string; "(one" LF "two)" is shown on the same line.
    EXPECT_EQ(read_pdf_text(bytes), "Pot atoone two");
}

TEST(PdfPageText, PagesAreSeparatedByOneSpaceExceptBetweenCjk) {
    // The leading space of " first" does not reach the output. The Type0 font's two-byte codes
    // come out as the same code points, with no space between the CJK pages or at the line move
    // within page 12.
    PdfBuilder b;
    b.object(1, "<</Type/Catalog/Pages 2 0 R>>")
        .object(2, "<</Type/Pages/Kids[3 0 R 4 0 R 10 0 R 11 0 R]/Resources<</Font<</F1 5 0 R/U 9 0 R>>>>>>")
        .object(3, "<</Type/Page/Contents 6 0 R>>")
        .object(4, "<</Type/Page/Contents 7 0 R>>")
        .object(10, "<</Type/Page/Contents 12 0 R>>")
        .object(11, "<</Type/Page/Contents 13 0 R>>")
        .object(5, "<</Type/Font/Subtype/Type1>>")
        .object(9, "<</Type/Font/Subtype/Type0/Encoding/UniGB-UCS2-H>>")
        .stream(6, "BT /F1 10 Tf ( first) Tj ET")
        .stream(7, "BT /F1 10 Tf (second) Tj ET")
        .stream(12, "BT /U 10 Tf <4E2D6587> Tj 0 -20 Td <6587672C> Tj ET")
        .stream(13, "BT /U 10 Tf <641C7D22> Tj ET")
        .trailer("<</Root 1 0 R>>");
    EXPECT_EQ(read_pdf_text(b.build()), "first second \u4E2D\u6587\u6587\u672C\u641C\u7D22");
}

TEST(PdfPageText, AnnotationTextsOfUnencryptedFiles) {
    // Annotation 6 gives its Contents and its V, a reference that resolves to object 9's string.
    // Widget 7's V is UTF-16 behind a byte order mark and gives "fi"; its numeric Contents adds
    // nothing. Object 8 is not a dictionary, so it gives no text.
    std::string bytes = PdfBuilder()
                            .object(1, "<</Type/Catalog/Pages 2 0 R>>")
                            .object(2, "<</Type/Pages/Kids[3 0 R]/Resources<</Font<</F1 5 0 R>>>>>>")
                            .object(3, "<</Type/Page/Contents 4 0 R/Annots[6 0 R 7 0 R 8 0 R]>>")
                            .stream(4, "BT /F1 10 Tf (body) Tj ET")
                            .object(5, "<</Type/Font/Subtype/Type1>>")
                            .object(6, "<</Subtype/Text/Contents(note text)/V 9 0 R>>")
                            .object(7, "<</Subtype/Widget/V<FEFF00660069>/Contents 12>>")
                            .object(8, "(not a dictionary)")
                            .object(9, "(field value)")
                            .trailer("<</Root 1 0 R>>")
                            .build();
    EXPECT_EQ(read_pdf_text(bytes), "body note text field value fi");
}

// An RC4 revision 2 document with the empty user password, made with the reader's own primitives.
std::string encrypted_pdf_with_annotation() {
    const std::string padding("\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
                              "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A", 32);
    const std::string owner(32, 'o');
    const std::string id = "0123456789abcdef";
    // The file key is the first five bytes of an MD5 over the padding, the owner string, a
    // four-byte literal and the ID. U is the padding encrypted with that key.
    std::string key = md5(padding + owner + std::string("\xFC\xFF\xFF\xFF", 4) + id).substr(0, 5);
    std::string u = padding;
    rc4_crypt(key, u);
    std::string content = "BT /F1 10 Tf (secret body) Tj ET";
    // The content of object 4, generation 0, is encrypted with that object's own key. A reader
    // that derives the same key reads "secret body".
    rc4_crypt(pdf_object_key(key, 4, 0, false), content);
    // Writes bytes as uppercase hexadecimal for the O, U and ID strings.
    auto hex = [](std::string_view s) {
        std::string out;
        for (unsigned char c : s) {
            const char* d = "0123456789ABCDEF";
            out += d[c >> 4];
            out += d[c & 15];
        }
        return out;
    };
    return PdfBuilder()
        .object(1, "<</Type/Catalog/Pages 2 0 R>>")
        .object(2, "<</Type/Pages/Kids[3 0 R]/Resources<</Font<</F1 5 0 R>>>>>>")
        .object(3, "<</Type/Page/Contents 4 0 R/Annots[<</Contents(note)>>]>>")
        .stream(4, content)
        .object(5, "<</Type/Font/Subtype/Type1>>")
        .object(6, "<</Filter/Standard/V 1/R 2/P -4/O<" + hex(owner) + ">/U<" + hex(u) + ">>>")
        .trailer("<</Root 1 0 R/Encrypt 6 0 R/ID[<" + hex(id) + "><" + hex(id) + ">]>>")
        .build();
}

TEST(PdfPageText, AnnotationTextsOfEncryptedFilesAreLeftOut) {
    // The body is decrypted and read, but the annotation's "note" is not added.
    EXPECT_EQ(read_pdf_text(encrypted_pdf_with_annotation()), "secret body");
}

}  // namespace
}  // namespace brisklet::pdf
