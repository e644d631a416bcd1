#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ntfs/mft_listing.h"
#include "core/ntfs/mft_reader.h"
#include "core/result.h"
#include "core/scan/raw_folder.h"
#include "core/scan/scan_progress.h"
#include "platform/byte_source.h"
#include "platform/ntfs_drives.h"

namespace brisklet::ntfs {

// The components of an absolute path, empty pieces dropped (so doubled and trailing slashes
// are harmless); nothing when the path is relative or has a "." or ".." component.
std::optional<std::vector<std::string>> split_drive_path(std::string_view path);

// True when a component can name something on an NTFS volume: none of \ : * ? " < > |.
bool is_ntfs_name_component(std::string_view component);

// Children of every record in name-entry order: children[offsets[r] .. offsets[r + 1]] are
// indices into the listing's names whose parent is r.
struct ChildIndex {
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> children;
};

ChildIndex build_child_index(const MftListing& listing);

// Walks names from the root record against in-use directories, each component matched as
// spelled, else case-insensitively (full Unicode upper case; the first such name); "folder not
// found" when one is missing. With `names`, the names matched, as the volume spells them.
Result<std::uint32_t> resolve_folder(const MftListing& listing, const ChildIndex& index,
                                     std::span<const std::string> components,
                                     std::vector<std::string>* names = nullptr);

// Builds the RawFolder tree below `record` depth-first with an explicit stack. A file met
// again under another name counts once, at its first name; `extra_hard_links` counts the
// others. Each folder's `links` tells its names of files with more than one.
// Once `cancel` is set, folders not yet entered come back empty.
scan::RawFolder build_folder_tree(const MftListing& listing, const ChildIndex& index, std::uint32_t record,
                            std::string name, std::uint64_t small_file_limit, scan::ScanProgress& progress,
                            const std::atomic<bool>& cancel, std::uint64_t& extra_hard_links);

// Scans one folder of an opened volume from its master file table. `name` becomes the top
// folder's name; `components` lead from the volume's root to the folder. The readers are
// closed once the table is read. `start` is when the scan began. With `names`, the names
// matched for `components` (resolve_folder).
Result<scan::RawFolder> scan_opened_volume(std::vector<std::unique_ptr<platform::ByteSource>> readers,
                                     std::string_view name, std::span<const std::string> components,
                                     std::uint64_t small_file_limit, scan::ScanProgress& progress,
                                     const std::atomic<bool>& cancel, scan::StepTimes::Instant start,
                                     MftReadOptions options = {}, std::vector<std::string>* names = nullptr);

// Whether what a held volume holds may be read for whoever asked; false leaves the scan's top
// folder denied and empty.
using VolumeGate = std::function<bool(const platform::HeldVolume& volume)>;

// The folder tree of `path` on a mounted local NTFS volume, read from the volume's master
// file table: "not a local folder", "not a local NTFS disk", the system's text when the
// volume cannot be opened, the reader's "NTFS: ..." texts, or "folder not found". The volume is
// the one the mount reads, by identity (open_drive_volume); a drive fast mode does not read
// says why (refusal_of). With `spelled`, the path as the
// volume spells it: the mount point, then the names matched below it.
Result<scan::RawFolder> scan_folder_from_mft(std::string_view path, std::uint64_t small_file_limit,
                                       scan::ScanProgress& progress, const std::atomic<bool>& cancel,
                                       const VolumeGate& gate = {}, std::string* spelled = nullptr);

}  // namespace brisklet::ntfs
