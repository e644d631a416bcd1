/*
 * Reads whole files under a size cap and gets searchable text from Office Open XML archives and
 * PDFs. For Office files, office_text_pieces picks the parts whose names fit the extension's
 * prefixes and inflates each through a window, within one budget shared by all parts. Each part's
 * XML goes to a PartText, which holds back an unfinished tail and writes the text of text and
 * value elements, one line per element it closes. Each piece of text goes to a TextTake callback,
 * which either gathers it up to a cap or feeds a TermStream, and whose false answer stops the
 * reading. PDFs are read whole, then matched once.
 */
#include "core/content/document_text.h"

#include <array>
#include <unordered_set>

#include "core/office/ooxml_family.h"
#include "core/pdf/reader.h"
#include "core/text.h"
#include "core/zip/xml_scanner.h"
#include "core/zip/xml_text.h"
#include "core/zip/zip_archive.h"
#include "platform/content_file.h"

namespace brisklet::content {

namespace {

bool one_of(std::string_view value, std::initializer_list<std::string_view> list) {
    for (std::string_view v : list)
        if (value == v) return true;
    return false;
}

// An unfinished tag or run of text is held back at most this long before it is read as it is.
constexpr std::size_t kXmlCarry = 1u << 20;

// Where a piece of text may be cut at `at` or before without cutting a UTF-8 character.
std::size_t character_start(std::string_view text, std::size_t at) {
    // Steps back over at most three UTF-8 continuation bytes (10xxxxxx), since no character has
    // more; for C3 A9 with `at` on A9 it answers the offset of C3. `at` must lie inside the text.
    for (int back = 0; back < 3 && at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++back) --at;
    return at;
}

// The text of one XML part as its bytes arrive, one piece at a time; what a piece leaves
// unfinished (a tag cut in two) waits for the next.
class PartText {
public:
    // The text goes into the caller's string, which must outlive this object; the flags below
    // persist between pieces because one element can span several of them.
    explicit PartText(std::string& out) : out_(out) {}

    void feed(std::string_view piece) {
        pending_.append(piece);
        drain(false);
    }
    void finish() { drain(true); }

private:
    // Unless final, the cut falls at the last '<' after the start: for "<p>ab</p><t" it reads
    // "<p>ab</p>" and keeps "<t". With no such '<', the rest waits while it is at most kXmlCarry
    // long; past that, a leading tag is read through its first '>' (or whole), and a text run is
    // read but for its last few bytes.
    void drain(bool final) {
        for (;;) {
            std::size_t cut = pending_.size();
            if (!final) {
                const auto open = pending_.rfind('<');
                if (open != std::string::npos && open > 0) {
                    cut = open;  // the last tag may be unfinished
                } else if (pending_.size() <= kXmlCarry) {
                    return;
                } else if (open == 0) {
                    // One long tag, or a tag and a long run of text.
                    const auto close = pending_.find('>');
                    cut = close == std::string::npos ? pending_.size() : close + 1;
                } else {
                    // Moved to a character start so no UTF-8 character is split between reads.
                    cut = character_start(pending_, pending_.size() - 8);  // a long run of text
                }
            }
            if (cut == 0) return;
            read(utf8_lossy(std::string_view(pending_).substr(0, cut)));
            pending_.erase(0, cut);
            // Only a remainder still over kXmlCarry, such as text after one huge tag, goes round
            // again.
            if (final || pending_.size() <= kXmlCarry) return;
        }
    }

    // Text is gathered only inside t elements outside an rPh run, and inside v elements of cells
    // not typed t="s", whose value is an index into the shared strings. Self-closing tags other
    // than c are passed over, so an empty <t/> never turns gathering on without an end to turn it
    // off.
    void read(std::string_view xml) {
        std::string_view cursor = xml;
        while (auto event = zip::next_xml_text(cursor)) {
            switch (event->kind) {
                case zip::XmlEvent::Kind::Start:
                    if (event->name == "c") {
                        // A raw substring test over the attribute text; each c start resets the
                        // flag for the next cell.
                        shared_string_cell_ = event->attributes.find("t=\"s\"") != std::string_view::npos;
                    } else if (event->self_closing) {
                        break;
                    } else if (event->name == "t") {
                        collecting_ = !phonetic_;
                    } else if (event->name == "v") {
                        collecting_ = !shared_string_cell_;
                    } else if (event->name == "rPh") {
                        phonetic_ = true;
                    }
                    break;
                case zip::XmlEvent::Kind::End:
                    if (event->name == "t" || event->name == "v") {
                        collecting_ = false;
                    } else if (event->name == "rPh") {
                        phonetic_ = false;
                    } else if (one_of(event->name, {"p", "c", "si", "tc"})) {
                        out_.push_back('\n');
                    }
                    break;
                case zip::XmlEvent::Kind::Text:
                    if (collecting_) out_ += zip::decode_xml_entities(event->text);
                    break;
            }
        }
    }

