#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/zip/inflate_limited.h"

namespace brisklet::zip {

// Archives larger than this are refused before any byte is read.
inline constexpr std::uint64_t kZipMaxArchiveSize = 64ull << 20;

inline constexpr std::uint16_t kZipMethodStored = 0;
inline constexpr std::uint16_t kZipMethodDeflate = 8;

// One central-directory record. Sizes and offsets are the directory's 32-bit fields.
struct ZipEntry {
    std::uint64_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;  // kept, never trusted when reading
    std::uint32_t local_header_offset = 0;
    std::uint16_t method = 0;
};

struct ZipNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// A ZIP archive held wholly in memory: one disk, stored and DEFLATE entries, 32-bit sizes.
struct ZipArchive {
    std::vector<std::uint8_t> bytes;
    // Entry names in directory order, one per record, duplicates kept.
    std::vector<std::string> names;
    // Name -> record; when two records share a name the later one wins.
    std::unordered_map<std::string, ZipEntry, ZipNameHash, std::equal_to<>> entries;
};

// Reads a file of at most 64 MiB whole and parses its directory; none when the file is
// larger, cannot be read, or is not a readable archive.
std::optional<ZipArchive> open_zip_archive(const std::filesystem::path& path);

// Parses the directory of an archive already in memory, taking over its bytes.
std::optional<ZipArchive> read_zip_central_directory(std::vector<std::uint8_t> bytes);

// The entry's data, stored or inflated, at most `limit` bytes. Leading "/" in the name are
// ignored; the lookup is otherwise exact and case-sensitive. None when the entry is
// missing, out of bounds, of another method, corrupt, or larger than the limit.
std::optional<std::vector<std::uint8_t>> read_zip_entry(const ZipArchive& archive, std::string_view name,
                                                        std::uint64_t limit);

// The entry's data, stored or inflated, handed to `take` in pieces of at most `window` bytes, at
// most `limit` bytes in all (see inflate_raw_pieces). None when the entry is missing, out of
// bounds or of another method.
std::optional<PiecesEnd> read_zip_pieces(const ZipArchive& archive, std::string_view name, std::uint64_t limit,
                                         std::size_t window, const std::function<bool(std::string_view piece)>& take);

// read_zip_entry as UTF-8 text, invalid sequences replaced by U+FFFD.
std::optional<std::string> read_zip_text(const ZipArchive& archive, std::string_view name, std::uint64_t limit);

// The reader never writes entries out. Whoever does must refuse names for which this is
// false: empty, absolute ("/..."), with a backslash, a drive prefix ("C:"), a ".." segment
// or a NUL byte.
bool is_safe_entry_name(std::string_view name);

}  // namespace brisklet::zip
