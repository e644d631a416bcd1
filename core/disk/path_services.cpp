/*
 * Decides which paths the program must leave alone, and tags special files lying in mount roots.
 * SystemFileTagger is built from mount entries that are marked NTFS or not, and tag() matches a
 * file's name against the mount that holds it. For protection, current_user_folders reads the
 * environment, protected_roots turns that into lists of folders, and current_protected_roots adds
 * real paths and the mount table. is_protected_path compares a path's components with those lists
 * at every place the mount table shows it. protected_identities probes the same folders once, so
 * is_protected_by_identity can catch other spellings by node identity, and is_in_trash checks the
 * trash folders.
 */
#include "core/disk/path_services.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "core/places/user_dirs.h"
#include "core/text.h"
#include "platform/disk_places.h"
#include "platform/file_io.h"
#include "platform/identity.h"
#include "platform/path_probe.h"
#include "platform/path_text.h"
#include "platform/trash_folders.h"

namespace brisklet::disk {
namespace {

// Matches whole components only, so the root "/usr" matches "/usr/share" but not "/usrx". An empty
// root matches every path.
bool starts_with_components(const std::vector<std::string_view>& path, const std::vector<std::string_view>& root) {
    return root.size() <= path.size() && std::equal(root.begin(), root.end(), path.begin());
}

// Only a set variable whose value begins with '/' counts. Unset, empty or relative values give
// nothing, so later joins never build a relative folder.
std::optional<std::string> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || *value != '/') return std::nullopt;
    return std::string(value);
}

bool is_ntfs_type(std::string_view type) { return type == "ntfs" || type == "ntfs3"; }

// Compares component lists, so spellings that differ only in doubled or trailing slashes count as
// equal.
bool same_components(std::string_view a, std::string_view b) {
    return platform::path_components(a) == platform::path_components(b);
}

// The folder holding `path`; nothing for "/" and the folders directly in it.
std::optional<std::string> parent_folder(std::string_view path) {
    // Example: "/home/u" has two components and gives "/home"; "/home" has one and gives nothing,
    // which keeps "/" out of the fixed folders.
    std::vector<std::string_view> parts = platform::path_components(path);
    if (parts.size() < 2) return std::nullopt;
    parts.pop_back();
    std::string out;
    for (std::string_view p : parts) out += "/" + std::string(p);
    return out;
}

// Each absolute mount point except "/" (whose component list is empty) becomes a fixed folder.
// Relative entries are skipped entirely. With a uid, each trash folder that
// platform::mount_trash_folders names for the mount is listed both as a trash folder and as a
// fixed folder.
void add_mount_folders(ProtectedRoots& r, const std::vector<std::string>& mount_points,
                       const std::optional<std::string>& uid) {
    for (const std::string& mount : mount_points) {
        if (!mount.starts_with('/')) continue;
        if (!platform::path_components(mount).empty()) r.fixed_folders.push_back(mount);
        if (!uid) continue;
        for (const std::string& trash : platform::mount_trash_folders(mount, *uid)) {
            r.trash_folders.push_back(trash);
            r.fixed_folders.push_back(trash);
        }
    }
}

// Adds the real path of each entry that is reached through a link.
void add_real_paths(std::vector<std::string>& list, const platform::PlaceSystem& system) {
    // The count is taken before the loop, so real paths appended here are not visited and resolved
    // again.
    const std::size_t count = list.size();
    for (std::size_t i = 0; i < count; ++i) {
        auto real = system.canonical(list[i]);
        // Nothing is added when the real path equals the entry by components, or when the answer
        // is relative.
        if (real && real->starts_with('/') && !same_components(*real, list[i])) list.push_back(std::move(*real));
    }
}

}  // namespace

// ---- System files ----

SystemFileTagger::SystemFileTagger(std::vector<TagMount> mounts) : mounts_(std::move(mounts)) {}

