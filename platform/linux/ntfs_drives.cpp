#include "platform/ntfs_drives.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/byte_source.h"
#include "platform/file_io.h"

namespace brisklet::platform {

namespace {

std::vector<MountEntry> current_mounts() {
    return parse_mountinfo(read_file("/proc/self/mountinfo").value_or(""));
}

bool is_local_source(const std::string& source) {
    struct stat st {};
    if (source.empty() || source.front() != '/' || ::stat(source.c_str(), &st) != 0) return false;
    return S_ISBLK(st.st_mode) || S_ISREG(st.st_mode);
}

bool is_fuse_type(std::string_view type) {
    return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.") || type.starts_with("fuseblk.");
}

// A FUSE mount does not say which file system it serves; the boot sector does. When the
// device cannot be read here (no privilege), the raw reader decides later.
bool boot_sector_says_ntfs(const std::string& source) {
    OpenedSource opened = open_byte_source(source);
    if (!opened.source) return true;
    std::uint8_t oem[11] = {};
    const ReadResult got = opened.source->read_at(0, oem);
    return got.error == 0 && got.count == sizeof oem && std::memcmp(oem + 3, "NTFS    ", 8) == 0;
}

bool is_local_ntfs(const MountEntry& mount) {
    if (!is_local_source(mount.source)) return false;
    if (mount.fs_type == "ntfs" || mount.fs_type == "ntfs3") return true;
    return is_fuse_type(mount.fs_type) && boot_sector_says_ntfs(mount.source);
}

}  // namespace

std::optional<NtfsDrive> ntfs_drive_of(std::string_view path) {
    const std::optional<MountEntry> mount = mount_holding(current_mounts(), path);
    if (!mount || !is_local_ntfs(*mount)) return std::nullopt;
    return NtfsDrive{mount->mount_point, mount->source, mount->root, mount->device};
}

bool is_local_ntfs_drive(std::string_view mount_point) {
    const std::optional<MountEntry> mount = mount_holding(current_mounts(), mount_point);
    return mount && mount->mount_point == mount_point && is_local_ntfs(*mount);
}

std::vector<std::string> local_ntfs_drives() {
    const std::vector<MountEntry> mounts = current_mounts();
    std::vector<std::string> drives;
    for (const MountEntry& mount : mounts) {
        const std::optional<MountEntry> visible = mount_holding(mounts, mount.mount_point);
        if (visible && *visible == mount && is_local_ntfs(mount)) drives.push_back(mount.mount_point);
    }
    std::sort(drives.begin(), drives.end());
    drives.erase(std::unique(drives.begin(), drives.end()), drives.end());
    return drives;
}

}  // namespace brisklet::platform
