// Office files written by LibreOffice, read the way content search and the preview read them.
#include <gtest/gtest.h>

#include <map>

#include "core/zip/xml_scanner.h"
#include "core/zip/xml_text.h"
#include "core/zip/zip_archive.h"

using namespace brisklet;
using namespace brisklet::zip;

namespace {

// BRISKLET_SOURCE_DIR must be defined at build time for the fixture path to resolve.
const std::filesystem::path kFixtures = std::filesystem::path(BRISKLET_SOURCE_DIR) / "tests/fixtures/zip";
// This is 32 MiB (32 << 20 bytes), the most any one part may inflate to here.
constexpr std::uint64_t kPartLimit = 32ull << 20;

// The decoded text inside <t> and <v> elements, one line per element.
std::vector<std::string> element_texts(const ZipArchive& archive, const std::string& part) {
    auto xml = read_zip_text(archive, part, kPartLimit);
    EXPECT_TRUE(xml) << part;
    std::vector<std::string> texts;
    // When the read fails, the cursor is empty, so the loop yields nothing and the function
    // returns an empty list alongside the failed expectation.
    std::string_view cursor = xml ? std::string_view(*xml) : std::string_view();
    bool collecting = false;
    while (auto event = next_xml_text(cursor)) {
        // A self-closing <t/> opens no line, since no text or end tag follows it.
        if ((event->is_start("t") || event->is_start("v")) && !event->self_closing) {
            collecting = true;
            texts.emplace_back();
        } else if (event->is_end("t") || event->is_end("v")) {
            collecting = false;
        } else if (collecting && event->kind == XmlEvent::Kind::Text) {
            // One element's text can come as several Text events, because a comment or CDATA
            // section splits it, so the pieces are appended to the same line, each decoded on its
            // own.
            texts.back() += decode_xml_entities(event->text);
        }
    }
    return texts;
}

// The map goes from each Relationship's Id to its Target. Elements missing either attribute are
// skipped, and a repeated Id keeps the last target.
std::map<std::string, std::string> relationship_targets(const ZipArchive& archive, const std::string& part) {
    auto xml = read_zip_text(archive, part, kPartLimit);
    EXPECT_TRUE(xml) << part;
    std::map<std::string, std::string> targets;
    std::string_view cursor = xml ? std::string_view(*xml) : std::string_view();
    while (auto event = next_xml_text(cursor)) {
        if (!event->is_start("Relationship")) continue;
        auto id = xml_attribute(event->attributes, "Id");
        auto target = xml_attribute(event->attributes, "Target");
        if (id && target) targets[*id] = *target;
    }
    return targets;
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(OfficeText, WordDocumentText) {
    auto archive = open_zip_archive(kFixtures / "report.docx");
    ASSERT_TRUE(archive);
    EXPECT_EQ(element_texts(*archive, "word/document.xml"),
              (Texts{"Quarterly report", "Spending on R&D stayed <below> the \"plan\".", "Café opening",
                     "The café in Zürich opens in May — naïve estimates said June.", "Second line after a break.",
                     "Region", "Revenue", "North", "1200", "South", "980", "東京 ", "office: ready."}));  // a run per script
}

TEST(OfficeText, SpreadsheetStringsAndValues) {
    auto archive = open_zip_archive(kFixtures / "budget.xlsx");
    ASSERT_TRUE(archive);
    EXPECT_EQ(element_texts(*archive, "xl/sharedStrings.xml"),
              (Texts{"Item", "Amount", "Note", "Rent", "Paid on the 1st", "Coffee & snacks", "Beans <arabica>",
                     "Travel", "Zürich trip"}));
    // Numbers are cached values; strings are shared-string indexes in cells marked t="s".
    auto sheet = read_zip_text(*archive, "xl/worksheets/sheet1.xml", kPartLimit);
    ASSERT_TRUE(sheet);
    std::vector<std::string> numbers;
    std::string_view cursor = *sheet;
    bool shared = false, in_value = false;
    while (auto event = next_xml_text(cursor)) {
        // The t="s" flag is searched for in the raw attribute text and reset at every <c>, so it
        // applies to the <v> inside that cell only.
        if (event->is_start("c")) shared = event->attributes.find("t=\"s\"") != std::string_view::npos;
        if (event->is_start("v")) in_value = true;
        if (event->is_end("v")) in_value = false;
        // Only values of cells without t="s" are collected, so shared-string indexes are left out.
        if (in_value && !shared && event->kind == XmlEvent::Kind::Text) numbers.emplace_back(event->text);
    }
    EXPECT_EQ(numbers, (Texts{"1500", "42.5", "310"}));
}

TEST(OfficeText, SlidesInPresentationOrder) {
    auto archive = open_zip_archive(kFixtures / "slides.pptx");
    ASSERT_TRUE(archive);
    auto targets = relationship_targets(*archive, "ppt/_rels/presentation.xml.rels");
    auto presentation = read_zip_text(*archive, "ppt/presentation.xml", kPartLimit);
    ASSERT_TRUE(presentation);
    std::vector<Texts> slides;
    std::string_view cursor = *presentation;
    while (auto event = next_xml_text(cursor)) {
        if (!event->is_start("sldId")) continue;
        // Slide order comes from the order of sldId elements, not from archive order. Each
        // relationship id resolves through the .rels map to a path relative to ppt/.
        auto id = xml_relationship_id(event->attributes);
        ASSERT_TRUE(id);
        ASSERT_TRUE(targets.count(*id)) << *id;
        slides.push_back(element_texts(*archive, "ppt/" + targets[*id]));
    }
    EXPECT_EQ(slides, (std::vector<Texts>{{"Launch plan", "Ship & celebrate"}, {"Risks <high>", "Crème brûlée supply"}}));
}
