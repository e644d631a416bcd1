#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/node_identity.h"
#include "platform/ntfs_drives.h"

namespace brisklet::platform {

// The folder and real-path answers about one path.
struct PathLookup {
    bool directory = false;                // is_directory
    std::optional<std::string> canonical;  // canonical, asked only of a folder
    std::optional<NodeIdentity> identity;  // of a folder, when the system tells it
};

// What the place list reads from the system; tests give a fake.
class PlaceSystem {
public:
    virtual ~PlaceSystem() = default;
    // An environment variable (unset gives nothing).
    virtual std::optional<std::string> env(std::string_view name) const = 0;
    // The user's home folder: $HOME, else the password database; nothing when unknown.
    virtual std::optional<std::string> home() const = 0;
    // The text of /proc/self/mountinfo.
    virtual std::string mountinfo() const = 0;
    // True when `source` names a block device or a regular file (an image).
    virtual bool is_local_source(std::string_view source) const = 0;
    // As is_local_source, with not_known when the look did not answer in time.
    virtual Look local_source_look(std::string_view source) const {
        return is_local_source(source) ? Look::yes : Look::no;
    }
    // The file-system label of a device (from /dev/disk/by-label), unescaped.
    virtual std::optional<std::string> device_label(std::string_view source) const = 0;
    // An existing folder, links followed.
    virtual bool is_directory(std::string_view path) const = 0;
    // The path with links resolved (realpath), or nothing.
    virtual std::optional<std::string> canonical(std::string_view path) const = 0;
    // The answers about each path, in order. A system whose questions may block asks them all
    // together; this one asks them one after another.
    virtual std::vector<PathLookup> look_up(const std::vector<std::string>& paths) const {
        std::vector<PathLookup> out;
        out.reserve(paths.size());
        for (const std::string& path : paths) {
            PathLookup found;
            found.directory = is_directory(path);
            if (found.directory) found.canonical = canonical(path);
            out.push_back(std::move(found));
        }
        return out;
    }
};

// The running system's answers.
const PlaceSystem& system_places();

// The current mount table.
std::vector<MountEntry> current_mounts();

// Space of the file system holding `path` as the caller sees it: blocks reserved for root are in
// neither figure, so total - free_for_user is the used space df reports. Nothing when statvfs
// fails.
struct VolumeBytes {
    std::uint64_t total = 0;          // (f_blocks - (f_bfree - f_bavail)) * f_frsize
    std::uint64_t free_for_user = 0;  // f_bavail * f_frsize
};
std::optional<VolumeBytes> volume_bytes(std::string_view path);

// Decodes the \xNN escapes udev writes into /dev/disk/by-label names.
std::string unescape_udev_label(std::string_view name);

// True for "/" and for the mount point of a local disk file system (a block device or an
// image file), the stand-ins of a fixed drive's root.
bool is_fixed_drive_root(std::string_view path);

}  // namespace brisklet::platform
