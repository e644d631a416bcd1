// Office previews of LibreOffice documents and hand-edited copies of them (made by
// tests/fixtures/office/make_fixtures.py).
#include "core/office/office_preview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/core/content/zip_fixture.h"

using namespace brisklet;
using namespace brisklet::office;

namespace {

// Both fixture folders are rooted at BRISKLET_SOURCE_DIR, a build-time macro, so the tests find
// their files whatever the working directory is.
const std::filesystem::path kZip = std::filesystem::path(BRISKLET_SOURCE_DIR) / "tests/fixtures/zip";
const std::filesystem::path kOffice = std::filesystem::path(BRISKLET_SOURCE_DIR) / "tests/fixtures/office";

// Reads a document and unwraps the preview kind the test expects. If the document is refused, or
// gives another kind, it records a non-fatal failure and returns a default T. The test then goes
// on, and its later checks fail, rather than throwing on a bad variant access. A refusal reports
// twice: once from EXPECT_TRUE and once from ADD_FAILURE.
template <class T>
T read_as(const std::filesystem::path& path) {
    const auto read = read_office_document(path);
    const auto* preview = std::get_if<DocumentPreview>(&read);
    EXPECT_TRUE(preview) << path;
    // The null check comes first, so a refusal never dereferences preview.
    if (!preview || !std::holds_alternative<T>(*preview)) {
        ADD_FAILURE() << "wrong kind for " << path;
        return T{};
    }
    return std::get<T>(*preview);
}

// Keeps only the paragraph blocks, in document order, as (text, heading level) pairs. Tables are
// dropped, so an expected list can be written without them; heading 0 marks a plain paragraph.
std::vector<std::pair<std::string, int>> paragraphs(const TextPreview& text) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& block : text.blocks)
        if (const auto* p = std::get_if<Paragraph>(&block)) out.emplace_back(p->text, p->heading);
    return out;
}

// Copies only the Table blocks, in order, so table checks ignore the paragraphs around them.
std::vector<Table> tables(const TextPreview& text) {
    std::vector<Table> out;
    for (const auto& block : text.blocks)
        if (const auto* t = std::get_if<Table>(&block)) out.push_back(*t);
    return out;
}

}  // namespace

TEST(OfficePreview, ReadsTheLibreOfficeDocuments) {
    const auto word = read_as<TextPreview>(kZip / "report.docx");
    ASSERT_FALSE(word.blocks.empty());
    // The first paragraph is the title, read as heading level 1.
    EXPECT_EQ(paragraphs(word).front(), (std::pair<std::string, int>{"Quarterly report", 1}));
    EXPECT_FALSE(word.more);

    const auto sheets = read_as<SheetsPreview>(kZip / "budget.xlsx");
    ASSERT_EQ(sheets.sheets.size(), 1u);
    EXPECT_EQ(sheets.sheets[0].name, "budget");
    ASSERT_GE(sheets.sheets[0].rows.size(), 3u);
    // A SheetRow compares both the row number taken from the file (1-based) and its cells.
    EXPECT_EQ(sheets.sheets[0].rows[0], (SheetRow{1, {"Item", "Amount", "Note"}}));
    // XML text cannot hold a bare ampersand, so this checks that the stored, escaped text comes
    // back unescaped.
    EXPECT_EQ(sheets.sheets[0].rows[2].cells[0], "Coffee & snacks");

    const auto slides = read_as<SlidesPreview>(kZip / "slides.pptx");
    EXPECT_EQ(slides.slides.size(), 2u);
    EXPECT_FALSE(slides.more);
}

TEST(OfficePreview, WordHeadingsBlanksTabsAndTextBoxes) {
    const auto word = read_as<TextPreview>(kOffice / "edited.docx");
    const std::vector<std::pair<std::string, int>> want = {
        {"Report title", 1}, {"Second level", 2}, {"Seventh", 0}, {"Zeroth", 0}, {"Sub", 0},
        // The tab of the tab-stop definitions counts as well as the one in the text.
        {"\tA\tB", 0},
        // A text box: its paragraphs become blocks, read once per alternate-content branch;
        // the first one empties the outer paragraph and its heading.
        {"Box one", 0}, {"Box two", 0}, {"Box one", 0}, {"Box two", 0}, {"after box", 0},
        {"Last line", 0},
    };
    // The whole list is compared in order, so extra, missing or reordered paragraphs all fail
    // here.
    EXPECT_EQ(paragraphs(word), want);
    const auto found = tables(word);
    // The nested table joins the outer cell; the all-blank table is no block.
    ASSERT_EQ(found.size(), 1u);
    // The paragraphs of a cell are joined with newlines, and the nested table's text is added to
    // its outer cell rather than forming a table of its own.
    EXPECT_EQ(found[0].rows, (std::vector<std::vector<std::string>>{{"outer one\nouter two", "inner\nafter inner"}}));
    EXPECT_FALSE(word.more);
}

