#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sys_error.h"
#include "core/result.h"
#include "platform/disk_places.h"
#include "platform/node_identity.h"
#include "platform/ntfs_drives.h"
#include "platform/open_path.h"
#include "platform/path_probe.h"
#include "platform/trash.h"

namespace brisklet::disk {

// ---- System files ----

// A mount point as the tagger sees it.
struct TagMount {
    std::string mount_point;
    bool ntfs = false;  // "$" names are NTFS metadata only there
};

// Tags the special files lying directly in a mount's root folder. Build it once per call of a
// view (it reads the mount table once); tag() is pure.
class SystemFileTagger {
public:
    explicit SystemFileTagger(std::vector<TagMount> mounts);
    // From the current mount table.
    static SystemFileTagger current();
    // From `mounts`, a FUSE mount's file system told by `fuse_look` (the look at its mount
    // point). One whose look is not known counts as NTFS: its "$" files stay protected.
    static SystemFileTagger of(const std::vector<platform::MountEntry>& mounts,
                               const std::function<platform::Look(std::string_view mount_point)>& fuse_look);

    // "dump" (dumpstack.log[.tmp]), "hibernation" (hiberfil.sys), "page" (pagefile.sys),
    // "swap" (swapfile.sys, swapfile, swap.img), "ntfs" ("$..." on an NTFS mount, and anything
    // inside its "$Extend"); names
    // compared ASCII-case-insensitively; nothing for a path that is not valid UTF-8, not
    // absolute, or not directly in a mount's root.
    std::optional<std::string_view> tag(std::string_view path) const;

private:
    std::vector<TagMount> mounts_;
};

// SystemFileTagger::current().tag(path).
std::optional<std::string_view> system_file_tag(std::string_view path);

// ---- Protected paths ----

// The folders the protection rules compare with, built once per call by the caller.
struct ProtectedRoots {
    std::vector<std::string> system_roots;     // protected with everything inside
    std::vector<std::string> user_roots;       // protected themselves only
    std::vector<std::string> profile_entries;  // protected themselves only
    // Protected themselves only: the folder holding the home folders, mount points, trash folders.
    std::vector<std::string> fixed_folders;
    std::vector<std::string> trash_folders;  // the user's; what lies inside is already in the trash
    // The mount table: an item is judged at every place its file system shows it too.
    std::vector<platform::MountEntry> mounts;
};

// What the roots are built from.
struct UserFolders {
    std::optional<std::string> home;         // $HOME
    std::optional<std::string> config_home;  // $XDG_CONFIG_HOME, else home/.config
    std::optional<std::string> data_home;    // $XDG_DATA_HOME, else home/.local/share
    std::optional<std::string> cache_home;   // $XDG_CACHE_HOME, else home/.cache
    std::optional<std::string> state_home;   // $XDG_STATE_HOME, else home/.local/state
    std::vector<std::string> user_dirs;      // XDG user dirs (Desktop, Documents, ...)
    std::vector<std::string> mount_points;   // of every mounted file system
    std::optional<std::string> uid;          // the user's numeric id, as text
};

// The environment's folders and config_home/user-dirs.dirs, read now; no mount points or uid.
UserFolders current_user_folders();

// System roots: /bin /boot /dev /etc /opt /proc /sbin /snap /sys /usr /var/{lib,cache,log,spool,
// backups} (and every top-level /lib*, matched by the rule). User roots: home and the four XDG
// homes. Profile entries: home, home/{Desktop, Documents, Downloads, Library, Movies, Music,
// Pictures, Public, Videos, AppData, .local} and the user dirs. Trash folders: data_home/Trash
// and, with a uid, <mount>/.Trash-<uid> and <mount>/.Trash/<uid> of every mount point. Fixed
// folders: the parent of home (unless it is "/"), every mount point but "/", the trash folders.
// Relative folders are dropped.
ProtectedRoots protected_roots(const UserFolders& folders);
// From the environment, the mount table and the real paths of `system`, and this user's uid. The
// folders named by the environment are also listed by their real paths, as a scan or a resolved
// parent sees them; the mount table is kept.
ProtectedRoots current_protected_roots(const platform::PlaceSystem& system);
// The same with the system's answers bounded by the path probe's deadline.
ProtectedRoots current_protected_roots();

// True when the program must not move or touch the path: no parent ("/", empty), relative, a
// "." or ".." component, directly in "/", a system root or inside one, equal to a user root,
// profile entry or fixed folder, or inside a "*.app" folder. Components compared as exact bytes;
// trailing "/" ignored. The same holds for every other place the roots' mount table shows the item
// at (platform::other_mount_places), so a bind mount does not hide where it lies.
bool is_protected_path(std::string_view path, const ProtectedRoots& roots);
bool is_protected_path(std::string_view path);

// True when the path, or another place the roots' mount table shows it at, lies inside one of
// the trash folders (the folder itself is not inside).
bool is_in_trash(std::string_view path, const ProtectedRoots& roots);

// The protected folders by identity, for paths that reach them under another spelling (a bind
// mount, /proc/self/root): nothing for a folder that is missing or does not answer in time.
struct ProtectedIdentities {
    std::optional<platform::NodeIdentity> root;        // "/"
    std::vector<platform::NodeIdentity> folders;       // protected themselves
    std::vector<platform::NodeIdentity> system_roots;  // protected with everything inside
};
// "/", the user roots, profile entries, fixed folders (the folder holding home, every mount point,
// the trash folders) as folders; the system roots and the top-level /lib* as system roots. Asked
// through `probe` all at once.
ProtectedIdentities protected_identities(const ProtectedRoots& roots, platform::PathProbe& probe);

// True when the item at `resolved` (its parent real, as platform::resolve_parent gives it) is the
// root of a mount, is one of the protected folders, has "/" as its parent (a folder directly under
// "/"), or lies inside a system root, all by identity. Reads the item and each of its folders; a
// path that cannot be read is not protected by this rule.
bool is_protected_by_identity(std::string_view resolved, const ProtectedIdentities& ids);

// ---- Trash ----

// Moves a file or folder (a link itself, never its target) to the freedesktop Trash.
// "error.disk.protected" {path} when the path, or the path with its parent resolved, is protected,
// by spelling or, through the system's path probe, by identity (is_protected_by_identity);
// "error.disk.in_trash" {path} when either lies inside a trash folder already;
// "error.disk.trash_failed" {path, detail} when it cannot be moved by a rename into a trash
// folder of its file system (nothing is copied or deleted then).
Status move_to_recycle_bin(std::string_view path);
Status move_to_recycle_bin(std::string_view path, const ProtectedRoots& roots);
// As above with the last step, the move of the resolved path (platform::move_to_trash), done by
// `move`.
using TrashMove = std::function<SysStatus(std::string_view resolved)>;
Status move_to_recycle_bin(std::string_view path, const ProtectedRoots& roots, const TrashMove& move);

// What a scanned item's move to the trash came to.
struct TrashedItem {
    std::uint64_t freed = 0;   // allocated bytes whose last name went, none another file shares
    bool other_links = false;  // another hard link keeps (some of) its data
    bool shared_storage = false;  // some of its blocks are shared with another file and stay
};
// Moves an item a scan recorded (platform::trash_scanned_item, through `move`) after the same
// protection rules as move_to_recycle_bin, on the item's path as scanned and with its parent
// resolved. Besides that function's errors: "error.disk.trash_changed" {path} when the item is
// no longer what the scan recorded; "error.disk.trash_kept_missing", "error.disk.trash_kept_linked",
// "error.disk.trash_kept_differs", "error.disk.trash_kept_changed" (written to since its bytes were
// compared) or "error.disk.trash_kept_in_trash" {path, kept} when no kept copy of a duplicate passes;
// "error.disk.trash_no_safe_move" {path} when its drive cannot move it without the risk of
// replacing another item. Nothing moves with any of those; with "error.disk.trash_foreign" {path,
// name, trash} the item did not move but another item that took its place is in the trash folder
// `trash` as `name`.
using ScannedTrashMove =
    std::function<platform::TrashOutcome(const platform::ScannedItem& item, const platform::KeptCopies& kept)>;
Result<TrashedItem> move_scanned_to_recycle_bin(const platform::ScannedItem& item, const platform::KeptCopies& kept,
                                                const ProtectedRoots& roots, const ScannedTrashMove& move);

// ---- Reveal ----

// Shows the item selected in the file manager: org.freedesktop.FileManager1.ShowItems on the
// session bus, else the parent folder opened with the application for folders, once the path
// probe finds it a folder and it is still one when opened (links resolved; that folder is handed
// on). "error.disk.reveal_not_folder" {path, name} when the parent is not a folder (a file
// standing where the folder should be); nothing is opened then. Waits for the bus, the probe and
// the launch: never call it on the main loop.
// "error.disk.reveal_failed" {path, name (the item's own), detail}: detail "path contains a quote", "not an absolute
// path", or, when neither answered, the bus's text and the launch's text; the same detail under
// "error.disk.reveal_no_app" when no file manager answers and no application is set up for
// folders.
Status reveal_in_explorer(std::string_view path);
// As above; the parent folder's URI is opened through `open`.
Status reveal_in_explorer(std::string_view path, const platform::UriOpener& open);

}  // namespace brisklet::disk
