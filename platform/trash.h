#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sys_error.h"

// Errors here read whole through describe(): "cannot open /mnt/x: Permission denied". A refusal
// of our own (a relative path, no free name) has code 0 and only its text.
namespace brisklet::platform {

// The path with its parent folder resolved (realpath) and its own name kept, so a link stays
// itself; fails for a relative path, a path ending in "." or "..", or a parent that cannot be
// resolved.
SysResult<std::string> resolve_parent(std::string_view path);

class BoundedWorkers;

// Moves the item at `resolved` (as resolve_parent gives it) into a freedesktop trash folder of its
// own file system: $XDG_DATA_HOME/Trash when that lies on it, else <mount>/.Trash/<uid> (the
// shared folder sticky and not a link) or <mount>/.Trash-<uid> (ours, 0700, not a link). Every
// folder on the way is opened with O_NOFOLLOW, the info file is created first with O_EXCL and the
// item moved into files/ without replacing anything: renamed with RENAME_NOREPLACE, or where the
// file system has none, linked there and unlinked from its place once the new name is known to be
// the item (a folder is then refused). The info file is removed again when the move fails, and a
// <mount>/.Trash-<uid> this move made is removed again while it is empty. Never copies and never
// deletes the item.
SysStatus move_to_trash(std::string_view resolved);

// The folder, in the program's data folder, of the records of moves into the trash under way.
inline constexpr std::string_view kTrashRecordsFolder = "trash-pending";

// The home trash folder: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash; nothing without a home.
std::optional<std::string> home_trash_path();

// Finishes or undoes the moves of runs that have ended, as their records tell the stage each
// reached (see platform/trash_record.h): the trash's second name of an item that still has its
// own goes, and so do its aside name and its empty, partial or whole info file while its entry is
// not in the trash; then the record goes. A record whose trash folder cannot be reached (its
// drive is away) is kept for a later sweep; a record of another format, or naming a folder that is
// not this user's trash, is left alone. Only a data folder and a records folder of this user's
// are read; records of a copy of the program that still runs are left alone. May wait on any
// drive a record names: sweep_interrupted_trash_entries does the same work on workers.
void remove_interrupted_trash_entries();

// As remove_interrupted_trash_entries, on `workers` and never waited for: the records are read
// under one key, each trash they name swept under a key of its drive.
void sweep_interrupted_trash_entries(const std::shared_ptr<BoundedWorkers>& workers);

// As sweep_interrupted_trash_entries, when an earlier sweep may have left records: a look at the
// drives again, so that the records of a drive that was away are acted on once it is back.
void sweep_kept_trash_entries(const std::shared_ptr<BoundedWorkers>& workers);

// An item as a scan recorded it: reached from the scanned folder by its names.
struct ScannedItem {
    std::string root;                // the scanned folder
    std::uint64_t root_inode = 0;    // 0: not known
    std::vector<std::string> names;  // below the root, the item's own last; never empty
    bool folder = false;
    std::uint64_t device = 0;        // of the root and everything below; 0: the inodes are not known
    std::uint64_t inode = 0;         // 0: not known
    // As the scan measured it: allocated bytes, or the length with logical_sizes; a folder's with
    // everything below it on its file system, each hard-linked file once.
    std::uint64_t size = 0;
    bool logical_sizes = false;
    std::uint64_t modified = 0;      // a file's last write, Unix seconds
};

// Another copy of a duplicate's bytes, as the duplicate search compared it: reached from the scanned
// folder by its names, and what it was then (device 0: not known, the names alone count).
struct KeptCopy {
    KeptCopy(std::vector<std::string> below_root = {}) : names(std::move(below_root)) {}
    std::vector<std::string> names;  // below the root, the copy's own last
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;  // its length
};
using KeptCopies = std::vector<KeptCopy>;

// What moving a scanned item came to.
struct TrashOutcome {
    enum class Kind : std::uint8_t {
        moved,
        changed,       // the item is no longer what the scan recorded; nothing moved
        kept_missing,  // the kept copy is gone or no longer a regular file
        kept_linked,   // the kept copy is a link to the item, or the item itself (same inode)
        kept_differs,  // the kept copy's bytes are not the item's
        kept_changed,  // the kept copy was written to, or is another file, since its bytes were compared
        kept_in_trash, // the kept copy is inside a trash folder
        failed,        // a system call failed; nothing moved
        stopped,       // its watch no longer wanted it (cancelled or given up); nothing moved
        no_safe_move,  // the drive cannot move it without the risk of replacing another item
        // Another item took its place between the check and the move and reached the trash, as
        // `name` in the trash folder `trash`; it could not be put back (its place is taken again).
        foreign_in_trash,
    };
    Kind kind = Kind::failed;
    // moved: allocated bytes whose last name left with the move (0 when another hard link keeps
    // the data; blocks another file shares, a reflinked copy or a snapshot, are not counted), and
    // whether another hard link outside of what moved keeps some of it, and whether some of its
    // blocks are shared with another file.
    std::uint64_t freed = 0;
    bool other_links = false;
    bool shared_storage = false;
    std::string name;    // moved, foreign_in_trash: the name it has in the trash
    std::string trash;   // foreign_in_trash: the trash folder
    std::string kept;    // kept_*: the kept copy's path
    SysError error;      // changed: what changed (its text); failed: the call
};

// How whoever waits for a scanned item's move follows it and stops it. Each part may be empty.
struct TrashWatch {
    // Told after each step of the checks and of the move (each few thousand entries of a folder
    // measured, the trash folder made, the info file written and synced, the link and the
    // rename): the bytes of the item read so far in the compare with a
    // kept copy, of `total` (0 and 0 outside a compare). Its calls are what progress means: a
    // drive that stops answering stops them.
    std::function<void(std::uint64_t compared, std::uint64_t total)> progressed;
    // False once the move is no longer wanted: the compare stops and nothing moves.
    std::function<bool()> wanted;
    // Asked right before each rename (again when a name in the trash is taken): true binds the move
    // to go on, false leaves everything as it was (Kind::stopped). Whoever waits takes the same
    // decision under the same lock, so a move given up never renames afterwards.
    std::function<bool()> decide;
};

// Moves a scanned item into the trash of its file system (as move_to_trash) after checking that it
// is still what the scan recorded (without the scan's device, its kind and a file's last write
// only: a scan read from a volume's own tables or through the fast-mode helper records no
// identities). The
// scanned folder is opened without following a link at it and
// checked by its inode; below it every folder is opened with O_NOFOLLOW, one name at a time, and
// the item is moved by its folder's descriptor, then checked again in the trash (put back without
// replacing anything when it is not the item). The info file's Path= is the scan's path of the
// item, whatever names its folders have now. A file must keep its device, inode, kind and last write, and its
// size where the scan measured lengths (allocated blocks grow at writeback with nothing changed, so
// they are compared only where no last write was recorded); a folder its
// device, inode, kind and its size measured again the scan's way. With `kept` (other copies of the
// same bytes), one of them must still be a separate regular file outside any trash folder, with the
// same bytes and the identity and length the duplicate search recorded, and none of its identity,
// length, last write or change time moved while the bytes were compared; right before the rename the item and that copy are looked
// at again and must still be what they were. Else nothing moves.
// With `watch`, the checks report their progress to it and stop when it no longer wants the
// move, and the rename waits for its decision.
TrashOutcome trash_scanned_item(const ScannedItem& item, const KeptCopies& kept);
TrashOutcome trash_scanned_item_watched(const ScannedItem& item, const KeptCopies& kept, const TrashWatch* watch);

}  // namespace brisklet::platform
