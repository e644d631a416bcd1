#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sys_error.h"

namespace brisklet::platform {

// What a folder listing says of one entry, read without following links or automounts.
struct WalkEntry {
    enum class Type : std::uint8_t { folder, file, link, other };
    std::string name;  // the bytes as stored
    Type type = Type::other;
    bool mount_root = false;       // the root of a mount (another, or the same file system again)
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 1;       // hard links to the inode
    std::uint64_t size = 0;        // logical bytes
    std::uint64_t allocated = 0;   // bytes of the blocks it takes on disk
    std::int64_t modified = 0;     // last write, Unix seconds
};

// A folder held open for listing; children are opened relative to it, so no path length limit
// applies and a link swapped in is never followed.
class OpenFolder {
public:
    OpenFolder() = default;
    ~OpenFolder();
    OpenFolder(OpenFolder&& other) noexcept : handle_(other.handle_), listed_(other.listed_) { other.handle_ = -1; }
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    bool is_open() const { return handle_ >= 0; }

    // Opens a folder by path without following a link at its last component.
    static SysResult<OpenFolder> open_path(const std::filesystem::path& path);
    // Opens the child folder `name` of this one; with `same_mount`, fails (EXDEV) rather than
    // cross into a file system mounted there (where openat2 is missing: into another device).
    SysResult<OpenFolder> open_child(std::string_view name, bool same_mount = false) const;
    // The folder's own metadata.
    SysResult<WalkEntry> stat_self() const;
    // Appends every entry but "." and "..", in listing order; entries that cannot be read are skipped.
    // `answered`, when given, is counted up each time the file system answers a call.
    SysStatus list(std::vector<WalkEntry>& out, std::atomic<std::uint64_t>* answered = nullptr) const;
    // Removes the entry `name` (a file) of this folder in one call.
    SysStatus remove_file(std::string_view name) const;

private:
    explicit OpenFolder(int handle) : handle_(handle) {}
    int handle_ = -1;
    mutable bool listed_ = false;  // a second listing starts again from the top
};

// Metadata of a path itself (a link is not followed).
SysResult<WalkEntry> stat_path(const std::filesystem::path& path);

// The mount a folder is seen through, held by a descriptor of that folder (one that reads
// nothing), so that the mount's number in the mount table is given to no other mount while it is
// held. A drive unmounted meanwhile, lazily too (what was opened before still reads it), is no
// longer attached.
class HeldMount {
public:
    // The mount of the folder at `path`, a link at it not followed.
    static SysResult<HeldMount> hold(const std::filesystem::path& path);

    HeldMount(HeldMount&& other) noexcept
        : handle_(other.handle_), mount_id_(other.mount_id_), device_(other.device_) {
        other.handle_ = -1;
    }
    HeldMount& operator=(HeldMount&& other) noexcept;
    HeldMount(const HeldMount&) = delete;
    HeldMount& operator=(const HeldMount&) = delete;
    ~HeldMount();

    std::uint64_t mount_id() const { return mount_id_; }
    std::uint64_t device() const { return device_; }
    // The held folder's own metadata, read through the descriptor: of the very folder whose mount
    // is held, whatever is mounted or unmounted at its path since.
    SysResult<WalkEntry> stat_self() const;
    // Whether the mount is in this process's mount table now; nothing when the table cannot be read.
    std::optional<bool> attached() const;

private:
    HeldMount(int handle, std::uint64_t mount_id, std::uint64_t device)
        : handle_(handle), mount_id_(mount_id), device_(device) {}
    int handle_ = -1;
    std::uint64_t mount_id_ = 0;
    std::uint64_t device_ = 0;
};

// Whether a mount of this number is in the text of /proc/self/mountinfo.
bool mountinfo_lists(std::string_view mountinfo, std::uint64_t mount_id);

// The soft limit on open descriptors of this process.
std::uint64_t open_file_limit();

}  // namespace brisklet::platform
