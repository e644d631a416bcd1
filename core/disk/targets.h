#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.h"
#include "platform/disk_places.h"

namespace brisklet::disk {

// Files below this size are summed into their folder's small-files bucket.
inline constexpr std::uint64_t kSmallFileLimit = 1'048'576;

// A place the disk module can measure.
struct ScanTarget {
    std::string id;    // "startup_disk", "home", "drive_<12 hex>", "cloud_<slug>", "folder_<12 hex>"
    std::string root;  // the folder to measure
    std::uint64_t small_file_limit = kSmallFileLimit;
    bool logical_sizes = false;  // count st_size instead of allocated blocks; set exactly when cloud
    std::string volume_root;     // whose file system's space is reported; always a copy of root
    std::optional<std::string> label;  // absent for "startup_disk" and "home"; a drive's volume name, else its mount point
    std::optional<std::string> place;  // a named drive's mount point as shown beside its name
    bool cloud = false;
    // A drive whose look did not answer when the list was made: listed, and marked not answering.
    bool not_answering = false;
    // Why fast mode never reads this drive, told from the mount table (a refusal's name, as
    // platform::refusal_name gives it); empty when that is for a look at the drive to say.
    std::string fast_off;

    bool operator==(const ScanTarget&) const = default;
};

struct VolumeSpace {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    std::uint64_t available_for_user = 0;

    bool operator==(const VolumeSpace&) const = default;
};

// One row of the target list: a place, or a saved folder (folder = true).
struct TargetEntry {
    ScanTarget target;
    bool folder = false;
};

// "folder_" + the low 48 bits of FNV-1a 64 over the path's text (ill-formed UTF-8 replaced),
// as 12 lower-case hex digits: "abc" gives "folder_a2190541574b".
std::string folder_target_id(std::string_view path);
// The 12 hex digits alone (drives use them after "drive_").
std::string path_hash12(std::string_view path);

// The target of a saved folder: label = last component, or the whole path when it has none.
ScanTarget folder_target(std::string_view path);

// Cloud folder name -> id slug: [-0-9a-z] kept (letters lowered), everything else "_";
// empty or only underscores gives "disk".
std::string cloud_slug(std::string_view name);

struct CloudCandidate {
    std::string name;
    std::string path;
};

// Existing folders among the candidates, each real folder once (first wins), ids made unique by
// appending "_".
std::vector<ScanTarget> find_cloud_roots(const std::vector<CloudCandidate>& candidates,
                                         const platform::PlaceSystem& system);

// The cloud candidates in order: $OneDriveConsumer, $OneDriveCommercial, $OneDrive, then
// home/iCloudDrive, home/Dropbox, home/Box.
std::vector<CloudCandidate> cloud_candidates(const platform::PlaceSystem& system);

// Local disk file systems other than "/", from the mount table: on a block device or image file,
// no pseudo, network, optical, squashfs or RAM-backed ones, no bind mounts of a subfolder, each
// device once; sorted by mount point. id "drive_" + path_hash12(mount point); label
// "<fs label> (<mount point>)" or the mount point, a mount point below home written "~/...";
// a label equal to "Google Drive" (ASCII case ignored, trimmed) makes a cloud target. A drive
// whose source could not be looked at in time is kept, marked not_answering; one whose look had
// no place in time is kept unmarked. A FUSE mount that may
// hold a disk image from a relative source name is listed with fast_off "relative_mount"; one
// from a host ("host:path") is not listed.
std::vector<ScanTarget> drive_targets(const platform::PlaceSystem& system);

// The place list: startup disk "/" first, the other drives, home ($HOME), the cloud folders.
// A cloud folder that is a drive's mount point (by its real path, or by its path while it does not
// answer) is listed once, as that drive under the cloud folder's name. Built afresh on every call; never fails (what cannot be found is
// left out).
std::vector<ScanTarget> special_roots(const platform::PlaceSystem& system);
std::vector<ScanTarget> special_roots();

// special_roots() as entries, then each saved folder (newest first) that is an existing folder
// now, as folder_target with folder = true. The cloud folders and the saved folders are looked up
// together (PlaceSystem::look_up). The caller holds the saved-folders lock.
std::vector<TargetEntry> target_entries(const std::vector<std::string>& saved_folders,
                                        const platform::PlaceSystem& system);
std::vector<TargetEntry> target_entries(const std::vector<std::string>& saved_folders);

// Space of the file system holding `path` as the caller sees it (platform::volume_bytes): total
// leaves out the blocks reserved for root, both available figures are the blocks the caller may
// still use, so total - available is what df calls used. Nothing when the query fails or the file
// system does not answer within the probe deadline (platform::kProbeDeadline).
std::optional<VolumeSpace> disk_free_space(std::string_view path);

// The space of one volume as its probe found it: answered (nothing in `space` when the query
// failed), or not answering within the deadline.
struct VolumeAnswer {
    bool answered = true;
    std::optional<VolumeSpace> space;

    bool operator==(const VolumeAnswer&) const = default;
};
// disk_free_space of each path, asked together: the whole list waits at most one deadline.
std::vector<VolumeAnswer> volume_answers(const std::vector<std::string>& paths);

// True when the target may use the fast scan: sizes not logical, root valid UTF-8, an absolute
// path without "." or ".." (split_drive_path), lying on a local NTFS volume (ntfs_drive_of).
bool fast_scan_applies(const ScanTarget& target);
bool fast_scan_applies(const ScanTarget& target, const std::function<bool(std::string_view)>& on_local_ntfs);

// The answer of the `targets` method: [{id, label|null, root, volume|null, cloud, folder,
// granted: true, fast, answering}], volume = {total, available, available_for_user} (null for
// cloud rows, failed queries and volumes not answering); answering is false only for a volume
// whose space query did not answer in time or a drive marked not_answering, and such a row's
// fast is false. A target with fast_off gives it on its row ("fast_off"), with fast false.
Json target_rows(const std::vector<TargetEntry>& entries);
Json target_rows(const std::vector<TargetEntry>& entries,
                 const std::function<std::vector<VolumeAnswer>(const std::vector<std::string>&)>& volumes,
                 const std::function<bool(const ScanTarget&)>& fast);

}  // namespace brisklet::disk