SystemFileTagger SystemFileTagger::current() {
    // Reads the mount table now, and asks local_ntfs_drive_look about each FUSE mount point.
    return of(platform::current_mounts(), [](std::string_view mount_point) { return platform::local_ntfs_drive_look(mount_point); });
}

SystemFileTagger SystemFileTagger::of(const std::vector<platform::MountEntry>& mounts,
                                      const std::function<platform::Look(std::string_view mount_point)>& fuse_look) {
    std::vector<TagMount> out;
    out.reserve(mounts.size());
    for (const platform::MountEntry& m : mounts) {
        bool ntfs = is_ntfs_type(m.fs_type);
        // FUSE mounts do not name their file system; ask the boot sector. A look that did not
        // answer now says nothing of what the drive is: its "$" files stay protected.
        if (!ntfs && m.fs_type.starts_with("fuse")) ntfs = fuse_look(m.mount_point) != platform::Look::no;
        out.push_back({m.mount_point, ntfs});
    }
    return SystemFileTagger(std::move(out));
}

std::optional<std::string_view> SystemFileTagger::tag(std::string_view path) const {
    // Non-UTF-8 paths, relative paths and "/" itself (which has no components) get no tag.
    if (!is_valid_utf8(path) || !path.starts_with('/')) return std::nullopt;
    std::vector<std::string_view> parts = platform::path_components(path);
    if (parts.empty()) return std::nullopt;
    // The name is lowered once, so each comparison below ignores ASCII case; for example,
    // "PageFile.SYS" tags as "page".
    const std::string name = ascii_lower(parts.back());
    parts.pop_back();
    // The last mount at a place is the visible one.
    const auto mount_at = [&](std::span<const std::string_view> place) {
        const TagMount* found = nullptr;
        for (const TagMount& m : mounts_)
            if (std::ranges::equal(platform::path_components(m.mount_point), place)) found = &m;
        return found;
    };
    // Everything inside an NTFS root's "$Extend" is the file system's own ($ObjId, $UsnJrnl, ...).
    for (std::size_t at = 0; at < parts.size(); ++at) {
        // Example: with an NTFS mount at "/mnt/w", the path "/mnt/w/$Extend/$ObjId" leaves
        // ["mnt","w","$Extend"]. "$Extend" is at index 2, the prefix ["mnt","w"] names the mount,
        // and the tag is "ntfs" however deep the file lies. "$Extend" counts only when its parent
        // folder is an NTFS mount point.
        if (ascii_lower(parts[at]) != "$extend") continue;
        const TagMount* volume = mount_at(std::span(parts).first(at));
        if (volume && volume->ntfs) return "ntfs";
    }
    const TagMount* mount = mount_at(parts);
    // From here on, only a file directly in a mount's root folder is tagged. A mount at "/"
    // matches a file such as "/swap.img" through an empty component list.
    if (!mount) return std::nullopt;
    if (name == "dumpstack.log.tmp" || name == "dumpstack.log") return "dump";
    if (name == "hiberfil.sys") return "hibernation";
    if (name == "pagefile.sys") return "page";
    if (name == "swapfile.sys" || name == "swapfile" || name == "swap.img") return "swap";
    // "$" names count as metadata only on mounts judged NTFS, which includes FUSE mounts whose
    // look was not a plain no.
    if (mount->ntfs && name.starts_with('$')) return "ntfs";
    return std::nullopt;
}

std::optional<std::string_view> system_file_tag(std::string_view path) {
    // Builds a new tagger on every call, so the mount table is read again for each path.
    return SystemFileTagger::current().tag(path);
}

// ---- Protected paths ----