TEST(OfficePreview, ExcelCellsSheetsAndRows) {
    const auto book = read_as<SheetsPreview>(kOffice / "edited.xlsx");
    // The reading stops at the 13th sheet and sets more, so exactly 12 sheets are kept.
    EXPECT_TRUE(book.more) << "the 13th sheet stops the reading";
    ASSERT_EQ(book.sheets.size(), 12u);
    EXPECT_EQ(book.sheets[2].name, "Sheet 3") << "hidden sheets are read too";

    const auto& first = book.sheets[0];
    // Row numbers come from the file, not from position: rows with nothing in them (1 and 5 to 9)
    // are not listed. Empty cells before a filled one keep their place as "". Row 10 has only its
    // 30th cell filled, column AD, which is index 29 as the ColumnLetters test shows.
    const std::vector<SheetRow> want = {
        {2, {"Item", "", "Fourth"}},
        {3, {"", "TRUE", "", "FALSE"}},
        {4, {"no ref", "42"}},
        {10, [] {
             std::vector<std::string> cells(30);
             cells[29] = "last";
             return cells;
         }()},
        {11, {"漢字", ""}},
    };
    // Row 11 ends in an empty shared string, which is dropped as a trailing empty cell.
    auto got = first.rows;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        auto expected = want[i];
        while (!expected.cells.empty() && expected.cells.back().empty()) expected.cells.pop_back();
        EXPECT_EQ(got[i], expected) << "row " << i;
    }
    EXPECT_FALSE(first.more);

    const auto& long_sheet = book.sheets[1];
    // The long sheet is cut at 200 rows. The last kept row is number 200, and the sheet's own more
    // flag marks the rest.
    EXPECT_EQ(long_sheet.rows.size(), 200u);
    EXPECT_EQ(long_sheet.rows.back().number, 200u);
    EXPECT_TRUE(long_sheet.more);
}

TEST(OfficePreview, PowerPointKeepsAnEmptySlide) {
    const auto deck = read_as<SlidesPreview>(kOffice / "edited.pptx");
    ASSERT_EQ(deck.slides.size(), 3u);
    // An empty slide is kept as an empty list, so slide indexes still match the deck.
    EXPECT_TRUE(deck.slides[2].empty());
    EXPECT_FALSE(deck.more);
}

TEST(OfficePreview, AOneSlideListedManyTimesStopsAtTheReadAllowance) {
    const auto archive = zip::open_zip_archive(kOffice / "repeated.pptx");
    ASSERT_TRUE(archive);
    // PartReader charges every part it reads against one allowance. Each listing of the same slide
    // reads that part again, so the repeats spend it.
    PartReader parts(*archive);
    const auto deck = read_pptx_slides(parts);
    ASSERT_TRUE(deck);
    // The reading ends because the allowance is spent, whatever the time it took.
    EXPECT_TRUE(parts.spent());
    EXPECT_TRUE(deck->more);
    // 2 MiB a reading: 128 readings fill the allowance of 256 MiB.
    EXPECT_LE(deck->slides.size(), 128u);
    EXPECT_GE(deck->slides.size(), 100u);
}

