/*
 * Parses a ZIP archive held whole in memory and reads its entries by name.
 * read_zip_central_directory finds the end record by scanning backward, then walks the number of
 * directory records it states, filling the name list and the name-to-entry map. Readers look an
 * entry up through entry_data, which follows the local header to the data and bounds-checks it.
 * They then copy stored data, or hand DEFLATE data to the limited inflater, whole or in pieces.
 */
#include "core/zip/zip_archive.h"

#include <algorithm>
#include <fstream>
#include <span>
#include <system_error>

#include "core/little_endian.h"
#include "core/text.h"
#include "core/zip/inflate_limited.h"

namespace brisklet::zip {

namespace {

constexpr std::uint32_t kEndOfDirectorySignature = 0x06054b50;
constexpr std::uint32_t kDirectoryRecordSignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
// The fixed-length parts of the end, central and local records; names, extra fields and comments
// follow them.
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::size_t kMaxCommentSize = 65535;
constexpr std::size_t kDirectoryRecordSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

using Bytes = std::span<const std::uint8_t>;

std::string_view chars_at(Bytes b, std::size_t pos, std::size_t length) {
    return {reinterpret_cast<const char*>(b.data() + pos), length};
}

// The highest end record in the last 22 + 65,535 bytes (the record plus the largest comment).
std::optional<std::size_t> find_end_of_directory(Bytes b) {
    if (b.size() < kEndOfDirectorySize) return std::nullopt;
    std::size_t lowest = b.size() > kEndOfDirectorySize + kMaxCommentSize
                             ? b.size() - kEndOfDirectorySize - kMaxCommentSize
                             : 0;
    // q starts one past the last offset where a whole record fits, and it is decremented before
    // use. So offsets size-22 down to lowest inclusive are tried; for a 100-byte file those are 78
    // down to 0.
    for (std::size_t q = b.size() - kEndOfDirectorySize + 1; q-- > lowest;) {
        if (load_u32(b, q) == kEndOfDirectorySignature) return q;
    }
    return std::nullopt;
}

// Reads the record at `pos` into the archive; the position of the next one, or none.
std::optional<std::size_t> read_directory_record(Bytes b, std::size_t pos, ZipArchive& archive) {
    // The pos > size test comes first, so the subtraction cannot wrap. pos comes from the end
    // record or from the previous record's lengths, and this test is what stops a count or offset
    // that runs past the bytes.
    if (pos > b.size() || b.size() - pos < kDirectoryRecordSize) return std::nullopt;
    if (load_u32(b, pos) != kDirectoryRecordSignature) return std::nullopt;
    std::size_t name_length = load_u16(b, pos + 28);
    std::size_t extra_length = load_u16(b, pos + 30);
    std::size_t comment_length = load_u16(b, pos + 32);
    if (b.size() - pos - kDirectoryRecordSize < name_length) return std::nullopt;

    ZipEntry entry;
    // Offsets within the 46-byte record: method at 10, sizes at 20 and 24, name, extra and comment
    // lengths at 28, 30 and 32, and the local header offset at 42.
    entry.method = load_u16(b, pos + 10);
    entry.compressed_size = load_u32(b, pos + 20);
    entry.uncompressed_size = load_u32(b, pos + 24);
    entry.local_header_offset = load_u32(b, pos + 42);
    std::string name = utf8_lossy(chars_at(b, pos + kDirectoryRecordSize, name_length));
    archive.names.push_back(name);
    archive.entries.insert_or_assign(std::move(name), entry);
    return pos + kDirectoryRecordSize + name_length + extra_length + comment_length;
}

// Where the entry's data starts, when its local header and data lie within the bytes.
std::optional<std::size_t> entry_data_start(Bytes b, const ZipEntry& entry) {
    std::size_t offset = entry.local_header_offset;
    if (offset > b.size() || b.size() - offset < kLocalHeaderSize) return std::nullopt;
    if (load_u32(b, offset) != kLocalHeaderSignature) return std::nullopt;
    // The local header's own name and extra lengths, at 26 and 28, decide where the data starts.
    // With offset 100, a 9-byte name and no extra field, the data starts at 100 + 30 + 9 = 139.
    std::size_t start = offset + kLocalHeaderSize + load_u16(b, offset + 26) + load_u16(b, offset + 28);
    // Checked as a difference, so a large compressed size cannot wrap the sum.
    if (start > b.size() || b.size() - start < entry.compressed_size) return std::nullopt;
    return start;
}

// The entry named and its data as stored, when both lie within the archive.
std::optional<std::pair<const ZipEntry*, Bytes>> entry_data(const ZipArchive& archive, std::string_view name) {
    while (name.starts_with('/')) name.remove_prefix(1);
    auto found = archive.entries.find(name);
    if (found == archive.entries.end()) return std::nullopt;
    const ZipEntry& entry = found->second;
    Bytes bytes(archive.bytes);
    auto start = entry_data_start(bytes, entry);
    if (!start) return std::nullopt;
    return std::pair{&entry, bytes.subspan(*start, entry.compressed_size)};
}

template <class Buffer>
std::optional<Buffer> read_entry_into(const ZipArchive& archive, std::string_view name, std::uint64_t limit) {
    const auto found = entry_data(archive, name);
    if (!found) return std::nullopt;
    const ZipEntry& entry = *found->first;
    const Bytes data = found->second;

    switch (entry.method) {
    case kZipMethodStored:
        // Stored data is its own output, so its size is compared with the limit before any copy.
        // An entry larger than the limit yields none, not a truncated copy.
        if (data.size() > limit) return std::nullopt;
        return Buffer(data.begin(), data.end());
    case kZipMethodDeflate:
        return inflate_raw_limited<Buffer>(data, limit, entry.uncompressed_size);
    default:
        return std::nullopt;
    }
}

bool has_dot_dot_segment(std::string_view name) {
    while (true) {
        std::size_t slash = name.find('/');
        // substr(0, npos) is the whole remainder, so the last segment is tested before the npos
        // check ends the loop. "a/../b" and ".." are caught; "a/..b" is not.
        if (name.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) return false;
        name.remove_prefix(slash + 1);
    }
}

bool has_drive_prefix(std::string_view name) {
    if (name.size() < 2 || name[1] != ':') return false;
    char c = name[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::optional<ZipArchive> open_zip_archive(const std::filesystem::path& path) {
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(path, error);
    // The size is checked before the buffer is allocated.
    if (error || size > kZipMaxArchiveSize) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    // Only the size queried is read, so a file growing meanwhile cannot pass the cap.
    std::vector<std::uint8_t> bytes(size);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // A file that shrank after its size was taken reads short and is refused here.
    if (static_cast<std::uintmax_t>(file.gcount()) != size) return std::nullopt;
    return read_zip_central_directory(std::move(bytes));
}

std::optional<ZipArchive> read_zip_central_directory(std::vector<std::uint8_t> bytes) {
    Bytes b(bytes);
    auto end_record = find_end_of_directory(b);
    if (!end_record) return std::nullopt;
    // Offsets 10 and 16 in the end record give the number of records and where the directory
    // starts. The reserve is bounded because the count field is 16 bits.
    std::size_t count = load_u16(b, *end_record + 10);
    std::size_t pos = load_u32(b, *end_record + 16);

    ZipArchive archive;
    archive.names.reserve(count);
    archive.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto next = read_directory_record(b, pos, archive);
        if (!next) return std::nullopt;
        pos = *next;
    }
    archive.bytes = std::move(bytes);
    return archive;
}

std::optional<std::vector<std::uint8_t>> read_zip_entry(const ZipArchive& archive, std::string_view name,
                                                        std::uint64_t limit) {
    return read_entry_into<std::vector<std::uint8_t>>(archive, name, limit);
}

std::optional<PiecesEnd> read_zip_pieces(const ZipArchive& archive, std::string_view name, std::uint64_t limit,
                                         std::size_t window, const std::function<bool(std::string_view piece)>& take) {
    const auto found = entry_data(archive, name);
    // A window of zero is refused because the stored loop would never advance.
    if (!found || window == 0) return std::nullopt;
    const Bytes data = found->second;
    switch (found->first->method) {
    case kZipMethodStored: {
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), limit));
        // Stored data is cut at the limit. With 10 bytes, limit 7 and window 3, the pieces are 3,
        // 3 and 1, then limit is reported because data remained. If take returns false, the loop
        // stops at once.
        for (std::size_t at = 0; at < end; at += window) {
            const std::size_t n = std::min(window, end - at);
            if (!take(chars_at(data, at, n))) return PiecesEnd::stopped;
        }
        return data.size() > limit ? PiecesEnd::limit : PiecesEnd::complete;
    }
    case kZipMethodDeflate:
        return inflate_raw_pieces(data, limit, window, take);
    default:
        return std::nullopt;
    }
}

std::optional<std::string> read_zip_text(const ZipArchive& archive, std::string_view name, std::uint64_t limit) {
    auto bytes = read_entry_into<std::string>(archive, name, limit);
    if (!bytes) return std::nullopt;
    return utf8_lossy(std::move(*bytes));
}

bool is_safe_entry_name(std::string_view name) {
    if (name.empty() || name.starts_with('/')) return false;
    if (name.find('\\') != std::string_view::npos) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    if (has_drive_prefix(name)) return false;
    return !has_dot_dot_segment(name);
}

}  // namespace brisklet::zip
