#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The record a move into the trash keeps in the program's data folder while it is under way, so
// that a later start finishes or undoes what a move cut short left behind. It names one trash
// folder by its path and identity, one entry of it, the info file's text as written, the item's
// own place and inode, and the stage the move reached: each stage is recorded before it is taken,
// so the record never tells less than what happened.
namespace brisklet::platform {

// A record is never larger: one longer is not read.
inline constexpr std::size_t kTrashRecordMaxBytes = 64 * 1024;

// The prefix of the name a move on a drive without RENAME_NOREPLACE renames the item's old name to
// in files/, once files/<entry> is known to be the item.
inline constexpr std::string_view kTrashAsidePrefix = ".brisklet-aside-";

// The stage a move is about to take (each includes the ones before it as done). A rename with
// RENAME_NOREPLACE takes the item into files/ in one step, which the info stage already covers:
// only a drive without it goes through the link and aside stages.
enum class TrashStage : std::uint8_t {
    info,   // the info file is made and written, then the item renamed into files/ where it can be
    link,   // the item is given a second name in files/ by a link
    aside,  // its old name is renamed to `aside` in files/, and that name then removed
    done,   // the item is in the trash under its entry alone
};

struct TrashRecord {
    std::string trash;           // the trash folder's path: absolute, no NUL
    std::uint64_t device = 0;    // the trash folder's identity when the record was written
    std::uint64_t inode = 0;
    std::string entry;           // the item's name in files/; info/<entry>.trashinfo is its info file
    std::string written;         // the info file's whole text
    TrashStage stage = TrashStage::info;
    std::string place;           // the item's own path, as its folder's real path and its name
    std::uint64_t item = 0;      // the item's inode
    std::string aside;           // at TrashStage::aside only: the name in files/, kTrashAsidePrefix first
    bool operator==(const TrashRecord&) const = default;
};

// Whether `name` can only be one entry of a folder: not empty, not "." or "..", at most 255
// bytes, without "/", NUL or any other control byte.
bool is_single_entry_name(std::string_view name);

// The record's text: "format=2" and one "key=value" line per field, values percent-encoded.
std::string format_trash_record(const TrashRecord& record);

// The record in `text`, or nothing unless it is exactly a record of this format: each field once
// and nothing else, every escape whole, the trash path absolute without NUL, the entry one name,
// the info text an info file's without NUL, the place an absolute path ending in one name, an
// aside name exactly at the aside stage, and the whole within kTrashRecordMaxBytes. Records of
// another format are nothing here.
std::optional<TrashRecord> parse_trash_record(std::string_view text);

}  // namespace brisklet::platform