TEST(OfficePreview, OtherFilesGiveNone) {
    // True only for a refusal of the unreadable kind; any preview, or another refusal reason,
    // gives false.
    const auto none = [](const std::filesystem::path& path) {
        const auto read = read_office_document(path);
        return std::holds_alternative<NoPreview>(read) && std::get<NoPreview>(read) == NoPreview::unreadable;
    };
    EXPECT_TRUE(none(kZip / "deflated.zip"));
    EXPECT_TRUE(none(kZip / "missing.docx"));
    // An archive that is not a document of its family.
    const auto copy = std::filesystem::temp_directory_path() / "brisklet-office-not-a.docx";
    std::filesystem::copy_file(kZip / "budget.xlsx", copy, std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(none(copy));
    std::filesystem::remove(copy);
}

// Documents whose parts pass the part limit: a main part or the strings every sheet needs refuse
// the document; a sheet or slide over it is left out, and refuses the document only when nothing
// else is left to show.
TEST(OfficePreview, PartsOverThePartLimit) {
    // Many small paragraphs, more than the part limit in all.
    std::string huge;
    while (huge.size() <= kPartLimit) huge += "<w:p><w:r><w:t>a</w:t></w:r></w:p><c r=\"A1\"><v>1</v></c>";
    // One row holding the single value 7, small enough to stay far under the part limit.
    const std::string small_sheet = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>7</v></c></row></sheetData></worksheet>";
    // The workbook lists "big" first (r1, sheet1.xml) and "small" second (r2, sheet2.xml). The
    // test needs that order to check which sheet survives.
    const std::string workbook =
        "<workbook><sheets><sheet name=\"big\" r:id=\"r1\"/><sheet name=\"small\" r:id=\"r2\"/></sheets></workbook>";
    const std::string workbook_rels =
        "<Relationships><Relationship Id=\"r1\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"r2\" Target=\"worksheets/sheet2.xml\"/></Relationships>";
    const std::string slides =
        "<p:presentation><p:sldIdLst><p:sldId r:id=\"r1\"/></p:sldIdLst></p:presentation>";
    const std::string slide_rels = "<Relationships><Relationship Id=\"r1\" Target=\"slides/slide1.xml\"/></Relationships>";
    // sheets is read only for cases that are not refused: it is the number of sheets the preview
    // must still show.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> parts;
        bool refused;
        std::size_t sheets = 0;
    };
    const std::vector<Case> cases = {
        {"long.docx", {{"word/document.xml", "<w:document><w:body>" + huge + "</w:body></w:document>"}}, true},
        {"one-sheet.xlsx",
         {{"xl/workbook.xml", workbook},
          {"xl/_rels/workbook.xml.rels", workbook_rels},
          {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + huge}},
         true},
        {"two-sheets.xlsx",
         {{"xl/workbook.xml", workbook},
          {"xl/_rels/workbook.xml.rels", workbook_rels},
          {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + huge},
          {"xl/worksheets/sheet2.xml", small_sheet}},
         false,
         1},
        {"strings.xlsx",
         {{"xl/workbook.xml", workbook},
          {"xl/_rels/workbook.xml.rels", workbook_rels},
          {"xl/sharedStrings.xml", "<sst><si><t>" + huge},
          {"xl/worksheets/sheet2.xml", small_sheet}},
         true},
        {"slide.pptx",
         {{"ppt/presentation.xml", slides},
          {"ppt/_rels/presentation.xml.rels", slide_rels},
          {"ppt/slides/slide1.xml", huge}},
         true},
    };
    // read_office_document takes a path, so each archive is written to a scratch folder first; the
    // folder is removed at the end.
    const auto folder = std::filesystem::temp_directory_path() / "brisklet-office-parts";
    std::filesystem::create_directories(folder);
    for (const auto& c : cases) {
        const auto path = folder / c.name;
        // archive_of builds zip bytes from the (part name, content) pairs of the case.
        const auto bytes = brisklet::testing::archive_of(c.parts);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        const auto read = read_office_document(path);
        if (c.refused) {
            ASSERT_TRUE(std::holds_alternative<NoPreview>(read)) << c.name;
            EXPECT_EQ(std::get<NoPreview>(read), NoPreview::part_too_large) << c.name;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<DocumentPreview>(read)) << c.name;
        // Only the two-sheets case reaches this point, so std::get on SheetsPreview holds for it.
        const auto& sheets = std::get<SheetsPreview>(std::get<DocumentPreview>(read));
        ASSERT_EQ(sheets.sheets.size(), c.sheets) << c.name;
        // The big sheet is left out, which makes "small" the first sheet shown.
        EXPECT_EQ(sheets.sheets[0].name, "small");
        EXPECT_TRUE(sheets.more) << "the sheet left out is more to see";
    }

    // A file larger than any archive the reader takes is refused by its size, before it is read.
    const auto large = folder / "large.docx";
    // Writing one byte and then resizing makes the file exactly one byte over kZipMaxArchiveSize,
    // without the test writing that many bytes itself.
    std::ofstream(large, std::ios::binary).put('\0');
    std::filesystem::resize_file(large, zip::kZipMaxArchiveSize + 1);
    const auto read = read_office_document(large);
    ASSERT_TRUE(std::holds_alternative<NoPreview>(read));
    EXPECT_EQ(std::get<NoPreview>(read), NoPreview::archive_too_large);
    std::filesystem::remove_all(folder);
}

