#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The record a move into the trash leaves in the program's data folder while it is under way, so
// that an info file a move cut short left behind is known as the program's own at a later start.
// It names one trash folder by its path and identity and one entry of it, and holds the info
// file's text as written: a later sweep removes <entry>.trashinfo only when files/<entry> is
// absent and the info file still holds exactly that text.
namespace brisklet::platform {

// A record is never larger: one longer is not read.
inline constexpr std::size_t kTrashRecordMaxBytes = 64 * 1024;

struct TrashRecord {
    std::string trash;           // the trash folder's path: absolute, no NUL
    std::uint64_t device = 0;    // the trash folder's identity when the record was written
    std::uint64_t inode = 0;
    std::string entry;           // the item's name in files/; info/<entry>.trashinfo is its info file
    std::string written;         // the info file's whole text
    bool operator==(const TrashRecord&) const = default;
};

// Whether `name` can only be one entry of a folder: not empty, not "." or "..", at most 255
// bytes, without "/", NUL or any other control byte.
bool is_single_entry_name(std::string_view name);

// The record's text: one "key=value" line per field, values percent-encoded.
std::string format_trash_record(const TrashRecord& record);

// The record in `text`, or nothing unless it is exactly a record: each field once and nothing
// else, every escape whole, the trash path absolute without NUL, the entry one name, the info text
// an info file's without NUL, and the whole within kTrashRecordMaxBytes.
std::optional<TrashRecord> parse_trash_record(std::string_view text);

}  // namespace brisklet::platform