    std::string& out_;
    std::string pending_;
    bool collecting_ = false;
    bool phonetic_ = false;
    bool shared_string_cell_ = false;
};

}  // namespace

// Reads at successive offsets until the buffer is full or a read answers zero bytes; any failed
// read gives nothing, not the bytes read so far.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path, std::uint64_t max_bytes,
                                                         std::atomic<std::uint64_t>* progress,
                                                         std::optional<std::uint64_t> listed_size) {
    // A listed size already over the cap rejects the file without opening it.
    if (listed_size && *listed_size > max_bytes) return std::nullopt;
    auto file = listed_size ? platform::ContentFile::open_listed(path, *listed_size)
                            : platform::ContentFile::open_regular(path);
    if (!file) return std::nullopt;
    const std::uint64_t size = file->opened_size();
    if (size > max_bytes) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto n = file->read_at(got, bytes.data() + got, bytes.size() - got);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        got += *n;
        if (progress) progress->fetch_add(*n, std::memory_order_relaxed);
    }
    bytes.resize(got);  // the file may have shrunk since its size was read
    return bytes;
}

// Matched by prefix, so "word/header" takes header1.xml and header2.xml alike, while the trailing
// slash in "xl/worksheets/" takes any part in that folder.
std::vector<std::string_view> office_part_prefixes(std::string_view extension) {
    const auto family = office::ooxml_family(ascii_lower(extension));
    if (!family) return {};
    switch (*family) {
        case office::OoxmlFamily::word:
            return {"word/document", "word/header", "word/footer", "word/footnotes", "word/endnotes", "word/comments"};
        case office::OoxmlFamily::excel:
            return {"xl/sharedStrings", "xl/worksheets/", "xl/comments"};
        case office::OoxmlFamily::powerpoint:
            return {"ppt/slides/", "ppt/notesSlides/"};
    }
    return {};
}

OfficeTextEnd office_text_pieces(const zip::ZipArchive& archive, std::string_view extension,
                                 std::uint64_t inflate_budget, const TextTake& take) {
    OfficeTextEnd end;
    const auto prefixes = office_part_prefixes(extension);
    if (prefixes.empty()) return end;
    std::uint64_t left = inflate_budget;
    std::string text;
    // Several directory records may share one local header; each is inflated once.
    std::unordered_set<std::uint32_t> offsets_read;
    for (const std::string& name : archive.names) {
        bool wanted = false;
        for (std::string_view prefix : prefixes)
            if ((wanted = name.starts_with(prefix))) break;
        if (!wanted || name.size() < 4 || !name.ends_with(".xml") || name.find("/_rels/") != std::string::npos)
            continue;
        const auto entry = archive.entries.find(name);
        // A name absent from the entries, or whose local header was already inflated under another
        // name, is skipped.
        if (entry == archive.entries.end() || !offsets_read.insert(entry->second.local_header_offset).second) continue;
        // The budget ran out before this part, so the file is only partly searched.
        if (left == 0) {
            end.cut_short = true;
            break;
        }
        PartText part(text);
        std::uint64_t inflated = 0;
        // Passes on whatever the last piece made complete and clears it, so `text` never holds
        // more than one piece's worth; an empty handover keeps reading.
        const auto hand_over = [&] {
            if (text.empty()) return true;
            const bool more = take(text);
            text.clear();
            return more;
        };
        const auto ended = zip::read_zip_pieces(archive, name, left, kOfficePartWindow, [&](std::string_view piece) {
            inflated += piece.size();
            part.feed(piece);
            return hand_over();
        });
        // A part read_zip_pieces gives no end for is passed over, with nothing charged to the
        // budget.
        if (!ended) continue;
        left -= std::min(left, inflated);
        // On a stopped end the file counts as readable, and the tail PartText still holds is not
        // read.
        if (*ended == zip::PiecesEnd::stopped) {
            end.readable = true;
            break;
        }
        part.finish();
        if (*ended == zip::PiecesEnd::corrupt) {
            // What came before the damage was searched; the part does not make the file readable.
            text.clear();
            continue;
        }
        end.readable = true;
        if (!hand_over()) break;
        // The budget ran out inside this part, so later parts go unread.
        if (*ended == zip::PiecesEnd::limit) {
            end.cut_short = true;
            break;
        }
    }
    return end;
}

