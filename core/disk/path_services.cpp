#include "core/disk/path_services.h"

#include <algorithm>
#include <cstdlib>

#include "core/places/user_dirs.h"
#include "core/text.h"
#include "platform/disk_places.h"
#include "platform/file_io.h"
#include "platform/path_text.h"

namespace brisklet::disk {
namespace {

bool starts_with_components(const std::vector<std::string_view>& path, const std::vector<std::string_view>& root) {
    return root.size() <= path.size() && std::equal(root.begin(), root.end(), path.begin());
}

std::optional<std::string> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || *value != '/') return std::nullopt;
    return std::string(value);
}

bool is_ntfs_type(std::string_view type) { return type == "ntfs" || type == "ntfs3"; }

}  // namespace

// ---- System files ----

SystemFileTagger::SystemFileTagger(std::vector<TagMount> mounts) : mounts_(std::move(mounts)) {}

SystemFileTagger SystemFileTagger::current() {
    const std::vector<platform::MountEntry> mounts = platform::current_mounts();
    std::vector<TagMount> out;
    out.reserve(mounts.size());
    for (const platform::MountEntry& m : mounts) {
        bool ntfs = is_ntfs_type(m.fs_type);
        // FUSE mounts do not name their file system; ask the boot sector.
        if (!ntfs && m.fs_type.starts_with("fuseblk")) ntfs = platform::is_local_ntfs_drive(m.mount_point);
        out.push_back({m.mount_point, ntfs});
    }
    return SystemFileTagger(std::move(out));
}

std::optional<std::string_view> SystemFileTagger::tag(std::string_view path) const {
    if (!is_valid_utf8(path) || !path.starts_with('/')) return std::nullopt;
    std::vector<std::string_view> parts = platform::path_components(path);
    if (parts.empty()) return std::nullopt;
    const std::string name = ascii_lower(parts.back());
    parts.pop_back();
    const TagMount* mount = nullptr;
    for (const TagMount& m : mounts_)
        // The last mount at a place is the visible one.
        if (platform::path_components(m.mount_point) == parts) mount = &m;
    if (!mount) return std::nullopt;
    if (name == "dumpstack.log.tmp" || name == "dumpstack.log") return "dump";
    if (name == "hiberfil.sys") return "hibernation";
    if (name == "pagefile.sys") return "page";
    if (name == "swapfile.sys" || name == "swapfile" || name == "swap.img") return "swap";
    if (mount->ntfs && name.starts_with('$')) return "ntfs";
    return std::nullopt;
}

std::optional<std::string_view> system_file_tag(std::string_view path) {
    return SystemFileTagger::current().tag(path);
}

// ---- Protected paths ----

UserFolders current_user_folders() {
    UserFolders f;
    f.home = absolute_env("HOME");
    const auto under_home = [&](const char* var, const char* rest) -> std::optional<std::string> {
        if (auto v = absolute_env(var)) return v;
        if (f.home) return platform::join_path(*f.home, rest);
        return std::nullopt;
    };
    f.config_home = under_home("XDG_CONFIG_HOME", ".config");
    f.data_home = under_home("XDG_DATA_HOME", ".local/share");
    f.cache_home = under_home("XDG_CACHE_HOME", ".cache");
    f.state_home = under_home("XDG_STATE_HOME", ".local/state");
    if (f.config_home) {
        if (const auto text = platform::read_file(platform::join_path(*f.config_home, "user-dirs.dirs")))
            for (places::UserDir& d : places::read_user_dirs(*text, f.home.value_or("")))
                f.user_dirs.push_back(std::move(d.path));
    }
    return f;
}

ProtectedRoots protected_roots(const UserFolders& folders) {
    ProtectedRoots r;
    r.system_roots = {"/bin", "/boot", "/dev", "/etc", "/opt", "/proc", "/sbin", "/snap", "/sys", "/usr",
                      "/var/lib", "/var/cache", "/var/log", "/var/spool", "/var/backups"};
    const auto add = [](std::vector<std::string>& list, const std::optional<std::string>& p) {
        if (p && p->starts_with('/')) list.push_back(*p);
    };
    add(r.user_roots, folders.home);
    add(r.user_roots, folders.config_home);
    add(r.user_roots, folders.data_home);
    add(r.user_roots, folders.cache_home);
    add(r.user_roots, folders.state_home);
    if (folders.home && folders.home->starts_with('/')) {
        r.profile_entries.push_back(*folders.home);
        for (const char* name : {"Desktop", "Documents", "Downloads", "Library", "Movies", "Music", "Pictures",
                                 "Public", "Videos", "AppData", ".local"})
            r.profile_entries.push_back(platform::join_path(*folders.home, name));
    }
    for (const std::string& d : folders.user_dirs) add(r.profile_entries, d);
    return r;
}

ProtectedRoots current_protected_roots() { return protected_roots(current_user_folders()); }

bool is_protected_path(std::string_view path, const ProtectedRoots& roots) {
    if (!path.starts_with('/')) return true;
    const std::vector<std::string_view> parts = platform::path_components(path);
    if (parts.empty()) return true;
    // "." and ".." would let a path name a folder the comparisons below do not see.
    for (std::string_view p : parts)
        if (p == "." || p == "..") return true;
    if (parts.front().starts_with("lib")) return true;  // /lib, /lib32, /lib64, /libx32
    for (const std::string& root : roots.system_roots)
        if (starts_with_components(parts, platform::path_components(root))) return true;
    for (const std::string& root : roots.user_roots)
        if (parts == platform::path_components(root)) return true;
    for (const std::string& entry : roots.profile_entries)
        if (parts == platform::path_components(entry)) return true;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (ascii_lower(parts[i]).ends_with(".app")) return true;
    return false;
}

bool is_protected_path(std::string_view path) { return is_protected_path(path, current_protected_roots()); }

}  // namespace brisklet::disk
