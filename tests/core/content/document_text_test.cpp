// Office Open XML and PDF text as content search reads it, on files made by real tools.
#include <gtest/gtest.h>

#include <zlib.h>

#include "core/content/document_text.h"
#include "core/little_endian.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet;
using namespace brisklet::content;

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

void put16(std::string& out, std::uint16_t v) { out += std::string{char(v & 0xFF), char(v >> 8)}; }
void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

std::string deflate_raw(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// An archive holding one deflated local entry that every directory record, whatever its name,
// points at.
std::vector<std::uint8_t> archive_sharing_one_entry(const std::string& data, const std::vector<std::string>& names) {
    const std::string packed = deflate_raw(data);
    const std::string local_name = names.front();
    std::string out;
    put32(out, 0x04034B50);
    put16(out, 20), put16(out, 0), put16(out, 8), put16(out, 0), put16(out, 0);
    put32(out, 0), put32(out, static_cast<std::uint32_t>(packed.size())), put32(out, static_cast<std::uint32_t>(data.size()));
    put16(out, static_cast<std::uint16_t>(local_name.size())), put16(out, 0);
    out += local_name + packed;
    const auto directory_at = static_cast<std::uint32_t>(out.size());
    for (const std::string& name : names) {
        put32(out, 0x02014B50);
        put16(out, 20), put16(out, 20), put16(out, 0), put16(out, 8), put16(out, 0), put16(out, 0);
        put32(out, 0), put32(out, static_cast<std::uint32_t>(packed.size())), put32(out, static_cast<std::uint32_t>(data.size()));
        put16(out, static_cast<std::uint16_t>(name.size())), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
        put32(out, 0), put32(out, 0);
        out += name;
    }
    const auto directory_size = static_cast<std::uint32_t>(out.size() - directory_at);
    put32(out, 0x06054B50);
    put16(out, 0), put16(out, 0), put16(out, static_cast<std::uint16_t>(names.size())),
        put16(out, static_cast<std::uint16_t>(names.size()));
    put32(out, directory_size), put32(out, directory_at), put16(out, 0);
    return std::vector<std::uint8_t>(out.begin(), out.end());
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