TEST(OfficePreview, BudgetRefusesTheTextThatReachesTheLimit) {
    struct Case {
        std::uint64_t left;
        std::string_view text;
        bool accepted;
        std::uint64_t after;
    };
    const Case cases[] = {
        {5, "abcd", true, 1}, {4, "abcd", false, 0}, {3, "abcd", false, 0},
        {3, "äö", true, 1}, {1, "", true, 1}, {0, "", false, 0},
    };
    // A charge is accepted only when its count of characters is below what is left, and on
    // acceptance that count is subtracted. A refusal sets left to 0. Worked through: 5 and "abcd"
    // leave 1; 4 and "abcd" are refused and leave 0. "äö" counts as 2 characters, not its 4 UTF-8
    // bytes, so 3 leaves 1; an empty text at 1 is accepted and leaves 1.
    for (const auto& c : cases) {
        CharacterBudget budget(c.left);
        EXPECT_EQ(budget.charge(c.text), c.accepted) << c.left << " " << c.text;
        EXPECT_EQ(budget.left(), c.after) << c.left << " " << c.text;
    }
}

TEST(OfficePreview, TheParagraphReachingTheCharacterLimitEndsTheText) {
    // 100,000 + 100,000 fit; the third would bring the total to 300,000.
    const auto word = read_as<TextPreview>(kOffice / "long.docx");
    // The first two paragraphs are kept. The refused third paragraph ends the text, and more is
    // set.
    EXPECT_EQ(word.blocks.size(), 2u);
    EXPECT_TRUE(word.more);
}

TEST(OfficePreview, ColumnLetters) {
    struct Case {
        std::string_view reference;
        std::optional<std::uint32_t> column;
    };
    // Letters are read as a bijective base-26 number and made zero-based, and case does not
    // matter. AD gives 1*26+4-1 = 29, and AAA gives 676+26+1-1 = 702. ABCD, a reference with no
    // letters, and an empty reference all give nullopt.
    const Case cases[] = {{"A1", 0}, {"z9", 25}, {"AA3", 26}, {"AD1", 29}, {"AE1", 30}, {"AAA1", 702},
                          {"ABCD1", std::nullopt}, {"12", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(column_of_reference(c.reference), c.column) << c.reference;
}

TEST(OfficePreview, JsonKeepsTheKeyOrder) {
    TextPreview text;
    text.blocks.push_back(Paragraph{"Hi", 2});
    text.blocks.push_back(Table{{{"a", "b"}}});
    // The default nlohmann::json object sorts its keys, which would put "blocks" before "kind".
    // These exact strings therefore check that insertion order is kept.
    EXPECT_EQ(preview_json(text).dump(),
              R"({"kind":"text","blocks":[{"type":"paragraph","text":"Hi","heading":2},)"
              R"({"type":"table","rows":[["a","b"]]}],"more":false})");
    SheetsPreview sheets;
    // A sheet has a more flag of its own, apart from the book's; here the sheet's is true and the
    // book's stays false.
    sheets.sheets.push_back(SheetPreview{"S", {SheetRow{3, {"x"}}}, true});
    EXPECT_EQ(preview_json(sheets).dump(),
              R"({"kind":"sheets","sheets":[{"name":"S","rows":[[3,["x"]]],"more":true}],"more":false})");
    SlidesPreview slides{{{"one"}, {}}, true};
    // A slide is a plain array of its texts, and an empty slide gives [].
    EXPECT_EQ(preview_json(slides).dump(), R"({"kind":"slides","slides":[["one"],[]],"more":true})");
}
