#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brisklet::content {

// How a candidate file is read; the numbers are fixed.
enum class ContentKind : std::uint8_t { Text = 0, OfficeXml = 1, Pdf = 2, RawScan = 3 };

inline constexpr std::uint64_t kOfficeLimit = 64ull << 20;
inline constexpr std::uint64_t kFullLimit = 256ull << 20;
inline constexpr std::uint64_t kBareNameLimit = 1ull << 20;
inline constexpr std::uint64_t kSmallFile = 8ull << 20;

struct FileClass {
    ContentKind kind = ContentKind::Text;
    std::uint64_t limit = 0;
    bool document = false;
    // Office and PDF files over the limit are not read at all; text is read up to it.
    bool skip_when_larger = false;
};

// The extension of a file name: the text after its last ".", nothing when the name has no "."
// or its only "." is its first character.
std::optional<std::string_view> file_extension(std::string_view name);

// How a file of this name is searched; nothing when it is not searched. Legacy Office and WPS
// files are searched only when `raw_scan` (every term has a raw form).
std::optional<FileClass> classify_content_file(std::string_view name, bool raw_scan);

// The reading order of a file: documents before code, small before large (3 down to 0).
std::uint8_t class_of(bool document, std::uint64_t size);

// Whether the walker leaves out the folder `name` (valid UTF-8) inside the folder `parent_name`;
// `drive_top` when the parent is the root of a drive.
bool is_pruned_folder(std::string_view name, std::string_view parent_name, bool drive_top);

}  // namespace brisklet::content
