// Office Open XML and PDF text as content search reads it, on files made by real tools.
#include <gtest/gtest.h>

#include "core/content/document_text.h"
#include "core/little_endian.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"
#include "tests/core/content/zip_fixture.h"

using namespace brisklet;
using namespace brisklet::content;
using brisklet::testing::archive_sharing_one_entry;

namespace {

const std::filesystem::path kSource(BRISKLET_SOURCE_DIR);
const std::filesystem::path kFixtures = kSource / "tests/fixtures/content";
const std::filesystem::path kPdfFixtures = kSource / "tests/fixtures/pdf";

bool matches(std::vector<std::string> terms, const std::optional<std::string>& text) {
    auto set = build_needle_set(terms, 1252);
    EXPECT_TRUE(set && text);
    if (!set || !text) return false;
    std::string copy = *text;
    return match_terms(*set, copy);
}

}  // namespace

TEST(OfficeText, WordExcelAndPowerPointFromLibreOffice) {
    const auto footnote = office_xml_text((kFixtures / "footnote.docx").string(), "docx");
    EXPECT_TRUE(matches({"zephyrine"}, footnote));  // only in the footnote

    const auto report = office_xml_text((kFixtures / "report.docx").string(), "DOCX");
    EXPECT_TRUE(matches({"harbour", "CRÈME", "café"}, report) == false);  // È is not è
    EXPECT_TRUE(matches({"harbour", "Crème", "& café"}, report));           // entities decoded
    // Table cells end in a line feed, so words of two cells never join.
    EXPECT_TRUE(matches({"alpha", "beta"}, report));
    EXPECT_FALSE(matches({"alphabeta"}, report));

    // The shared string's text is searched, never its index (the 13th string is number 12);
    // a numeric cell is searched as its digits.
    const auto cells = office_xml_text((kFixtures / "cells.xlsx").string(), "xlsx");
    EXPECT_TRUE(matches({"kumquat", "4217", "東京"}, cells));
    EXPECT_FALSE(matches({"12"}, cells));
    // Phonetic runs of Japanese cells are not searched; the cell's own text is.
    const auto phonetic = office_xml_text((kFixtures / "phonetic.xlsx").string(), "xlsx");
    EXPECT_TRUE(matches({"東京"}, phonetic));
    EXPECT_FALSE(matches({"トウキョウ"}, phonetic));

    const auto slides = office_xml_text((kFixtures / "slides.pptx").string(), "pptx");
    EXPECT_TRUE(matches({"marigold", "tangerine"}, slides));  // a slide and its speaker notes
}

TEST(OfficeText, UnreadableDocuments) {
    brisklet::testing::TempDir dir;
    brisklet::testing::write_file(dir / "not-a-zip.docx", "plain text, no archive");
    struct Case {
        std::filesystem::path path;
        std::string_view extension;
    };
    const Case cases[] = {
        {dir / "not-a-zip.docx", "docx"},
        {dir / "missing.docx", "docx"},
        {kFixtures / "report.docx", "odt"},         // no part family for the extension
        {kFixtures / "cells.xlsx", "docx"},         // no word/ part inside
        {kSource / "tests/fixtures/zip/empty.zip", "xlsx"},
    };
    for (const Case& c : cases) EXPECT_FALSE(office_xml_text(c.path.string(), c.extension)) << c.path;
}

TEST(OfficeText, EachLocalHeaderIsInflatedOnce) {
    // Forty directory records, under the names of parts that are all read, share one entry.
    std::string xml = "<w:document><w:body><w:p><w:t>";
    xml += std::string(100000, 'k') + " unique-marker</w:t></w:p></w:body></w:document>";
    std::vector<std::string> names{"word/document.xml"};
    for (int i = 1; i < 40; ++i) names.push_back("word/header" + std::to_string(i) + ".xml");
    const auto text = office_xml_text_of(archive_sharing_one_entry(xml, names), "docx");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 100000u + 15u);
    EXPECT_EQ(text->find("unique-marker"), text->rfind("unique-marker"));
}

TEST(OfficeText, TextStopsAtItsCap) {
    // The cap is 64 MiB; a small one shows the same stop without moving that much memory.
    constexpr std::size_t kCap = 1 << 20;
    std::string xml = "<x:sst><x:si><x:t>head-marker ";
    xml += std::string(kCap, 'w');
    xml += " tail-marker</x:t></x:si><x:si><x:t>next-part</x:t></x:si></x:sst>";
    const auto text = office_xml_text_of(archive_sharing_one_entry(xml, {"xl/sharedStrings.xml"}), "xlsx", kCap);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), kCap);
    EXPECT_TRUE(matches({"head-marker"}, text));
    EXPECT_FALSE(matches({"tail-marker"}, text));
    EXPECT_FALSE(matches({"next-part"}, text));
}

TEST(PdfText, FixturesOfThePdfReader) {
    EXPECT_TRUE(matches({"quarterly", "FINDINGS"}, pdf_file_text((kPdfFixtures / "latin.pdf").string(), {})));
    EXPECT_TRUE(matches({"Straße"}, pdf_file_text((kPdfFixtures / "gs-type1.pdf").string(), {})));
    EXPECT_TRUE(matches({"日本語"}, pdf_file_text((kPdfFixtures / "cjk-cmaps.pdf").string(), {})));
    // Encrypted with an owner password only: readable.
    EXPECT_TRUE(pdf_file_text((kPdfFixtures / "enc-aes-128.pdf").string(), {}));
    // A user password, or no PDF at all: unreadable.
    EXPECT_FALSE(pdf_file_text((kPdfFixtures / "enc-aes-256-userpw.pdf").string(), {}));
    EXPECT_FALSE(pdf_file_text((kFixtures / "cp1252.txt").string(), {}));
    EXPECT_FALSE(pdf_file_text((kPdfFixtures / "missing.pdf").string(), {}));
}

TEST(DocumentMatch, OrdinaryDocumentsAreMatchedWholeAndNeverCutShort) {
    struct Case {
        std::filesystem::path path;
        std::vector<std::string> terms;
        MatchResult want;
    };
    const Case cases[] = {
        {kFixtures / "footnote.docx", {"zephyrine"}, MatchResult::Matched},
        {kFixtures / "report.docx", {"harbour", "Crème", "& café"}, MatchResult::Matched},
        {kFixtures / "report.docx", {"alphabeta"}, MatchResult::NotMatched},
        {kFixtures / "cells.xlsx", {"kumquat", "4217", "東京"}, MatchResult::Matched},
        {kFixtures / "phonetic.xlsx", {"トウキョウ"}, MatchResult::NotMatched},
        {kFixtures / "slides.pptx", {"marigold", "tangerine"}, MatchResult::Matched},
        {kPdfFixtures / "latin.pdf", {"Quarterly", "findings"}, MatchResult::Matched},
        {kPdfFixtures / "latin.pdf", {"zephyrine"}, MatchResult::NotMatched},
        {kPdfFixtures / "enc-aes-256-userpw.pdf", {"anything"}, MatchResult::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string() + " " + c.terms.front());
        const auto set = build_needle_set(c.terms, 1252);
        ASSERT_TRUE(set);
        const std::string extension = c.path.extension().string().substr(1);
        const DocumentMatch got = extension == "pdf" ? match_pdf_file(c.path.string(), *set, {})
                                                     : match_office_file(c.path.string(), extension, *set, {});
        EXPECT_EQ(got.result, c.want);
        EXPECT_FALSE(got.cut_short);
    }
}
