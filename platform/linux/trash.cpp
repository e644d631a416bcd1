#include "platform/trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "platform/data_dir.h"
#include "platform/disk_places.h"
#include "platform/linux/trash_records.h"
#include "platform/linux/unique_fd.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "platform/shared_extents.h"
#include "platform/trash_folders.h"

namespace brisklet::platform {
namespace {

std::string errno_text(int error) { return std::system_category().message(error); }

// "what path: text" as describe() tells it.
SysError failed(std::string what, std::string path, int error) {
    return SysError::from_errno(std::move(what), std::move(path), error);
}

// A refusal of our own: no system call failed.
SysError refused(std::string why) { return SysError{"", "", 0, std::move(why)}; }

std::vector<std::string> split(std::string_view path) {
    const std::vector<std::string_view> parts = path_components(path);
    return {parts.begin(), parts.end()};
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "/" + parts[i];
    return out.empty() ? "/" : out;
}

// Opens a folder from "/" one component at a time, never through a link.
UniqueFd open_folder_nofollow(const std::vector<std::string>& parts, std::size_t count, int* error) {
    UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; fd && i < count; ++i)
        fd = UniqueFd(::openat(fd.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) *error = errno;
    return fd;
}

// Opens (creating it 0700 when missing) a folder inside `parent`, never through a link; whether
// this call made it in `*made`.
UniqueFd open_or_make(int parent, const char* name, int* error, bool* made = nullptr) {
    const bool making = ::mkdirat(parent, name, 0700) == 0;
    if (made) *made = making;
    if (!making && errno != EEXIST) {
        *error = errno;
        return UniqueFd();
    }
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) *error = errno;
    return fd;
}

std::string deletion_date() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// A trash folder with its files/ and info/ opened.
struct TrashDir {
    UniqueFd self;
    std::string path;       // of `self`
    UniqueFd files;
    UniqueFd info;
    std::string path_base;  // "" for absolute Path= values, else the top folder they are relative to
    // When the move made the trash folder (<top>/.Trash-<uid>, or <uid> in <top>/.Trash): the
    // folder it was made in and its name there.
    UniqueFd made_in;
    std::string made_name;

    // A trash folder made for a move that then moved nothing goes again while it is empty.
    void unmake_if_empty() {
        if (made_name.empty() || !made_in) return;
        ::unlinkat(self.get(), "files", AT_REMOVEDIR);
        ::unlinkat(self.get(), "info", AT_REMOVEDIR);
        ::unlinkat(made_in.get(), made_name.c_str(), AT_REMOVEDIR);
        made_name.clear();
    }
};

std::optional<TrashDir> open_trash_parts(UniqueFd trash, std::string path, std::string path_base, dev_t device,
                                         std::string* why) {
    struct stat st {};
    if (::fstat(trash.get(), &st) != 0 || st.st_dev != device) {
        *why = "the trash folder is on another file system";
        return std::nullopt;
    }
    int error = 0;
    TrashDir dir;
    dir.files = open_or_make(trash.get(), "files", &error);
    if (dir.files) dir.info = open_or_make(trash.get(), "info", &error);
    if (!dir.files || !dir.info) {
        *why = "cannot open the trash folder: " + errno_text(error);
        return std::nullopt;
    }
    dir.path_base = std::move(path_base);
    dir.self = std::move(trash);
    dir.path = std::move(path);
    return dir;
}

}  // namespace

std::optional<std::string> home_trash_path() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return std::string(data) + "/Trash";
    if (const auto home = system_places().home()) return *home + "/.local/share/Trash";
    return std::nullopt;
}

