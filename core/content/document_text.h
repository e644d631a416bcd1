#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/content/text_chunks.h"
#include "core/zip/zip_archive.h"

namespace brisklet::content {

// Office documents give at most this much text (office_xml_text); what was gathered by then is matched.
inline constexpr std::size_t kOfficeTextCap = 64ull << 20;
// XML inflated from one Office document's parts, all of them together: the rest is not read.
inline constexpr std::uint64_t kOfficeFileInflateBudget = 256ull << 20;
// A part is inflated through a window of this many bytes, never held whole.
inline constexpr std::size_t kOfficePartWindow = 256u << 10;

// What one PDF reading for content search may hold and make: the decoded content of one stream,
// the content a page and its forms hold at once, its text, and all it decodes.
inline constexpr std::uint64_t kPdfSearchContentStream = 16ull << 20;
inline constexpr std::uint64_t kPdfSearchHeldContent = 32ull << 20;
inline constexpr std::uint64_t kPdfSearchText = 16ull << 20;
inline constexpr std::uint64_t kPdfSearchDecoded = 256ull << 20;
inline constexpr std::uint64_t kPdfMaxBytes = 256ull << 20;

// A regular file read whole, at most `max_bytes` long; nothing when it cannot be opened or read,
// is not a regular file, or is longer. Each read's bytes are added to `progress` when given.
// Given `listed_size` (what the folder listing that found it as a regular file said just before),
// the file is read up to that size with no status read again (see ContentFile::open_listed).
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path, std::uint64_t max_bytes,
                                                         std::atomic<std::uint64_t>* progress = nullptr,
                                                         std::optional<std::uint64_t> listed_size = std::nullopt);

// The part families of an Office Open XML extension (ASCII case ignored); empty for others.
std::vector<std::string_view> office_part_prefixes(std::string_view extension);

// Takes a document's text piece by piece; false: enough has been read.
using TextTake = std::function<bool(std::string_view piece)>;

struct OfficeTextEnd {
    bool readable = false;   // a part was read
    bool cut_short = false;  // the inflate budget left some XML unread
};

// Hands over the text of an Office Open XML archive's body, header, footer, note, comment, sheet
// and slide parts, one line per paragraph, cell, shared string or table cell, as its parts are
// inflated through a small window; at most `inflate_budget` bytes of XML are inflated in all.
// Not readable for another extension or when no part can be read.
OfficeTextEnd office_text_pieces(const zip::ZipArchive& archive, std::string_view extension,
                                 std::uint64_t inflate_budget, const TextTake& take);

// That text gathered, at most `text_cap` bytes. Nothing (unreadable) for another extension, a
// file that is no ZIP archive, or one without any readable part.
std::optional<std::string> office_xml_text(const std::string& path, std::string_view extension);
// The same over an archive's bytes already in memory.
std::optional<std::string> office_xml_text_of(std::vector<std::uint8_t> bytes, std::string_view extension,
                                              std::size_t text_cap = kOfficeTextCap);

// A PDF file's text; nothing (unreadable) when it cannot be read, holds no object, or is
// encrypted in a way that cannot be opened.
std::optional<std::string> pdf_file_text(const std::string& path, const CancelTest& cancelled);

// One document read for content search.
struct DocumentMatch {
    MatchResult result = MatchResult::Unreadable;
    bool cut_short = false;  // not matched, and some of its text was left unread by a budget
};

// Seeks the terms in an Office document, reading it within the per-file budget.
DocumentMatch match_office_file(const std::string& path, std::string_view extension, const NeedleSet& needles,
                                const CancelTest& cancelled);
// The same over an archive's bytes already in memory.
DocumentMatch match_office_bytes(std::vector<std::uint8_t> bytes, std::string_view extension,
                                 const NeedleSet& needles, const CancelTest& cancelled,
                                 std::uint64_t inflate_budget = kOfficeFileInflateBudget);

// Seeks the terms in a PDF file, reading it within the per-file budget.
DocumentMatch match_pdf_file(const std::string& path, const NeedleSet& needles, const CancelTest& cancelled);
// The same over the file's bytes.
DocumentMatch match_pdf_bytes(std::string_view bytes, const NeedleSet& needles, const CancelTest& cancelled);

}  // namespace brisklet::content
