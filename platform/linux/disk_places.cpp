/*
 * Implements PlaceSystem over the running system: the environment, the password database,
 * /proc/self/mountinfo, udev's label links, stat and realpath. Volume and drive-root queries are
 * built on top of it. system_places hands out one shared instance, and current_mounts and
 * is_fixed_drive_root reread mountinfo on every call.
 */
#include "platform/disk_places.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/file_io.h"
#include "platform/ntfs_drives.h"

namespace brisklet::platform {
namespace {

std::optional<std::string> real_path(const std::string& path) {
    // With a null buffer realpath allocates the result, which the unique_ptr releases with free; a
    // missing path or a symlink loop gives nullopt.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

class SystemPlaces final : public PlaceSystem {
public:
    std::optional<std::string> env(std::string_view name) const override {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    }

    std::optional<std::string> home() const override {
        if (const char* h = std::getenv("HOME"); h && *h == '/') return std::string(h);
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
        passwd pw{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
            found->pw_dir[0] == '/')
            return std::string(found->pw_dir);
        return std::nullopt;
    }

    std::string mountinfo() const override {
        // An unreadable mountinfo is treated as empty text.
        return read_file("/proc/self/mountinfo").value_or("");
    }

    bool is_local_source(std::string_view source) const override { return platform::is_local_source(source); }
    Look local_source_look(std::string_view source) const override { return platform::local_source_look(source); }

    // The label udev gives the block device a mount of `source` reads, found by the mount's
    // device number: the source itself is never followed.
    std::optional<std::string> device_label(std::string_view source) const override {
        std::optional<dev_t> number;
        for (const MountEntry& mount : parse_mountinfo(mountinfo())) {
            if (mount.source != source) continue;
            unsigned major_number = 0, minor_number = 0;
            // The device field reads "major:minor", such as "8:1". Major 0 belongs to filesystems
            // with no block device of their own, so such an entry is passed over and a later entry
            // with the same source may still match.
            if (std::sscanf(mount.device.c_str(), "%u:%u", &major_number, &minor_number) == 2 && major_number != 0) {
                number = makedev(major_number, minor_number);
                break;
            }
        }
        if (!number) return std::nullopt;
        const std::string folder = "/dev/disk/by-label";
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return std::nullopt;
        std::optional<std::string> label;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            // udev's own links, into /dev.
            if (::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == *number) {
                // Link names carry udev escapes, such as \x20 for a space, which are undone here.
                label = unescape_udev_label(name);
                break;
            }
        }
        ::closedir(dir);
        return label;
    }

    bool is_directory(std::string_view path) const override {
        struct stat st {};
        return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    std::optional<std::string> canonical(std::string_view path) const override {
        return real_path(std::string(path));
    }
};

}  // namespace

const PlaceSystem& system_places() {
    // Built once on first use; C++ makes that first construction thread-safe.
    static const SystemPlaces places;
    return places;
}

std::vector<MountEntry> current_mounts() { return parse_mountinfo(system_places().mountinfo()); }

std::optional<VolumeBytes> volume_bytes(std::string_view path) {
    struct statvfs vfs {};
    if (::statvfs(std::string(path).c_str(), &vfs) != 0) return std::nullopt;
    // Blocks reserved for root are neither the caller's to use nor in use: the caller's total
    // leaves them out, so total - free is what df calls used.
    const std::uint64_t blocks = vfs.f_blocks;
    const std::uint64_t free = vfs.f_bfree;
    // Clamped so that reserved below can never underflow.
    const std::uint64_t available = std::min<std::uint64_t>(vfs.f_bavail, free);
    const std::uint64_t reserved = free - available;
    // For example, 1000 blocks with 300 free and 250 available give 50 reserved, 950 caller blocks
    // and 250 free blocks; at 4096 bytes per block that is a total of 3891200 bytes and 1024000
    // free.
    const std::uint64_t caller_blocks = blocks > reserved ? blocks - reserved : 0;
    return VolumeBytes{caller_blocks * vfs.f_frsize, std::min(available, caller_blocks) * vfs.f_frsize};
}

bool is_fixed_drive_root(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return true;
    const std::vector<MountEntry> mounts = current_mounts();
    const auto mount = mount_holding(mounts, path);
    // The path must be the mount point itself, and the mount must show the filesystem's root
    // rather than a bind mount of a subfolder; only then does the source decide.
    if (!mount || mount->mount_point != path || mount->root != "/") return false;
    return system_places().is_local_source(mount->source);
}

}  // namespace brisklet::platform