namespace {

// The device of the nearest existing folder at or above `path`.
std::optional<dev_t> device_of_nearest(std::string path) {
    while (true) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return st.st_dev;
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || path == "/") return std::nullopt;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

std::optional<TrashDir> home_trash(dev_t device, std::string* why) {
    const auto trash = home_trash_path();
    if (!trash) return std::nullopt;
    if (device_of_nearest(*trash) != device) return std::nullopt;
    // The user's own data folder, links in it allowed: made and opened the ordinary way. Only its
    // files/ and info/ are opened without following links.
    std::string built;
    for (const std::string& p : split(*trash)) {
        built += "/" + p;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = "cannot make " + built + ": " + errno_text(errno);
            return std::nullopt;
        }
    }
    UniqueFd readable(::open(trash->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable) {
        *why = "cannot open " + *trash + ": " + errno_text(errno);
        return std::nullopt;
    }
    return open_trash_parts(std::move(readable), *trash, "", device, why);
}

// Whether the folder `fd` lies on a file system that shows one fixed mode for everything (FAT,
// exFAT, NTFS, through the kernel or FUSE): asked to make the folder private, it still shows
// others' bits. Only those kinds are asked.
bool keeps_no_permissions(const MountEntry& mount, int fd) {
    static constexpr std::string_view kTypes[] = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuse", "fuseblk"};
    const bool maybe = mount.fs_type.starts_with("fuse.ntfs") || mount.fs_type.starts_with("fuse.exfat") ||
                       std::find(std::begin(kTypes), std::end(kTypes), mount.fs_type) != std::end(kTypes);
    if (!maybe) return false;
    (void)::fchmod(fd, 0700);
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0;
}

std::optional<TrashDir> top_trash(std::string_view resolved, dev_t device, std::string* why) {
    const auto mount = mount_holding(current_mounts(), resolved);
    if (!mount) {
        *why = "no mount holds it";
        return std::nullopt;
    }
    const std::vector<std::string> top_parts = split(mount->mount_point);
    int error = 0;
    UniqueFd top = open_folder_nofollow(top_parts, top_parts.size(), &error);
    if (!top) {
        *why = "cannot open " + mount->mount_point + ": " + errno_text(error);
        return std::nullopt;
    }
    const std::string uid = std::to_string(::geteuid());
    const std::string top_path = mount->mount_point == "/" ? "" : mount->mount_point;
    // <top>/.Trash/<uid>: only when .Trash is a real folder with the sticky bit.
    if (UniqueFd shared{::openat(top.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)}) {
        struct stat st {};
        if (::fstat(shared.get(), &st) == 0 && (st.st_mode & S_ISVTX)) {
            bool made = false;
            UniqueFd mine = open_or_make(shared.get(), uid.c_str(), &error, &made);
            struct stat own {};
            if (mine && ::fstat(mine.get(), &own) == 0 && own.st_uid == ::geteuid()) {
                if (auto dir = open_trash_parts(std::move(mine), top_path + "/.Trash/" + uid, mount->mount_point,
                                                device, why)) {
                    if (made) {
                        dir->made_in = std::move(shared);
                        dir->made_name = uid;
                    }
                    return dir;
                }
            }
            if (made) ::unlinkat(shared.get(), uid.c_str(), AT_REMOVEDIR);
        }
    }
    // <top>/.Trash-<uid>: ours, 0700, or on a file system that keeps no permissions (every folder
    // shows one fixed mode) ours by its owner alone, as the desktop's own tools take it.
    const std::string own_name = ".Trash-" + uid;
    const bool made = ::mkdirat(top.get(), own_name.c_str(), 0700) == 0;
    UniqueFd mine(::openat(top.get(), own_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!mine) {
        *why = "cannot use " + join(top_parts, top_parts.size()) + "/" + own_name + ": " + errno_text(errno);
        return std::nullopt;
    }
    // What was made for a trash that is then refused goes again.
    const auto unmake = [&] {
        if (!made) return;
        ::unlinkat(mine.get(), "files", AT_REMOVEDIR);
        ::unlinkat(mine.get(), "info", AT_REMOVEDIR);
        ::unlinkat(top.get(), own_name.c_str(), AT_REMOVEDIR);
    };
    struct stat st {};
    const bool owned = ::fstat(mine.get(), &st) == 0 && st.st_uid == ::geteuid();
    if (!owned || ((st.st_mode & 077) != 0 && !keeps_no_permissions(*mount, mine.get()))) {
        unmake();
        *why = own_name + " is not a private folder of this user";
        return std::nullopt;
    }
    auto dir = open_trash_parts(std::move(mine), top_path + "/" + own_name, mount->mount_point, device, why);
    if (!dir) {
        UniqueFd again(::openat(top.get(), own_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (again) {
            mine = std::move(again);
            unmake();
        }
    } else if (made) {
        dir->made_in = std::move(top);
        dir->made_name = own_name;
    }
    return dir;
}

std::string relative_to(std::string_view base, std::string_view path) {
    if (base.empty()) return std::string(path);
    if (base == "/") return std::string(path.substr(1));
    if (path.starts_with(base) && path.size() > base.size() && path[base.size()] == '/')
        return std::string(path.substr(base.size() + 1));
    return std::string(path);
}

// The real path of an open folder, as the kernel knows it.
std::optional<std::string> real_path_of(int fd) {
    char buffer[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
    if (n <= 0 || buffer[0] != '/') return std::nullopt;
    std::string out(buffer, static_cast<std::size_t>(n));
    if (out.ends_with(" (deleted)")) return std::nullopt;
    return out;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What moving an entry without replacing came to.
enum class Placed {
    moved,          // the expected item is at its new name, and no longer at its old one
    taken,          // the new name is taken; nothing moved
    foreign_moved,  // something other than the expected item was renamed to the new name
    foreign_left,   // something other than the expected item, or nothing, was at the old name; nothing moved
    // The item moved nowhere (it has its name elsewhere still), but another item that took its old
    // name could not be put back and stays in the trash as `*foreign`.
    foreign_only,
    unsafe,         // the file system can move it only at the risk of replacing; nothing moved
    failed,         // a call failed (its errno in `*error`); nothing moved
};

// Moves `from` in `from_dir` to `to` in `to_dir` when that name is free, never replacing what is
// there: by RENAME_NOREPLACE, or where the file system has none (FUSE drives such as ntfs-3g) by
// a second name made with link (which fails when the name is taken) and, once the new name is
// known to be `expected`, the old name taken away. A folder has no second name: refused there.
// Where another item that came to the old name meanwhile could not be put back, its name in
// `to_dir` is in `*foreign`. A move's `record`, when given, is told each stage before it is taken.
Placed place_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to,
                        const struct stat& expected, int* error, std::string* foreign = nullptr,
                        trash_records::MoveRecord* record = nullptr) {
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) {
        struct stat arrived {};
        if (::fstatat(to_dir, to.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(arrived, expected))
            return Placed::foreign_moved;
        return Placed::moved;
    }
    if (errno == EEXIST) return Placed::taken;
    if (errno == ENOENT) return Placed::foreign_left;  // gone from its place since the look
    if (errno != EINVAL && errno != ENOSYS) {
        *error = errno;
        return Placed::failed;
    }
    if (S_ISDIR(expected.st_mode)) return Placed::unsafe;
    if (record) record->reach(TrashStage::link);
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) {
        if (errno == EEXIST) return Placed::taken;
        if (errno == ENOENT) return Placed::foreign_left;
        if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS) return Placed::unsafe;
        *error = errno;
        return Placed::failed;
    }
    struct stat linked {};
    if (::fstatat(to_dir, to.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(linked, expected)) {
        ::unlinkat(to_dir, to.c_str(), 0);  // only the name just made
        return Placed::foreign_left;
    }
    // The old name goes by a rename to a name of our own beside the new one, never by an unlink: what
    // the rename takes is whatever is there at that instant, and if that is no longer the item
    // (another took its place since the link) it is still there to be put back.
    // A plain rename replaces: the name beside must be one nobody can have made before.
    const std::optional<std::string> tag = random_hex(8);
    if (!tag) {
        ::unlinkat(to_dir, to.c_str(), 0);
        *error = EAGAIN;
        return Placed::failed;
    }
    const std::string aside = std::string(kTrashAsidePrefix) + *tag;
    if (record) record->reach(TrashStage::aside, aside);
    if (::renameat(from_dir, from.c_str(), to_dir, aside.c_str()) != 0) {
        const int rename_error = errno;
        ::unlinkat(to_dir, to.c_str(), 0);
        if (rename_error == ENOENT) return Placed::foreign_left;
        *error = rename_error;
        return Placed::failed;
    }
    struct stat taken {};
    if (::fstatat(to_dir, aside.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 && same_file(taken, expected)) {
        ::unlinkat(to_dir, aside.c_str(), 0);  // the item keeps its new name
        return Placed::moved;
    }
    // Another item came to the old name between the link and the rename: it goes back. When the
    // item still has a name outside the trash (another moved it away rather than over), it moved
    // nowhere and the trash lets go of its own second name of it; when the trash holds its only
    // name, it stays there, moved. Only when the old name is taken again does the other stay
    // beside the item in the trash, under `*foreign`.
    // Whether the item still has a name outside the trash besides the one it had: then the trash
    // lets go of its own name of it.
    const auto named_elsewhere = [&] {
        struct stat ours {};
        return ::fstatat(to_dir, to.c_str(), &ours, AT_SYMLINK_NOFOLLOW) == 0 && same_file(ours, expected) &&
               ours.st_nlink > expected.st_nlink;
    };
    if (::linkat(to_dir, aside.c_str(), from_dir, from.c_str(), 0) == 0) {
        ::unlinkat(to_dir, aside.c_str(), 0);
        if (named_elsewhere()) {
            ::unlinkat(to_dir, to.c_str(), 0);
            return Placed::foreign_left;
        }
        return Placed::moved;
    }
    if (foreign) *foreign = aside;
    if (named_elsewhere()) {
        ::unlinkat(to_dir, to.c_str(), 0);
        return Placed::foreign_only;
    }
    return Placed::moved;
}

// The refusal of a drive that cannot move an item without the risk of replacing another.
constexpr const char* kUnsafeText = "this drive cannot move it without the risk of replacing another item";

}  // namespace

SysResult<std::string> resolve_parent(std::string_view path) {
    if (!path.starts_with('/')) return refused("not an absolute path");
    const std::vector<std::string> parts = split(path);
    if (parts.empty() || parts.back() == "." || parts.back() == "..") return refused("not a file or folder name");
    const std::string parent = join(parts, parts.size() - 1);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(parent.c_str(), nullptr), &std::free);
    if (!real) return failed("cannot resolve", parent, errno);
    std::string out = real.get();
    if (out != "/") out += "/";
    return out + parts.back();
}

namespace {

// What moving an entry into the trash came to.
struct TrashMove {
    enum class End {
        moved,          // the item is in the trash as `entry`
        foreign_moved,  // another item is in the trash as `entry`, its info file beside it
        not_item,       // another item was at its place; nothing moved
        unsafe,         // the drive cannot move it without the risk of replacing; nothing moved
        stopped,        // `decide` declined it; nothing moved
        failed,         // `error`; nothing moved
    };
    End end = End::failed;
    SysError error;
    std::string entry;
    std::optional<TrashDir> trash;
};

// Moves the entry `name` of `parent` (whose real path is `resolved`, the item's `item`) into the
// trash of its file system, its info file telling `shown` as its place. A trash folder made for it
// goes again when nothing reaches it. `decide`, when given, is asked right before each placing;
// `step`, when given, is told of each step done (the trash folder opened, the record, the info file
// made, written and synced, the placing). `*removed` is set when another removed the trash folder
// while this move held it open (one that made it and then moved nothing): nothing moved then.
TrashMove move_entry_once(int parent, const std::string& name, std::string_view resolved, std::string_view shown,
                          const struct stat& item, const std::function<bool()>* decide,
                          const std::function<void()>* step, bool* removed) {
    using End = TrashMove::End;
    const auto stepped = [&] {
        if (step && *step) (*step)();
    };
    TrashMove out;
    std::string why_home;
    std::string why_top;
    out.trash = home_trash(item.st_dev, &why_home);
    if (!out.trash) out.trash = top_trash(resolved, item.st_dev, &why_top);
    stepped();
    if (!out.trash) {
        std::string why = why_top.empty() ? why_home : why_top;
        out.error = SysError{"no trash folder on its file system", "", 0, std::move(why)};
        return out;
    }
    TrashDir& trash = *out.trash;
    const auto nothing_moved = [&](End end, SysError error = {}) {
        trash.unmake_if_empty();
        out.end = end;
        out.error = std::move(error);
        return std::move(out);
    };
    const auto gone = [&] {
        struct stat st {};
        for (const int fd : {trash.self.get(), trash.files.get(), trash.info.get()})
            if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
                trash.made_name.clear();  // what is at its name now is another's
                return *removed = true;
            }
        return false;
    };

    const std::string info_text = "[Trash Info]\nPath=" + percent_encode(relative_to(trash.path_base, shown), "/") +
                                  "\nDeletionDate=" + deletion_date() + "\n";
    for (int n = 1; n < 10000; ++n) {
        const std::string entry = n == 1 ? name : name + "." + std::to_string(n);
        const std::string info_name = entry + ".trashinfo";
        trash_records::MoveRecord record(trash.self.get(), trash.path, entry, info_text, std::string(resolved),
                                         static_cast<std::uint64_t>(item.st_ino));
        stepped();
        UniqueFd info(::openat(trash.info.get(), info_name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        stepped();
        if (!info) {
            if (errno == EEXIST) continue;
            const int open_error = errno;
            if (open_error == ENOENT && gone()) return nothing_moved(End::failed);
            return nothing_moved(End::failed, failed("cannot write the trash information", "", open_error));
        }
        bool written = write_all(info.get(), info_text);
        stepped();
        written = written && ::fsync(info.get()) == 0;
        stepped();
        info = UniqueFd();
        if (!written) {
            const int write_error = errno;
            ::unlinkat(trash.info.get(), info_name.c_str(), 0);
            return nothing_moved(End::failed, failed("cannot write the trash information", "", write_error));
        }
        // The last moment the move can still be given up: past it, it is placed, by a rename or,
        // on a drive without RENAME_NOREPLACE, by a link and a rename aside.
        if (decide && *decide && !(*decide)()) {
            ::unlinkat(trash.info.get(), info_name.c_str(), 0);
            return nothing_moved(End::stopped, refused("no longer wanted"));
        }
        int error = 0;
        std::string beside;
        const Placed placed = place_no_replace(parent, name, trash.files.get(), entry, item, &error, &beside, &record);
        stepped();
        if (!beside.empty()) {
            // Another item that took the old name in the last instant and could not be put back
            // stays listed in the trash, with the same place, so it can be restored.
            UniqueFd listed(::openat(trash.info.get(), (beside + ".trashinfo").c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (listed) (void)(write_all(listed.get(), info_text) && ::fsync(listed.get()) == 0);
        }
        if (placed == Placed::moved || placed == Placed::foreign_moved) {
            out.end = placed == Placed::moved ? End::moved : End::foreign_moved;
            out.entry = entry;
            return out;
        }
        ::unlinkat(trash.info.get(), info_name.c_str(), 0);
        if (placed == Placed::foreign_only) {
            // The item kept its name elsewhere; only the other item is in the trash.
            out.end = End::foreign_moved;
            out.entry = beside;
            return out;
        }
        if ((placed == Placed::foreign_left || placed == Placed::failed) && gone()) return nothing_moved(End::failed);
        switch (placed) {
            case Placed::taken: continue;  // a stray file of that name in files/
            case Placed::foreign_left: return nothing_moved(End::not_item, refused("another item took its place"));
            case Placed::unsafe: return nothing_moved(End::unsafe, refused(kUnsafeText));
            default: return nothing_moved(End::failed, failed("cannot move it into the trash", "", error));
        }
    }
    return nothing_moved(End::failed, refused("no free name in the trash"));
}

// As move_entry_once; a trash folder removed under the move is opened, and made, again.
TrashMove move_entry(int parent, const std::string& name, std::string_view resolved, std::string_view shown,
                     const struct stat& item, const std::function<bool()>* decide = nullptr,
                     const std::function<void()>* step = nullptr) {
    for (int opening = 0; opening < 3; ++opening) {
        bool removed = false;
        TrashMove out = move_entry_once(parent, name, resolved, shown, item, decide, step, &removed);
        if (!removed) return out;
    }
    TrashMove out;
    out.error = refused("the trash folder was removed again each time it was made");
    return out;
}

// After another item went to the trash in place of `name` of `parent`: it is put back without
// replacing anything, and its info file removed. False when it stays in the trash.
bool put_back(TrashMove& move, int parent, const std::string& name) {
    TrashDir& trash = *move.trash;
    struct stat foreign {};
    if (::fstatat(trash.files.get(), move.entry.c_str(), &foreign, AT_SYMLINK_NOFOLLOW) != 0) return false;
    int error = 0;
    const Placed back = place_no_replace(trash.files.get(), move.entry, parent, name, foreign, &error);
    if (back != Placed::moved && back != Placed::foreign_moved) return false;
    ::unlinkat(trash.info.get(), (move.entry + ".trashinfo").c_str(), 0);
    trash.unmake_if_empty();
    return true;
}

// Where a foreign item that could not be put back is, in words.
std::string foreign_text(const TrashMove& move) {
    return "another item took its place and was moved to the trash as " + move.entry + " in " + move.trash->path;
}

std::uint64_t allocated_of(const struct stat& st) { return static_cast<std::uint64_t>(st.st_blocks) * 512; }

std::uint64_t measured_of(const struct stat& st, bool logical) {
    return logical ? static_cast<std::uint64_t>(st.st_size) : allocated_of(st);
}

TrashOutcome outcome(TrashOutcome::Kind kind, std::string text = {}) {
    TrashOutcome out;
    out.kind = kind;
    out.error = refused(std::move(text));
    return out;
}

TrashOutcome call_failed(std::string call, std::string path, int error) {
    TrashOutcome out;
    out.kind = TrashOutcome::Kind::failed;
    out.error = failed(std::move(call), std::move(path), error);
    return out;
}

bool same_identity(const struct stat& st, const ScannedItem& item) {
    if (item.device == 0) return true;
    return static_cast<std::uint64_t>(st.st_dev) == item.device &&
           (item.inode == 0 || static_cast<std::uint64_t>(st.st_ino) == item.inode);
}

void tell_step(const TrashWatch* watch, std::uint64_t compared = 0, std::uint64_t total = 0) {
    if (watch && watch->progressed) watch->progressed(compared, total);
}

bool still_wanted(const TrashWatch* watch) { return !watch || !watch->wanted || watch->wanted(); }
// Whether the file system of `fd` may share blocks between files (reflinked copies, snapshots).
bool may_share_blocks(int fd) {
    constexpr long kBtrfs = 0x9123683e;
    constexpr long kXfs = 0x58465342;
    constexpr long kBcachefs = 0xca451a4e;
    constexpr long kOcfs2 = 0x7461636f;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    const long type = static_cast<long>(fs.f_type);
    return type == kBtrfs || type == kXfs || type == kBcachefs || type == kOcfs2;
}

// Of a file's allocated bytes, those another file shares; opened without waiting or following.
std::uint64_t shared_of(int dir, const char* name, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_blocks == 0) return 0;
    UniqueFd file(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0 || !same_file(opened, st)) return 0;
    return std::min<std::uint64_t>(shared_extent_bytes(file.get()), static_cast<std::uint64_t>(st.st_blocks) * 512);
}

// A folder's size as a scan measures it, and what moving it would free.
struct FolderMeasure {
    std::uint64_t all = 0;     // every hard-linked file counted
    std::uint64_t single = 0;  // no hard-linked file counted
    std::uint64_t freed = 0;   // allocated bytes whose every name lies inside, none shared with another file
    bool other_links = false;
    bool shared_storage = false;  // some blocks inside are shared with another file
};

// Whether `name` in `dir` is the root of a mount.
bool is_mount_root(int dir, const char* name) {
    struct statx st {};
    if (::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO, &st) != 0) return false;
    return (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// Measures the folder `folder` (its own metadata `self`) the way the scan does: every entry on its
// device, a mount point as nothing, links not followed, a folder that cannot be read by its own
// blocks alone.
SysResult<FolderMeasure> measure_folder(int folder, const struct stat& self, bool logical, const TrashWatch* watch) {
    FolderMeasure out;
    out.all = out.single = measured_of(self, logical);
    out.freed = allocated_of(self);
    const bool shares = may_share_blocks(folder);
    // A file's allocated bytes that leave with it: none that another file shares.
    const auto own_blocks = [&](int dir, const char* name, const struct stat& st) {
        const std::uint64_t shared = shares ? shared_of(dir, name, st) : 0;
        if (shared > 0) out.shared_storage = true;
        return allocated_of(st) - shared;
    };
    struct Linked {
        std::uint64_t seen = 0;
        std::uint64_t links = 0;
        std::uint64_t allocated = 0;
    };
    std::map<ino_t, Linked> linked;
    constexpr std::uint64_t kEntriesPerStep = 2048;
    std::uint64_t entries = 0;
    std::vector<UniqueFd> stack;
    stack.emplace_back(::dup(folder));
    if (!stack.back()) return failed("dup", "", errno);
    while (!stack.empty()) {
        UniqueFd dir = std::move(stack.back());
        stack.pop_back();
        if (!still_wanted(watch)) return refused("no longer wanted");
        tell_step(watch);
        const int listing = ::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) continue;  // counted by its own blocks, as the scan does
        DIR* stream = ::fdopendir(listing);
        if (!stream) {
            ::close(listing);
            continue;
        }
        struct CloseDir {
            void operator()(DIR* d) const { ::closedir(d); }
        };
        std::unique_ptr<DIR, CloseDir> owned(stream);
        while (const dirent* entry = ::readdir(stream)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            // A folder of many entries is progress too, not only the step into each folder.
            if (++entries % kEntriesPerStep == 0) {
                if (!still_wanted(watch)) return refused("no longer wanted");
                tell_step(watch);
            }
            struct stat st {};
            if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (st.st_dev != self.st_dev || is_mount_root(dir.get(), name)) continue;  // counted as nothing
                out.all += measured_of(st, logical);
                out.single += measured_of(st, logical);
                out.freed += allocated_of(st);
                UniqueFd child(::openat(dir.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (child) stack.push_back(std::move(child));
                continue;
            }
            out.all += measured_of(st, logical);
            if (st.st_nlink > 1) {
                Linked& link = linked[st.st_ino];
                link.seen += 1;
                link.links = st.st_nlink;
                if (link.seen == 1) link.allocated = own_blocks(dir.get(), name, st);
                continue;
            }
            out.single += measured_of(st, logical);
            out.freed += own_blocks(dir.get(), name, st);
        }
    }
    for (const auto& [inode, link] : linked) {
        if (link.seen >= link.links) {
            out.freed += link.allocated;
        } else {
            out.other_links = true;
        }
    }
    return out;
}

// Opens the folder `names[0, count)` below `root` without following a link; errno on failure.
UniqueFd open_below(int root, const std::vector<std::string>& names, std::size_t count, int* error) {
    UniqueFd fd(::dup(root));
    for (std::size_t i = 0; fd && i < count; ++i)
        fd = UniqueFd(::openat(fd.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) *error = errno;
    return fd;
}

bool read_full(int fd, char* buffer, std::size_t size, std::size_t* got) {
    *got = 0;
    while (*got < size) {
        const ssize_t n = ::read(fd, buffer + *got, size - *got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *got += static_cast<std::size_t>(n);
    }
    return true;
}

enum class Compared : std::uint8_t { same, differs, stopped };

// Whether the two open files hold the same bytes (`total` of them, as the item's length says);
// each chunk read is told to the watch, which may stop the compare between chunks.
Compared same_bytes(int a, int b, std::uint64_t total, const TrashWatch* watch) {
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> left(kChunk);
    std::vector<char> right(kChunk);
    std::uint64_t compared = 0;
    for (;;) {
        if (!still_wanted(watch)) return Compared::stopped;
        std::size_t got_left = 0;
        std::size_t got_right = 0;
        if (!read_full(a, left.data(), kChunk, &got_left) || !read_full(b, right.data(), kChunk, &got_right))
            return Compared::differs;
        if (got_left != got_right || std::memcmp(left.data(), right.data(), got_left) != 0) return Compared::differs;
        compared += got_left;
        tell_step(watch, compared, std::max(total, compared));
        if (got_left < kChunk) return Compared::same;
    }
}

std::string shown_path(const std::string& root, const std::vector<std::string>& names) {
    std::string out = root;
    for (const std::string& name : names) {
        if (!out.ends_with('/')) out += '/';
        out += name;
    }
    return out;
}

// Whether what a look saw of a file is still what an earlier look saw: the same file, length, last
// write and change time (a write, a truncation, a new name or owner all move the change time).
bool same_stamp(const struct stat& a, const struct stat& b) {
    return same_file(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether the real path `path` lies inside a trash folder: the home trash, or a mount's trash of
// any user wherever it lies.
bool path_in_trash(const std::string& path) {
    std::vector<std::string> folders;
    if (const auto home = home_trash_path()) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(home->c_str(), nullptr), &std::free);
        folders.push_back(real ? std::string(real.get()) : *home);
    }
    return lies_in_trash(path, folders, true);
}

// Where a kept copy that passed its checks is, and what it was when its bytes were compared.
struct KeptSeen {
    std::vector<std::string> names;
    std::string path;
    struct stat st {};
};

TrashOutcome about_kept(TrashOutcome::Kind kind, std::string text, const std::string& path) {
    TrashOutcome out = outcome(kind, std::move(text));
    out.kept = path;
    return out;
}

// Looks at a kept copy from the scanned folder `root` without following a link: moved (Kind::moved)
// when it is a separate regular file outside any trash and, with `was`, still that file as it was
// then; `*st` what it is now.
TrashOutcome look_at_kept(int root, const std::string& path, const std::vector<std::string>& names,
                          const struct stat& item, const struct stat* was, struct stat* st, UniqueFd* opened = nullptr) {
    using Kind = TrashOutcome::Kind;
    if (names.empty()) return about_kept(Kind::kept_missing, "no longer there", path);
    int error = 0;
    UniqueFd parent = open_below(root, names, names.size() - 1, &error);
    if (!parent) {
        if (error == ELOOP || error == ENOTDIR) return about_kept(Kind::kept_linked, "a folder on its path is a link", path);
        return about_kept(Kind::kept_missing, errno_text(error), path);
    }
    if (::fstatat(parent.get(), names.back().c_str(), st, AT_SYMLINK_NOFOLLOW) != 0)
        return about_kept(Kind::kept_missing, errno_text(errno), path);
    if (S_ISLNK(st->st_mode)) return about_kept(Kind::kept_linked, "it is a link", path);
    if (!S_ISREG(st->st_mode)) return about_kept(Kind::kept_missing, "not a regular file", path);
    if (same_file(*st, item)) return about_kept(Kind::kept_linked, "a hard link of the same file", path);
    // A copy in the trash is no copy: emptying the trash takes it.
    const std::optional<std::string> folder = real_path_of(parent.get());
    if (!folder) return about_kept(Kind::kept_missing, "its folder is gone", path);
    if (path_in_trash(join_path(*folder, names.back()))) return about_kept(Kind::kept_in_trash, "it is in the trash", path);
    if (was && !same_stamp(*st, *was)) return about_kept(Kind::kept_changed, "it changed since it was compared", path);
    if (opened) {
        *opened = UniqueFd(::openat(parent.get(), names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat now {};
        if (!*opened) return about_kept(Kind::kept_missing, errno_text(errno), path);
        if (::fstat(opened->get(), &now) != 0 || !same_file(now, *st))
            return about_kept(Kind::kept_missing, "replaced while checked", path);
    }
    return outcome(Kind::moved);
}

// Checks one kept copy against the item (open for reading, its metadata `item`): moved only when
// it passes (Kind::moved), with what the copy was in `*seen`.
TrashOutcome check_kept_copy(int root, const std::string& root_path, const KeptCopy& copy, int item_fd,
                             const struct stat& item, const TrashWatch* watch, KeptSeen* seen) {
    using Kind = TrashOutcome::Kind;
    const std::string path = shown_path(root_path, copy.names);
    struct stat st {};
    UniqueFd kept;
    TrashOutcome looked = look_at_kept(root, path, copy.names, item, nullptr, &st, &kept);
    if (looked.kind != Kind::moved) return looked;
    // The copy the person was shown: the same file and length as the search compared.
    if (copy.device != 0 && (static_cast<std::uint64_t>(st.st_dev) != copy.device ||
                             static_cast<std::uint64_t>(st.st_ino) != copy.inode ||
                             static_cast<std::uint64_t>(st.st_size) != copy.size))
        return about_kept(Kind::kept_changed, "it is not the file the duplicates were found with", path);
    if (st.st_size != item.st_size) return about_kept(Kind::kept_differs, "another length", path);
    tell_step(watch);
    const Compared compared = ::lseek(item_fd, 0, SEEK_SET) != 0
                                  ? Compared::differs
                                  : same_bytes(item_fd, kept.get(), static_cast<std::uint64_t>(item.st_size), watch);
    if (compared == Compared::stopped) return outcome(Kind::stopped, "no longer wanted");
    // Written to while it was read: the bytes compared may be neither what it held nor what it holds.
    struct stat after {};
    if (::fstat(kept.get(), &after) != 0 || !same_stamp(after, st))
        return about_kept(Kind::kept_changed, "it was written to while it was compared", path);
    if (compared == Compared::differs) return about_kept(Kind::kept_differs, "other bytes", path);
    seen->names = copy.names;
    seen->path = path;
    seen->st = st;
    return outcome(Kind::moved);
}

}  // namespace

SysStatus move_to_trash(std::string_view resolved) {
    const std::vector<std::string> parts = split(resolved);
    if (!resolved.starts_with('/') || parts.empty()) return refused("not an absolute path");
    const std::string& name = parts.back();
    int error = 0;
    UniqueFd parent = open_folder_nofollow(parts, parts.size() - 1, &error);
    if (!parent) return failed("cannot open", join(parts, parts.size() - 1), error);
    struct stat item {};
    if (::fstatat(parent.get(), name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0)
        return failed("cannot read", std::string(resolved), errno);
    TrashMove moved = move_entry(parent.get(), name, resolved, resolved, item);
    switch (moved.end) {
        case TrashMove::End::moved: return {};
        case TrashMove::End::foreign_moved:
            if (put_back(moved, parent.get(), name)) return refused("another item took its place; nothing moved");
            return refused(foreign_text(moved));
        default: return std::move(moved.error);
    }
}

TrashOutcome trash_scanned_item(const ScannedItem& item, const KeptCopies& kept) {
    return trash_scanned_item_watched(item, kept, nullptr);
}

TrashOutcome trash_scanned_item_watched(const ScannedItem& item, const KeptCopies& kept, const TrashWatch* watch) {
    using Kind = TrashOutcome::Kind;
    if (item.names.empty() || !item.root.starts_with('/')) return call_failed("", "", EINVAL);
    const std::string shown = shown_path(item.root, item.names);
    for (const std::string& name : item.names)
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return call_failed("", shown, EINVAL);

    UniqueFd root(::open(item.root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
            return outcome(Kind::changed, "the scanned folder is no longer there");
        return call_failed("cannot open", item.root, errno);
    }
    struct stat root_stat {};
    if (::fstat(root.get(), &root_stat) != 0) return call_failed("cannot read", item.root, errno);
    if (item.device != 0 && (static_cast<std::uint64_t>(root_stat.st_dev) != item.device ||
                             (item.root_inode != 0 && static_cast<std::uint64_t>(root_stat.st_ino) != item.root_inode)))
        return outcome(Kind::changed, "the scanned folder was replaced");

    tell_step(watch);
    int error = 0;
    UniqueFd parent = open_below(root.get(), item.names, item.names.size() - 1, &error);
    tell_step(watch);
    if (!parent) {
        if (error == ELOOP || error == ENOTDIR) return outcome(Kind::changed, "a folder on its path is now a link or a file");
        if (error == ENOENT) return outcome(Kind::changed, "a folder on its path is gone");
        return call_failed("cannot open", shown, error);
    }
    const std::string& name = item.names.back();
    struct stat st {};
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return outcome(Kind::changed, "it is gone");
        return call_failed("cannot read", shown, errno);
    }
    tell_step(watch);
    if (!same_identity(st, item)) return outcome(Kind::changed, "another item is at its place");
    if (S_ISDIR(st.st_mode) != item.folder)
        return outcome(Kind::changed, item.folder ? "it is no longer a folder" : "it is now a folder");

    std::uint64_t freed = 0;
    bool other_links = false;
    bool shared_storage = false;
    UniqueFd item_fd;
    if (item.folder) {
        UniqueFd folder(::openat(parent.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (!folder || ::fstat(folder.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
            return outcome(Kind::changed, "another item is at its place");
        const SysResult<FolderMeasure> measured = measure_folder(folder.get(), opened, item.logical_sizes, watch);
        if (!measured) {
            if (!still_wanted(watch)) return outcome(Kind::stopped, "no longer wanted");
            TrashOutcome out;
            out.error = measured.error();
            return out;
        }
        if (item.device != 0 && (item.size < measured->single || item.size > measured->all))
            return outcome(Kind::changed, "its size is not what the scan measured");
        freed = measured->freed;
        other_links = measured->other_links;
        shared_storage = measured->shared_storage;
    } else {
        // A scan that recorded no identities (from a volume's own tables, or through the fast-mode
        // helper) may measure otherwise: its items are checked by their kind and last write alone.
        // Allocated blocks change at writeback with nothing the person saw changed: they count
        // only where no last write was recorded to go by.
        if (item.device != 0 && (item.logical_sizes || item.modified == 0) &&
            measured_of(st, item.logical_sizes) != item.size)
            return outcome(Kind::changed, "its size is not what the scan measured");
        if (item.modified != 0 && static_cast<std::uint64_t>(std::max<time_t>(st.st_mtime, 0)) != item.modified)
            return outcome(Kind::changed, "it was written since the scan");
        other_links = st.st_nlink > 1;
        freed = other_links ? 0 : allocated_of(st);
        if (!kept.empty()) {
            if (!S_ISREG(st.st_mode)) return outcome(Kind::changed, "it is no longer a regular file");
            item_fd = UniqueFd(::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat opened {};
            if (!item_fd) return call_failed("cannot read", shown, errno);
            if (::fstat(item_fd.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
                return outcome(Kind::changed, "another item is at its place");
        }
    }

    // A duplicate goes only while another copy of its bytes stays.
    std::optional<KeptSeen> kept_seen;
    if (!kept.empty()) {
        std::optional<TrashOutcome> first_refusal;
        for (const KeptCopy& copy : kept) {
            KeptSeen seen;
            TrashOutcome checked = check_kept_copy(root.get(), item.root, copy, item_fd.get(), st, watch, &seen);
            if (checked.kind == Kind::stopped) return checked;
            if (checked.kind == Kind::moved) {
                kept_seen = std::move(seen);
                break;
            }
            if (!first_refusal) first_refusal = std::move(checked);
        }
        if (!kept_seen) return std::move(*first_refusal);
    }
    // The item itself, written to during the checks, is no longer what was compared or scanned.
    if (item_fd) {
        struct stat now {};
        if (::fstat(item_fd.get(), &now) != 0 || !same_stamp(now, st))
            return outcome(Kind::changed, "it was written to while it was checked");
    }

    // Blocks another file shares (a reflinked copy, a snapshot) stay when the file goes.
    if (!item.folder && freed > 0 && may_share_blocks(parent.get())) {
        const std::uint64_t shared = shared_of(parent.get(), name.c_str(), st);
        freed -= std::min(freed, shared);
        shared_storage = shared > 0;
    }

    if (!still_wanted(watch)) return outcome(Kind::stopped, "no longer wanted");
    tell_step(watch);
    const std::optional<std::string> parent_path = real_path_of(parent.get());
    if (!parent_path) return outcome(Kind::changed, "its folder is gone");
    const std::string resolved = (*parent_path == "/" ? "" : *parent_path) + "/" + name;
    // Right before the rename the item and the kept copy are looked at once more: a file still the
    // one checked, unchanged, and the copy still where it was, outside the trash, as it was compared.
    std::optional<TrashOutcome> late_refusal;
    const std::function<bool()> decide = [&] {
        // Bound to go on, or not, first: the looks come last, right before the rename.
        if (late_refusal || (watch && watch->decide && !watch->decide())) return false;
        if (!item.folder) {
            struct stat now {};
            if (::fstatat(parent.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_stamp(now, st))
                late_refusal = outcome(Kind::changed, "it changed right before the move");
        }
        if (!late_refusal && kept_seen) {
            struct stat now {};
            TrashOutcome looked = look_at_kept(root.get(), kept_seen->path, kept_seen->names, st, &kept_seen->st, &now);
            if (looked.kind != Kind::moved) late_refusal = std::move(looked);
        }
        return !late_refusal;
    };
    const std::function<void()> step = [&] { tell_step(watch); };
    // Path= tells the place the person saw: the scan's path, not what the folders are called now.
    TrashMove moved = move_entry(parent.get(), name, resolved, shown, st, &decide, &step);
    using End = TrashMove::End;
    if (moved.end == End::stopped) {
        if (late_refusal) return std::move(*late_refusal);
        return outcome(Kind::stopped, "no longer wanted");
    }
    if (moved.end == End::foreign_moved) {
        if (put_back(moved, parent.get(), name)) return outcome(Kind::changed, "another item took its place");
        TrashOutcome out = outcome(Kind::foreign_in_trash, foreign_text(moved));
        out.name = moved.entry;
        out.trash = moved.trash->path;
        return out;
    }
    if (moved.end == End::not_item) return outcome(Kind::changed, "another item took its place");
    if (moved.end == End::unsafe) return outcome(Kind::no_safe_move, kUnsafeText);
    if (moved.end != End::moved) {
        TrashOutcome out;
        out.error = std::move(moved.error);
        return out;
    }
    TrashOutcome out;
    out.kind = Kind::moved;
    out.freed = freed;
    out.other_links = other_links;
    out.shared_storage = shared_storage;
    out.name = moved.entry;
    return out;
}

}  // namespace brisklet::platform
