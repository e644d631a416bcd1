/*
 * Builds text previews of Word, Excel and PowerPoint archives under two caps. A PartReader meters
 * the inflated bytes all parts may use together, and a CharacterBudget meters the code points the
 * preview may hold. read_office_document picks the family from the file extension, opens the zip
 * and hands off to the docx, xlsx or pptx reader. Each reader streams XML events from its main
 * part and follows relationship parts to find sheets or slides. When a cap cuts reading short, the
 * preview's more flag marks it where a partial result is still returned. preview_json turns the
 * result into ordered JSON.
 */
#include "core/office/office_preview.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/office/ooxml_family.h"
#include "core/text.h"
#include "core/zip/xml_scanner.h"
#include "core/zip/xml_text.h"

namespace brisklet::office {
namespace {

using zip::XmlEvent;

// Parts are inflated through pieces of this size.
constexpr std::size_t kPartWindow = 1u << 20;

// Counts bytes that are not continuation bytes (10xxxxxx), so "é" (two bytes) counts once.
std::uint64_t code_points(std::string_view text) {
    std::uint64_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// An unsigned decimal number, a leading "+" allowed.
template <class Int>
std::optional<Int> parse_unsigned(std::string_view text) {
    // Only one plus is removed; a second sign is rejected just below, so "++5" gives nullopt.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    Int value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters fail, so "12a" gives nullopt; values out of range fail through ec, e.g.
    // "300" for uint8_t.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_blank(std::string_view text) { return zip::xml_trim(text).empty(); }

// Maps a pStyle val, case ignored, to a heading level. "title" gives 1 and "heading1" to
// "heading6" give 1 to 6. "heading7", bare "heading" and any other style give 0.
std::uint8_t heading_of_style(std::string_view attributes) {
    const auto value = zip::xml_attribute(attributes, "val");
    if (!value) return 0;
    const std::string style = ascii_lower(*value);
    if (style == "title") return 1;
    constexpr std::string_view kHeading = "heading";
    // rfind at position 0 only matches a prefix, so "subheading2" is not a heading.
    if (style.rfind(kHeading, 0) != 0) return 0;
    const auto level = parse_unsigned<std::uint8_t>(std::string_view(style).substr(kHeading.size()));
    return level && *level >= 1 && *level <= 6 ? *level : 0;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& t : texts) all += t;
    return all;
}

// Joins base and target, then normalizes: empty and "." segments drop, and ".." removes the
// previous segment or is ignored at the top. E.g. base "xl" with target
// "worksheets/../media/x.xml" gives "xl/media/x.xml". A target starting with "/" is taken from the
// archive root as is, minus that slash.
std::string resolve_target(std::string_view base, std::string_view target) {
    if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
    const std::string whole = std::string(base) + "/" + std::string(target);
    std::vector<std::string_view> segments;
    std::string_view rest(whole);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    std::string out;
    for (const auto& s : segments) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

// The part a relationship id of `attributes` names, if any.
std::optional<std::string> related_part(const std::map<std::string, std::string>& relationships,
                                        std::string_view attributes) {
    const auto id = zip::xml_relationship_id(attributes);
    if (!id) return std::nullopt;
    const auto it = relationships.find(*id);
    if (it == relationships.end()) return std::nullopt;
    return it->second;
}

// Word: paragraphs with heading levels, and tables whose nested tables join the outer cell.
class WordWalk {
public:
    // The budget is held by reference and is charged for every kept block, so it must outlive
    // walk.
    explicit WordWalk(CharacterBudget& budget) : budget_(budget) {}

    // Works on its own copy of the view; a refused block sets more and ends the walk, so the
    // preview holds only blocks charged before it.
    TextPreview walk(std::string_view xml) {
        TextPreview out;
        while (auto event = zip::next_xml_text(xml)) {
            if (!step(*event, out)) {
                out.more = true;
                break;
            }
        }
        return out;
    }

private:
    // False when the budget refused a block: reading stops there.
    bool step(const XmlEvent& e, TextPreview& out) {
        // Text counts only between a t start and its end; other text is dropped.
        if (e.kind == XmlEvent::Kind::Text) {
            if (in_text_) paragraph_ += zip::decode_xml_entities(e.text);
            return true;
        }
        if (e.kind == XmlEvent::Kind::Start) {
            // A paragraph start resets text and heading; a pStyle inside the paragraph sets the
            // heading afterwards.
            if (e.name == "p" && !e.self_closing) {
                paragraph_.clear();
                heading_ = 0;
            } else if (e.name == "t" && !e.self_closing) {
                in_text_ = true;
            } else if (e.name == "br" || e.name == "cr") {
                paragraph_ += '\n';
            } else if (e.name == "tab") {
                paragraph_ += '\t';
            } else if (e.name == "pStyle") {
                heading_ = heading_of_style(e.attributes);
            } else if (e.name == "tbl" && !e.self_closing) {
                // Only depth 1 builds rows and cells; deeper tables just raise depth, and their
                // paragraphs still reach cell_, so their text joins the outer cell.
                ++depth_;
            } else if (depth_ == 1 && e.name == "tr" && !e.self_closing) {
                row_.clear();
            } else if (depth_ == 1 && e.name == "tc" && !e.self_closing) {
                cell_.clear();
            }
            return true;
        }
        if (e.name == "t") {
            in_text_ = false;
        } else if (e.name == "p") {
            // Clearing after the move leaves paragraph_ reliably empty, since a moved-from string
            // is in an unspecified state.
            std::string text = std::move(paragraph_);
            paragraph_.clear();
            // Inside any table a paragraph joins the current cell with a newline instead of
            // becoming a block.
            if (depth_ >= 1) {
                if (cell_.empty()) cell_ = std::move(text);
                else if (!text.empty()) cell_ += "\n" + text;
                return true;
            }
            // Blank paragraphs are skipped without charging the budget.
            if (is_blank(text)) return true;
            if (!budget_.charge(text)) return false;
            out.blocks.push_back(Paragraph{std::move(text), heading_});
        } else if (depth_ == 1 && e.name == "tc") {
            row_.push_back(std::move(cell_));
            cell_.clear();
        } else if (depth_ == 1 && e.name == "tr") {
            table_.push_back(std::move(row_));
            row_.clear();
        } else if (e.name == "tbl") {
            // Closing a nested table only lowers depth; its text already sits in the outer cell.
            if (depth_ > 1) {
                --depth_;
                return true;
            }
            // Closing the outermost table charges all its cell text at once. A table whose cells
            // are all blank is still charged but is not kept.
            depth_ = 0;
            Table table{std::move(table_)};
            table_.clear();
            std::string all;
            bool any = false;
            for (const auto& row : table.rows)
                for (const auto& cell : row) {
                    all += cell;
                    any = any || !is_blank(cell);
                }
            if (!budget_.charge(all)) return false;
            if (any) out.blocks.push_back(std::move(table));
        }
        return true;
    }

    CharacterBudget& budget_;
    std::string paragraph_;
    std::uint8_t heading_ = 0;
    bool in_text_ = false;
    // 0 outside tables, 1 inside an outer table, higher while nested.
    int depth_ = 0;
    std::string cell_;
    std::vector<std::string> row_;
    std::vector<std::vector<std::string>> table_;
};

// Collects the shared string table in order, so a cell of type s can index it. Text inside rPh is
// skipped. A self-closing si still takes a slot, keeping later indexes aligned. A missing or
// unreadable part yields an empty table.
std::vector<std::string> shared_strings(PartReader& parts) {
    std::vector<std::string> strings;
    const auto xml = parts.text("xl/sharedStrings.xml");
    if (!xml) return strings;
    std::string_view cursor(*xml);
    std::string current;
    bool in_text = false, in_phonetic = false;
    while (auto e = zip::next_xml_text(cursor)) {
        if (e->kind == XmlEvent::Kind::Text) {
            if (in_text) current += zip::decode_xml_entities(e->text);
        } else if (e->kind == XmlEvent::Kind::Start) {
            if (e->name == "si") {
                current.clear();
                if (e->self_closing) strings.emplace_back();
            } else if (e->name == "rPh" && !e->self_closing) {
                in_phonetic = true;
            } else if (e->name == "t" && !e->self_closing) {
                // A t inside rPh does not turn collection on.
                in_text = !in_phonetic;
            }
        } else if (e->name == "si") {
            // Pushes a copy; current is cleared at the next si start.
            strings.push_back(current);
        } else if (e->name == "rPh") {
            in_phonetic = false;
        } else if (e->name == "t") {
            in_text = false;
        }
    }
    return strings;
}

// Rebuilds each row as a vector indexed by column, with empty strings in the gaps. It keeps rows
// while both the kMaxSheetRows cap and the shared budget allow.
SheetPreview walk_sheet(std::string_view xml, std::string name, const std::vector<std::string>& strings,
                        CharacterBudget& budget) {
    SheetPreview sheet{std::move(name), {}, false};
    std::uint32_t row_number = 0;
    std::vector<std::string> row;
    std::uint32_t column = 0;
    std::string type, value;
    bool in_cell = false, in_value = false;
    while (auto e = zip::next_xml_text(xml)) {
        if (e->kind == XmlEvent::Kind::Text) {
            if (in_value) value += zip::decode_xml_entities(e->text);
            continue;
        }
        if (e->kind == XmlEvent::Kind::Start) {
            if (e->name == "row") {
                const auto r = zip::xml_attribute(e->attributes, "r");
                const auto n = r ? parse_unsigned<std::uint32_t>(*r) : std::nullopt;
                // Without a usable r, numbering follows the previous row; e.g. an unnumbered row
                // after row 5 becomes 6.
                row_number = n ? *n : row_number + 1;
                row.clear();
            } else if (e->name == "c") {
                const auto r = zip::xml_attribute(e->attributes, "r");
                const auto c = r ? column_of_reference(*r) : std::nullopt;
                // Without a reference, the cell goes to row.size(), one past the highest column
                // set so far.
                column = c ? *c : static_cast<std::uint32_t>(row.size());
                type = zip::xml_attribute(e->attributes, "t").value_or("");
                value.clear();
                // A self-closing cell has no value and is not stored.
                in_cell = !e->self_closing;
            } else if ((e->name == "v" || e->name == "t") && !e->self_closing && in_cell) {
                in_value = true;
            }
            continue;
        }
        if (e->name == "v" || e->name == "t") {
            in_value = false;
        } else if (e->name == "c") {
            // Columns at or past kMaxSheetColumns are dropped. Type b shows TRUE or FALSE, and s
            // looks up the shared string; an index out of range or unparsable leaves the cell
            // empty. Other types keep the raw text.
            if (in_cell && column < kMaxSheetColumns) {
                std::string text;
                if (type == "b") {
                    text = zip::xml_trim(value) == "1" ? "TRUE" : "FALSE";
                } else if (type == "s") {
                    const auto index = parse_unsigned<std::uint64_t>(zip::xml_trim(value));
                    if (index && *index < strings.size()) text = strings[*index];
                } else {
                    text = value;
                }
                if (row.size() <= column) row.resize(column + 1);
                row[column] = std::move(text);
            }
            in_cell = false;
        } else if (e->name == "row") {
            // After a refusal, the walk stops at the end of the following row.
            if (sheet.more) break;
            while (!row.empty() && row.back().empty()) row.pop_back();
            if (row.empty()) continue;
            // A row refused by the row cap or the budget is dropped. sheet.more marks the cut.
            if (sheet.rows.size() >= kMaxSheetRows || !budget.charge(joined(row))) {
                sheet.more = true;
                row.clear();
                continue;
            }
            sheet.rows.push_back(SheetRow{row_number, std::move(row)});
            row.clear();
        }
    }
    return sheet;
}

// Collects one slide's non-blank paragraphs in order, with br as a newline; text outside t is
// ignored.
std::vector<std::string> slide_paragraphs(std::string_view xml) {
    std::vector<std::string> paragraphs;
    std::string text;
    bool in_text = false;
    while (auto e = zip::next_xml_text(xml)) {
        if (e->kind == XmlEvent::Kind::Text) {
            if (in_text) text += zip::decode_xml_entities(e->text);
        } else if (e->kind == XmlEvent::Kind::Start) {
            if (e->name == "p" && !e->self_closing) text.clear();
            else if (e->name == "t" && !e->self_closing) in_text = true;
            else if (e->name == "br") text += '\n';
        } else if (e->name == "t") {
            in_text = false;
        } else if (e->name == "p") {
            if (!is_blank(text)) paragraphs.push_back(text);
            text.clear();
        }
    }
    return paragraphs;
}

// The family comes from the lower-cased extension after the last dot; a name with no dot gives
// nullopt.
std::optional<OoxmlFamily> family_of(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    return ooxml_family(ascii_lower(name.substr(dot + 1)));
}

}  // namespace

// Accepts text only if its code points are strictly fewer than what is left, and deducts either
// way, clamping at zero. E.g. with 10 left, 4 points are accepted, leaving 6; then 6 points are
// refused, leaving 0. After that every charge is refused, even of empty text.
bool CharacterBudget::charge(std::string_view text) {
    const std::uint64_t n = code_points(text);
    const bool accepted = n < left_;
    left_ = n >= left_ ? 0 : left_ - n;
    return accepted;
}

// Returns a part inflated and converted as lossy UTF-8, charging its bytes against the reader's
// overall allowance left_. Leading slashes are dropped so relationship targets match entry names.
std::optional<std::string> PartReader::text(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    // An absent part costs nothing and does not mark the reader spent.
    if (archive_.entries.find(name) == archive_.entries.end()) return std::nullopt;
    if (left_ == 0) {
        spent_ = true;
        return std::nullopt;
    }
    // A part may use at most kPartLimit, and no more than what is left overall.
    const std::uint64_t limit = std::min(kPartLimit, left_);
    std::string bytes;
    const auto ended = zip::read_zip_pieces(archive_, name, limit, kPartWindow, [&bytes](std::string_view piece) {
        bytes.append(piece);
        return true;
    });
    // A refused part may have inflated up to the limit before it was refused.
    const bool whole = ended == zip::PiecesEnd::complete;
    // A complete part costs its size; a cut or refused part costs the whole limit. E.g. with 100
    // left, a part stopped at a limit of 100 charges all 100 and marks the reader spent.
    const std::uint64_t used = whole ? std::min<std::uint64_t>(bytes.size(), limit) : limit;
    left_ -= used;
    if (left_ == 0) spent_ = true;
    // too_large_ is set only when the per-part cap did the cutting; a part cut by a smaller
    // remaining allowance just marks the reader spent.
    if (ended == zip::PiecesEnd::limit && limit == kPartLimit) too_large_ = true;
    if (!whole) return std::nullopt;
    return utf8_lossy(std::move(bytes));
}

// Reads the leading letters as base-26 digits, A=1 to Z=26, and returns a zero-based column. E.g.
// "AB12": 1*26+2 = 28, minus 1 gives 27. No letters, or more than three, gives nullopt.
std::optional<std::uint32_t> column_of_reference(std::string_view reference) {
    std::size_t letters = 0;
    while (letters < reference.size() && ((reference[letters] >= 'A' && reference[letters] <= 'Z') ||
                                          (reference[letters] >= 'a' && reference[letters] <= 'z')))
        ++letters;
    if (letters == 0 || letters > 3) return std::nullopt;
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < letters; ++i) {
        const char c = reference[i];
        const std::uint32_t digit = static_cast<std::uint32_t>((c >= 'a' ? c - 'a' : c - 'A') + 1);
        n = n * 26 + digit;
    }
    return n - 1;
}

// Maps each Relationship Id to its Target resolved against base. Entries missing either attribute
// are skipped, and a repeated Id keeps its last target.
std::map<std::string, std::string> read_ooxml_relationships(PartReader& parts, std::string_view rels_part,
                                                             std::string_view base) {
    std::map<std::string, std::string> out;
    const auto xml = parts.text(rels_part);
    if (!xml) return out;
    std::string_view cursor(*xml);
    while (auto e = zip::next_xml_text(cursor)) {
        if (!e->is_start("Relationship")) continue;
        auto id = zip::xml_attribute(e->attributes, "Id");
        const auto target = zip::xml_attribute(e->attributes, "Target");
        if (!id || !target) continue;
        out[std::move(*id)] = resolve_target(base, *target);
    }
    return out;
}

std::optional<TextPreview> read_docx_text(PartReader& parts) {
    const auto xml = parts.text("word/document.xml");
    if (!xml) return std::nullopt;
    // Each document gets a fresh budget; an empty walk still yields a preview with no blocks.
    CharacterBudget budget;
    return WordWalk(budget).walk(*xml);
}

// Walks the workbook's sheet entries in order, resolving each through the relationships to its
// part. All sheets share one budget.
std::optional<SheetsPreview> read_xlsx_sheets(PartReader& parts) {
    const auto workbook = parts.text("xl/workbook.xml");
    if (!workbook) return std::nullopt;
    const auto relationships = read_ooxml_relationships(parts, "xl/_rels/workbook.xml.rels", "xl");
    const auto strings = shared_strings(parts);
    // Without its strings a sheet would show blanks for its words.
    if (parts.too_large()) return std::nullopt;
    CharacterBudget budget;
    SheetsPreview out;
    std::string_view cursor(*workbook);
    while (auto e = zip::next_xml_text(cursor)) {
        if (!e->is_start("sheet")) continue;
        // Stops before reading another sheet once kMaxSheets is reached or the byte allowance is
        // spent.
        if (out.sheets.size() >= kMaxSheets || parts.spent()) {
            out.more = true;
            break;
        }
        std::string name = zip::xml_attribute(e->attributes, "name").value_or("");
        const auto part = related_part(relationships, e->attributes);
        // A sheet whose id has no relationship is skipped silently.
        if (!part) continue;
        const auto xml = parts.text(*part);
        // An unreadable sheet is skipped while allowance remains, and more notes whether it was
        // too large. Once the allowance is spent, nothing further can be read.
        if (!xml) {
            out.more = out.more || parts.too_large();
            if (!parts.spent()) continue;
            out.more = true;
            break;
        }
        out.sheets.push_back(walk_sheet(*xml, std::move(name), strings, budget));
        // With the budget gone, later sheets could only be empty.
        if (budget.left() == 0) {
            out.more = true;
            break;
        }
    }
    // If no sheet fit and a part was too large, no preview is given, so the caller reports
    // part_too_large.
    if (out.sheets.empty() && parts.too_large()) return std::nullopt;
    return out;
}

// Reads slides in sldId order against one budget. A slide whose text the budget refuses ends
// reading, so a slide is never shown in part.
std::optional<SlidesPreview> read_pptx_slides(PartReader& parts) {
    const auto presentation = parts.text("ppt/presentation.xml");
    if (!presentation) return std::nullopt;
    const auto relationships = read_ooxml_relationships(parts, "ppt/_rels/presentation.xml.rels", "ppt");
    // A relationships part cut at the per-part cap leaves no slide reachable.
    if (parts.too_large()) return std::nullopt;
    CharacterBudget budget;
    SlidesPreview out;
    std::string_view cursor(*presentation);
    while (auto e = zip::next_xml_text(cursor)) {
        if (!e->is_start("sldId")) continue;
        const auto part = related_part(relationships, e->attributes);
        if (!part) continue;
        const auto xml = parts.text(*part);
        if (!xml) {
            out.more = out.more || parts.too_large();
            if (!parts.spent()) continue;
            out.more = true;
            break;
        }
        auto paragraphs = slide_paragraphs(*xml);
        if (!budget.charge(joined(paragraphs))) {
            out.more = true;
            break;
        }
        out.slides.push_back(std::move(paragraphs));
    }
    if (out.slides.empty() && parts.too_large()) return std::nullopt;
    return out;
}

std::variant<DocumentPreview, NoPreview> read_office_document(const std::filesystem::path& path) {
    const auto family = family_of(path);
    if (!family) return NoPreview::unreadable;
    std::error_code error;
    // file_size reports the maximum value on failure; the !error check keeps that from reading as
    // too large, and opening then decides.
    if (std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) > zip::kZipMaxArchiveSize &&
        !error)
        return NoPreview::archive_too_large;
    const auto archive = zip::open_zip_archive(path);
    if (!archive) return NoPreview::unreadable;
    PartReader parts(*archive);
    std::optional<DocumentPreview> preview;
    switch (*family) {
        case OoxmlFamily::word:
            if (auto text = read_docx_text(parts)) preview = DocumentPreview(std::move(*text));
            break;
        case OoxmlFamily::excel:
            if (auto sheets = read_xlsx_sheets(parts)) preview = DocumentPreview(std::move(*sheets));
            break;
        case OoxmlFamily::powerpoint:
            if (auto slides = read_pptx_slides(parts)) preview = DocumentPreview(std::move(*slides));
            break;
    }
    if (preview) return std::move(*preview);
    // With no preview, a part that hit the per-part cap explains the failure; anything else is
    // unreadable.
    return parts.too_large() ? NoPreview::part_too_large : NoPreview::unreadable;
}

// Serializes with keys in insertion order: kind, then blocks, sheets or slides, then more. A
// paragraph's heading is 0 when it is not a heading.
nlohmann::ordered_json preview_json(const DocumentPreview& preview) {
    using Ordered = nlohmann::ordered_json;
    Ordered out = Ordered::object();
    if (const auto* text = std::get_if<TextPreview>(&preview)) {
        out["kind"] = "text";
        Ordered blocks = Ordered::array();
        for (const auto& block : text->blocks) {
            Ordered b = Ordered::object();
            if (const auto* p = std::get_if<Paragraph>(&block)) {
                b["type"] = "paragraph";
                b["text"] = p->text;
                b["heading"] = p->heading;
            } else {
                b["type"] = "table";
                b["rows"] = std::get<Table>(block).rows;
            }
            blocks.push_back(std::move(b));
        }
        out["blocks"] = std::move(blocks);
        out["more"] = text->more;
    } else if (const auto* sheets = std::get_if<SheetsPreview>(&preview)) {
        out["kind"] = "sheets";
        Ordered list = Ordered::array();
        for (const auto& sheet : sheets->sheets) {
            Ordered s = Ordered::object();
            s["name"] = sheet.name;
            Ordered rows = Ordered::array();
            // Each sheet row becomes a two-item array of its number and its cells.
            for (const auto& row : sheet.rows) rows.push_back(Ordered::array({row.number, row.cells}));
            s["rows"] = std::move(rows);
            s["more"] = sheet.more;
            list.push_back(std::move(s));
        }
        out["sheets"] = std::move(list);
        out["more"] = sheets->more;
    } else {
        const auto& slides = std::get<SlidesPreview>(preview);
        out["kind"] = "slides";
        out["slides"] = slides.slides;
        out["more"] = slides.more;
    }
    return out;
}

}  // namespace brisklet::office