UserFolders current_user_folders() {
    // mount_points and uid are left empty here; current_protected_roots adds the mount folders
    // from the mount table itself.
    UserFolders f;
    f.home = absolute_env("HOME");
    // An absolute XDG variable wins. Otherwise the folder is joined under home, and it stays unset
    // when home is unset. Example: with HOME=/home/u and XDG_CACHE_HOME unset, cache_home is
    // "/home/u/.cache".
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
        // The file is read only when config_home is known, and a file that cannot be read adds no
        // user dirs. An unset home reaches read_user_dirs as an empty string.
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
    // Missing or relative folders are dropped silently, so every entry added through this lambda
    // is absolute.
    const auto add = [](std::vector<std::string>& list, const std::optional<std::string>& p) {
        if (p && p->starts_with('/')) list.push_back(*p);
    };
    add(r.user_roots, folders.home);
    add(r.user_roots, folders.config_home);
    add(r.user_roots, folders.data_home);
    add(r.user_roots, folders.cache_home);
    add(r.user_roots, folders.state_home);
    if (folders.home && folders.home->starts_with('/')) {
        // Home appears both as a user root and as a profile entry. The names below are joined
        // under it whether or not those folders exist.
        r.profile_entries.push_back(*folders.home);
        for (const char* name : {"Desktop", "Documents", "Downloads", "Library", "Movies", "Music", "Pictures",
                                 "Public", "Videos", "AppData", ".local"})
            r.profile_entries.push_back(platform::join_path(*folders.home, name));
    }
    for (const std::string& d : folders.user_dirs) add(r.profile_entries, d);
    // parent_folder gives nothing for a home directly under "/", so "/" never becomes a fixed
    // folder here.
    if (folders.home && folders.home->starts_with('/')) add(r.fixed_folders, parent_folder(*folders.home));
    if (folders.data_home && folders.data_home->starts_with('/')) {
        // The home trash folder is listed twice: as a trash folder, so what lies inside counts as
        // trashed, and as a fixed folder, so the folder itself is protected.
        r.trash_folders.push_back(platform::home_trash_folder(*folders.data_home));
        r.fixed_folders.push_back(r.trash_folders.back());
    }
    // For folders from current_user_folders this adds nothing, because mount_points is empty and
    // uid is unset. It matters only for callers that fill those fields.
    add_mount_folders(r, folders.mount_points, folders.uid);
    return r;
}

ProtectedRoots current_protected_roots(const platform::PlaceSystem& system) {
    ProtectedRoots r = protected_roots(current_user_folders());
    // Real paths are added before the mount folders, so mount points and their trash folders are
    // kept as the kernel spells them.
    for (auto* list : {&r.user_roots, &r.profile_entries, &r.fixed_folders, &r.trash_folders})
        add_real_paths(*list, system);
    // Mount points come real from the kernel; their folders are not probed, so a stopped file
    // system costs nothing here.
    r.mounts = platform::parse_mountinfo(system.mountinfo());
    std::vector<std::string> mount_points;
    for (const platform::MountEntry& m : r.mounts) mount_points.push_back(m.mount_point);
    // The uid comes from platform::current_user_sid. Without one, mount points are still fixed
    // folders but no mount trash folders are added.
    add_mount_folders(r, mount_points, platform::current_user_sid());
    return r;
}

ProtectedRoots current_protected_roots() { return current_protected_roots(platform::bounded_places()); }

namespace {

// Uses component comparisons only and never touches the file system. Any path that is not absolute
// counts as protected.
bool protected_as_spelled(std::string_view path, const ProtectedRoots& roots) {
    if (!path.starts_with('/')) return true;
    const std::vector<std::string_view> parts = platform::path_components(path);
    // "/" itself and everything directly in it.
    if (parts.size() < 2) return true;
    // "." and ".." would let a path name a folder the comparisons below do not see.
    for (std::string_view p : parts)
        if (p == "." || p == "..") return true;
    // The test is a prefix of the first component, so any top-level name starting "lib" matches
    // with everything inside, such as "/libexec/x".
    if (parts.front().starts_with("lib")) return true;  // /lib, /lib32, /lib64, /libx32
    for (const std::string& root : roots.system_roots)
        if (starts_with_components(parts, platform::path_components(root))) return true;
    for (const std::string& root : roots.user_roots)
        if (parts == platform::path_components(root)) return true;
    for (const std::string& entry : roots.profile_entries)
        if (parts == platform::path_components(entry)) return true;
    for (const std::string& folder : roots.fixed_folders)
        if (parts == platform::path_components(folder)) return true;
    // Only the folders above the last component are checked. So "/Apps/Foo.app" itself passes, but
    // "/Apps/Foo.APP/Contents" is protected, whatever the case of ".app".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (ascii_lower(parts[i]).ends_with(".app")) return true;
    return false;
}

}  // namespace

