#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/zip/zip_archive.h"

// The words of an Office Open XML document, structured for a preview: paragraphs and tables of a
// Word document, rows of the sheets of a workbook, paragraphs of the slides of a presentation.
namespace brisklet::office {

// The whole preview is cut at this many characters (code points).
inline constexpr std::uint64_t kPreviewCharacters = 300'000;
// Each part is read with this limit.
inline constexpr std::uint64_t kPartLimit = 32ull << 20;
// Bytes a document may read out of its archive in all, so that parts listed many times (or
// directory records sharing one local header) cannot make the reader inflate without end.
inline constexpr std::uint64_t kReadAllowance = 256ull << 20;
inline constexpr std::size_t kMaxSheets = 12;
inline constexpr std::size_t kMaxSheetRows = 200;
inline constexpr std::uint32_t kMaxSheetColumns = 30;

struct Paragraph {
    std::string text;
    std::uint8_t heading = 0;  // 0 body text, 1 to 6 title or heading
    bool operator==(const Paragraph&) const = default;
};
struct Table {
    std::vector<std::vector<std::string>> rows;
    bool operator==(const Table&) const = default;
};
using DocBlock = std::variant<Paragraph, Table>;

struct TextPreview {
    std::vector<DocBlock> blocks;
    bool more = false;
};

struct SheetRow {
    std::uint32_t number = 0;  // 1-based, as the sheet numbers it
    std::vector<std::string> cells;  // column A first; no trailing empty cells
    bool operator==(const SheetRow&) const = default;
};
struct SheetPreview {
    std::string name;
    std::vector<SheetRow> rows;
    bool more = false;
};
struct SheetsPreview {
    std::vector<SheetPreview> sheets;
    bool more = false;
};

struct SlidesPreview {
    std::vector<std::vector<std::string>> slides;
    bool more = false;
};

using DocumentPreview = std::variant<TextPreview, SheetsPreview, SlidesPreview>;

// The characters a preview may still show. A text is taken only when it is shorter than what is
// left; either way its length is taken off, never below 0.
class CharacterBudget {
public:
    explicit CharacterBudget(std::uint64_t characters = kPreviewCharacters) : left_(characters) {}
    bool charge(std::string_view text);
    std::uint64_t left() const { return left_; }

private:
    std::uint64_t left_;
};

// Reads the parts of one document within the read allowance. Once the allowance is spent every
// read gives none and `spent()` is true; a part refused for passing kPartLimit sets `too_large()`.
class PartReader {
public:
    explicit PartReader(const zip::ZipArchive& archive, std::uint64_t allowance = kReadAllowance)
        : archive_(archive), left_(allowance) {}
    std::optional<std::string> text(std::string_view name);
    bool spent() const { return spent_; }
    bool too_large() const { return too_large_; }

private:
    const zip::ZipArchive& archive_;
    std::uint64_t left_;
    bool spent_ = false;
    bool too_large_ = false;
};

// Relationship id -> part name, targets resolved against `base`.
std::map<std::string, std::string> read_ooxml_relationships(PartReader& parts, std::string_view rels_part,
                                                             std::string_view base);

// None when the main part is missing or unreadable, or when a part the words need passed the
// part limit (`parts.too_large()` says so). A sheet or slide over the limit is left out and `more`
// set; when it leaves nothing to show there is none.
std::optional<TextPreview> read_docx_text(PartReader& parts);
std::optional<SheetsPreview> read_xlsx_sheets(PartReader& parts);
std::optional<SlidesPreview> read_pptx_slides(PartReader& parts);

// Why read_office_document gives no preview.
enum class NoPreview {
    unreadable,      // not a document of the family its name says, or damaged
    archive_too_large,  // the file is larger than zip::kZipMaxArchiveSize
    part_too_large,  // a part the preview needs is larger than kPartLimit
};

// The reader for the file's extension (docx, xlsx, pptx and their macro and template forms);
// `unreadable` for any other file, an archive that cannot be read or a document without its main
// part.
std::variant<DocumentPreview, NoPreview> read_office_document(const std::filesystem::path& path);

// Column number of a cell reference's leading letters, counted from 0 (A = 0, AA = 26, AAA = 702);
// none without letters or with more than three.
std::optional<std::uint32_t> column_of_reference(std::string_view reference);

// A preview as JSON, keys in the order the pages read them.
nlohmann::ordered_json preview_json(const DocumentPreview& preview);

}  // namespace brisklet::office
