// The reader against committed files made by LibreOffice, Ghostscript and qpdf, with pdftotext's
// output of the same files as the oracle.
#include "core/pdf/reader.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/pdf/document.h"
#include "core/pdf/utf.h"
#include "pdf_builder.h"

namespace brisklet::pdf {
namespace {

using pdf_test::fixture_path;
using pdf_test::read_file_bytes;

// Splits only on space, LF, CR, tab and form feed; runs of separators give no empty words, so "a
// b\n" gives {"a", "b"}. Other white space, such as U+3000, stays inside a word.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string cur;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') {
            // cur is cleared after the move so that it is reused from a known empty state.
            if (!cur.empty()) words.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) words.push_back(cur);
    return words;
}

// pdftotext keeps ligature characters; the reader writes their letters.
std::string expand_ligatures(std::string_view text) {
    std::string out;
    // Decodes the UTF-8 text, turns U+FB00 to U+FB04 into their letters and re-encodes every other
    // code point, so "ﬁnd" becomes "find". Only the oracle text goes through this.
    for_each_utf8_char(text, [&](char32_t c) {
        switch (c) {
            case 0xFB00: out += "ff"; return;
            case 0xFB01: out += "fi"; return;
            case 0xFB02: out += "fl"; return;
            case 0xFB03: out += "ffi"; return;
            case 0xFB04: out += "ffl"; return;
            default: append_utf8(out, c);
        }
    });
    return out;
}

struct WordComparison {
    bool same_letters = false;      // the texts without white space are equal
    bool boundaries_kept = false;   // every word of ours is whole oracle words run together
    double words_ratio = 0;         // our words per oracle word
    // Failure text for the EXPECT messages; it stays empty when both checks pass.
    std::string detail;
};

WordComparison compare_words(std::string_view ours, std::string_view oracle_text) {
    WordComparison r;
    auto mine = words_of(ours);
    auto theirs = words_of(expand_ligatures(oracle_text));
    std::string a, b;
    for (auto& w : mine) a += w;
    for (auto& w : theirs) b += w;
    // The word lists are joined without separators, so only the characters are compared and
    // spacing is ignored.
    r.same_letters = a == b;
    if (!r.same_letters) {
        // i stops at the first differing byte or at the end of the shorter text; substr at the end
        // gives an empty excerpt.
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
        r.detail = "first difference at byte " + std::to_string(i) + ": ours \"" + a.substr(i, 40) +
                   "\" oracle \"" + b.substr(i, 40) + "\"";
    }
    // j is shared across our words, so oracle words are used up in order. Oracle words are joined
    // until they are at least as long as ours: ours "ab" against oracle "a","b" passes, while ours
    // "a" against oracle "ab" fails. Oracle words left over at the end do not fail the check.
    size_t j = 0;
    r.boundaries_kept = true;
    for (const auto& w : mine) {
        std::string acc;
        while (acc.size() < w.size() && j < theirs.size()) acc += theirs[j++];
        if (acc != w) {
            r.boundaries_kept = false;
            r.detail += " word \"" + w + "\" against \"" + acc + "\"";
            break;
        }
    }
    // Gives 1 for an empty oracle to avoid dividing by zero; 9 words of ours against 10 oracle
    // words gives 0.9.
    r.words_ratio = theirs.empty() ? 1 : double(mine.size()) / double(theirs.size());
    return r;
}

std::optional<std::string> read_fixture(std::string_view name) {
    std::string bytes = read_file_bytes(fixture_path(name));
    // EXPECT rather than ASSERT, so an empty or missing file is still handed to the reader.
    EXPECT_FALSE(bytes.empty()) << name;
    return read_pdf_text(bytes);
}

TEST(PdfReaderFixtures, WordsMatchPdftotext) {
    struct Case {
        std::string_view pdf;
        std::string_view oracle;
        double min_words_ratio;  // same-line table cells and CJK lines run together
    };
    // Encrypted and object-stream variants share the oracle of their plain file, so they must read
    // as exactly the same text.
    const Case cases[] = {
        {"latin.pdf", "latin.pdftotext.txt", 0.9},
        {"latin-objstm.pdf", "latin.pdftotext.txt", 0.9},
        {"latin-uncompressed.pdf", "latin.pdftotext.txt", 0.9},
        {"enc-aes-256-objstm.pdf", "latin.pdftotext.txt", 0.9},
        {"cjk.pdf", "cjk.pdftotext.txt", 0.25},
        {"gs-type1.pdf", "gs-type1.pdftotext.txt", 1.0},
        {"gs-lzw.pdf", "gs-lzw.pdftotext.txt", 1.0},
        {"cjk-cmaps.pdf", "cjk-cmaps.pdftotext.txt", 0.2},
        {"enc-rc4-40.pdf", "gs-type1.pdftotext.txt", 1.0},
        {"enc-rc4-128.pdf", "gs-type1.pdftotext.txt", 1.0},
        {"enc-aes-128.pdf", "gs-type1.pdftotext.txt", 1.0},
        {"enc-aes-256.pdf", "gs-type1.pdftotext.txt", 1.0},
        {"enc-aes-256-r5.pdf", "gs-type1.pdftotext.txt", 1.0},
    };
    for (const auto& c : cases) {
        auto text = read_fixture(c.pdf);
        // ASSERT inside the loop ends the whole test at the first fixture that cannot be read.
        ASSERT_TRUE(text) << c.pdf;
        std::string oracle = read_file_bytes(fixture_path(c.oracle));
        ASSERT_FALSE(oracle.empty()) << c.oracle;
        WordComparison cmp = compare_words(*text, oracle);
        EXPECT_TRUE(cmp.same_letters) << c.pdf << ": " << cmp.detail;
        EXPECT_TRUE(cmp.boundaries_kept) << c.pdf << ": " << cmp.detail;
        EXPECT_GE(cmp.words_ratio, c.min_words_ratio) << c.pdf;
    }
}