std::optional<std::string> office_xml_text_of(std::vector<std::uint8_t> bytes, std::string_view extension,
                                              std::size_t text_cap) {
    if (office_part_prefixes(extension).empty()) return std::nullopt;
    const auto archive = zip::read_zip_central_directory(std::move(bytes));
    if (!archive || archive->names.empty()) return std::nullopt;
    std::string text;
    const auto end = office_text_pieces(*archive, extension, kOfficeFileInflateBudget, [&](std::string_view piece) {
        // Takes only what fits under the cap: with cap 10, 8 bytes held and a 5-byte piece, 2
        // bytes are added and the false answer ends the reading.
        text.append(piece.substr(0, text_cap - std::min(text_cap, text.size())));
        return text.size() < text_cap;
    });
    if (!end.readable) return std::nullopt;
    return text;
}

std::optional<std::string> office_xml_text(const std::string& path, std::string_view extension) {
    if (office_part_prefixes(extension).empty()) return std::nullopt;
    auto bytes = read_whole_file(path, zip::kZipMaxArchiveSize);
    if (!bytes) return std::nullopt;
    return office_xml_text_of(std::move(*bytes), extension);
}

std::optional<std::string> pdf_file_text(const std::string& path, const CancelTest& cancelled) {
    const auto bytes = read_whole_file(path, kPdfMaxBytes);
    if (!bytes) return std::nullopt;
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return pdf::read_pdf_text(view, cancelled ? pdf::PdfCancelTest(cancelled) : pdf::PdfCancelTest());
}

DocumentMatch match_office_bytes(std::vector<std::uint8_t> bytes, std::string_view extension,
                                 const NeedleSet& needles, const CancelTest& cancelled, std::uint64_t inflate_budget) {
    DocumentMatch match;
    if (office_part_prefixes(extension).empty()) return match;
    const auto archive = zip::read_zip_central_directory(std::move(bytes));
    if (!archive || archive->names.empty()) return match;
    TermStream terms(needles);
    // Pieces from every part flow into one TermStream, and reading stops once it is done or the
    // cancel test says so; a cancelled reading still answers Matched or NotMatched by what was
    // seen.
    const auto end = office_text_pieces(*archive, extension, inflate_budget, [&](std::string_view piece) {
        terms.add(piece);
        return !terms.done() && !(cancelled && cancelled());
    });
    if (!end.readable) return match;
    const bool found = terms.all_found();
    match.result = found ? MatchResult::Matched : MatchResult::NotMatched;
    // A found match is complete, so cut_short is reported only when the terms were not all found.
    match.cut_short = end.cut_short && !found;
    return match;
}

DocumentMatch match_office_file(const std::string& path, std::string_view extension, const NeedleSet& needles,
                                const CancelTest& cancelled) {
    if (office_part_prefixes(extension).empty()) return {};
    auto bytes = read_whole_file(path, zip::kZipMaxArchiveSize);
    if (!bytes) return {};
    return match_office_bytes(std::move(*bytes), extension, needles, cancelled);
}

// Reads the whole text within the search limits first, then matches the terms over it once; no
// text leaves the result Unreadable.
DocumentMatch match_pdf_bytes(std::string_view bytes, const NeedleSet& needles, const CancelTest& cancelled) {
    pdf::PdfReadLimits limits;
    limits.content_stream = kPdfSearchContentStream;
    limits.held_content = kPdfSearchHeldContent;
    limits.text = kPdfSearchText;
    limits.decoded = kPdfSearchDecoded;
    auto reading =
        pdf::read_pdf_text_within(bytes, limits, cancelled ? pdf::PdfCancelTest(cancelled) : pdf::PdfCancelTest());
    DocumentMatch match;
    if (!reading.text) return match;
    const bool found = match_terms(needles, *reading.text);
    match.result = found ? MatchResult::Matched : MatchResult::NotMatched;
    match.cut_short = reading.cut_short && !found;
    return match;
}

DocumentMatch match_pdf_file(const std::string& path, const NeedleSet& needles, const CancelTest& cancelled) {
    const auto bytes = read_whole_file(path, kPdfMaxBytes);
    if (!bytes) return {};
    return match_pdf_bytes(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), needles,
                           cancelled);
}

}  // namespace brisklet::content
