#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/content/text_chunks.h"

namespace brisklet::content {

// Office documents give at most this much text; what was gathered by then is matched.
inline constexpr std::size_t kOfficeTextCap = 64ull << 20;
// One XML part is inflated to at most this many bytes.
inline constexpr std::uint64_t kOfficePartLimit = 256ull << 20;

// A regular file read whole, at most `max_bytes` long; nothing when it cannot be opened or read,
// is not a regular file, or is longer.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path, std::uint64_t max_bytes);

// The part families of an Office Open XML extension (ASCII case ignored); empty for others.
std::vector<std::string_view> office_part_prefixes(std::string_view extension);

// The text of an Office Open XML document's body, header, footer, note, comment, sheet and slide
// parts, one line per paragraph, cell, shared string or table cell. Nothing (unreadable) for
// another extension, a file that is no ZIP archive, or one without any readable part.
std::optional<std::string> office_xml_text(const std::string& path, std::string_view extension);
// The same over an archive's bytes already in memory, gathering at most `text_cap` bytes of text.
std::optional<std::string> office_xml_text_of(std::vector<std::uint8_t> bytes, std::string_view extension,
                                              std::size_t text_cap = kOfficeTextCap);

// A PDF file's text; nothing (unreadable) when it cannot be read, holds no object, or is
// encrypted in a way that cannot be opened.
std::optional<std::string> pdf_file_text(const std::string& path, const CancelTest& cancelled);

}  // namespace brisklet::content