TEST(PdfReaderFixtures, AUserPasswordMakesAFileUnreadable) {
    // Each of these files needs a user password, which the reader is not given, so it must return
    // no text.
    for (std::string_view name : {"enc-rc4-40-userpw.pdf", "enc-rc4-128-userpw.pdf", "enc-aes-128-userpw.pdf",
                                  "enc-aes-256-userpw.pdf"})
        EXPECT_FALSE(read_fixture(name)) << name;
}

TEST(PdfReaderFixtures, AWrongFileKeyGivesGarbageNotACrash) {
    // UE is not covered by the password check of revision 6: a damaged UE gives a wrong key
    // that still opens the file, and every stream decrypts to garbage.
    for (std::string_view name : {"enc-aes-256.pdf", "enc-aes-256-objstm.pdf"}) {
        std::string bytes = read_file_bytes(fixture_path(name));
        // ue + 5 is the first hex digit after "/UE <". A '0' becomes '1' and any other digit
        // becomes '0', so the digit always changes.
        size_t ue = bytes.find("/UE <");
        ASSERT_NE(ue, std::string::npos) << name;
        char& digit = bytes[ue + 5];
        digit = digit == '0' ? '1' : '0';
        auto text = read_pdf_text(bytes);
        ASSERT_TRUE(text) << name;
        // Words known to be in the fixture's text must be missing, which shows the streams
        // decrypted to something else.
        EXPECT_EQ(text->find("Caf"), std::string::npos) << name;
        EXPECT_EQ(text->find("Quarterly"), std::string::npos) << name;
    }
}

TEST(PdfReaderFixtures, CrossReferenceStreamRowsDecodeThroughThePredictor) {
    // Rebuild qpdf's own listing of the cross-reference stream from the decoded rows.
    std::string bytes = read_file_bytes(fixture_path("latin-objstm.pdf"));
    PdfDocument doc(bytes);
    (void)scan_pdf_objects(doc, {});
    std::optional<PdfStream> xref;
    for (const auto& [number, location] : doc.objects) {
        auto object = lookup_pdf_object(doc, number);
        const PdfObject* type = object ? pdf_dict_get(*object, "Type") : nullptr;
        // Keeps the stream whose dictionary has /Type /XRef; if there are several, the last one in
        // doc.objects wins.
        if (type && type->is_name("XRef")) xref = stream_data(doc, PdfObject(PdfReference{number}));
    }
    ASSERT_TRUE(xref);
    const PdfArray* w = pdf_dict_get(xref->dict, "W")->array();
    ASSERT_TRUE(w && w->size() == 3);
    size_t widths[3];
    // Each W entry is the byte width of one row field.
    for (int i = 0; i < 3; ++i) widths[i] = static_cast<size_t>(*(*w)[i].number());
    size_t row = widths[0] + widths[1] + widths[2];
    // A PNG predictor adds one tag byte per row, which would usually leave a remainder here, so
    // whole rows show the tags were removed.
    ASSERT_EQ(xref->data.size() % row, 0u);
    std::ostringstream listing;
    for (size_t n = 0; n * row < xref->data.size(); ++n) {
        uint64_t field[3] = {0, 0, 0};
        size_t at = n * row;
        for (int f = 0; f < 3; ++f)
            for (size_t k = 0; k < widths[f]; ++k) field[f] = field[f] << 8 | static_cast<uint8_t>(xref->data[at++]);
        // The row index n is printed as the object number, so the listing matches only when the
        // rows start at object 0. Type 0 (free) rows are not listed.
        if (field[0] == 1) listing << n << "/" << field[2] << ": uncompressed; offset = " << field[1] << "\n";
        if (field[0] == 2) listing << n << "/0: compressed; stream = " << field[1] << ", index = " << field[2] << "\n";
    }
    EXPECT_EQ(listing.str(), read_file_bytes(fixture_path("latin-objstm.xref.txt")));
}

}  // namespace
}  // namespace brisklet::pdf