// The path is judged as spelled first, then at each other place platform::other_mount_places
// derives from the mount table; one protected place is enough.
bool is_protected_path(std::string_view path, const ProtectedRoots& roots) {
    if (protected_as_spelled(path, roots)) return true;
    for (const std::string& other : platform::other_mount_places(roots.mounts, path))
        if (protected_as_spelled(other, roots)) return true;
    return false;
}

bool is_protected_path(std::string_view path) { return is_protected_path(path, current_protected_roots()); }

ProtectedIdentities protected_identities(const ProtectedRoots& roots, platform::PathProbe& probe) {
    // "/" comes first, so index 0 is the root and any index below folders.size() is a folder; the
    // system roots and the four lib folders follow.
    std::vector<std::string> folders{"/"};
    for (const auto* list : {&roots.user_roots, &roots.profile_entries, &roots.fixed_folders, &roots.trash_folders})
        folders.insert(folders.end(), list->begin(), list->end());
    std::vector<std::string> asked = folders;
    asked.insert(asked.end(), roots.system_roots.begin(), roots.system_roots.end());
    for (const char* lib : {"/lib", "/lib32", "/lib64", "/libx32"}) asked.emplace_back(lib);
    // The answers are read by position against asked. A shorter answer only leaves the tail
    // unread.
    const std::vector<std::optional<platform::PathFacts>> facts = probe.ask(asked);

    ProtectedIdentities ids;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        // Folders that are missing or gave no identity are skipped, so the identity lists can be
        // shorter than the roots.
        if (!facts[i] || !facts[i]->identity) continue;
        // The root's identity is kept on its own and also goes into folders, because "/" is
        // protected itself.
        if (i == 0) ids.root = facts[i]->identity;
        (i < folders.size() ? ids.folders : ids.system_roots).push_back(*facts[i]->identity);
    }
    return ids;
}

bool is_protected_by_identity(std::string_view resolved, const ProtectedIdentities& ids) {
    const auto among = [](const platform::NodeIdentity& id, const std::vector<platform::NodeIdentity>& list) {
        return std::find(list.begin(), list.end(), id) != list.end();
    };
    std::vector<std::string_view> parts = platform::path_components(resolved);
    // An empty component list, as for "/", is protected outright.
    if (parts.empty()) return true;
    const auto item = platform::look_at_node(std::string(resolved));
    // A path that cannot be looked at gives false here, which leaves the decision to the spelling
    // rules.
    if (!item) return false;
    if (item->mount_root || among(item->identity, ids.folders) || among(item->identity, ids.system_roots)) return true;
    // Each folder above the item, the nearest first.
    for (bool nearest = true; !parts.empty(); nearest = false) {
        parts.pop_back();
        std::string folder;
        for (std::string_view p : parts) folder += "/" + std::string(p);
        const auto look = platform::look_at_node(folder.empty() ? "/" : folder);
        if (!look) continue;
        if (nearest && look->identity == ids.root) return true;
        if (among(look->identity, ids.system_roots)) return true;
    }
    return false;
}

bool is_in_trash(std::string_view path, const ProtectedRoots& roots) {
    // Uses the same two steps as is_protected_path, but checks the trash folders through
    // platform::lies_in_trash.
    if (platform::lies_in_trash(path, roots.trash_folders)) return true;
    for (const std::string& other : platform::other_mount_places(roots.mounts, path))
        if (platform::lies_in_trash(other, roots.trash_folders)) return true;
    return false;
}

}  // namespace brisklet::disk
