#include "platform/ntfs_drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/bounded_workers.h"
#include "platform/byte_source.h"
#include "platform/file_io.h"
#include "platform/mount_looks.h"

namespace brisklet::platform {

namespace {

std::vector<MountEntry> current_mounts() {
    return parse_mountinfo(read_file("/proc/self/mountinfo").value_or(""));
}

bool is_fuse_type(std::string_view type) {
    return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.") || type.starts_with("fuseblk.");
}

bool is_fuse_block_type(std::string_view type) { return type == "fuseblk" || type.starts_with("fuseblk."); }

std::optional<dev_t> device_number(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string major_text(text.substr(0, colon));
    const std::string minor_text(text.substr(colon + 1));
    char* end = nullptr;
    const unsigned long major_number = std::strtoul(major_text.c_str(), &end, 10);
    if (major_text.empty() || *end) return std::nullopt;
    const unsigned long minor_number = std::strtoul(minor_text.c_str(), &end, 10);
    if (minor_text.empty() || *end) return std::nullopt;
    return makedev(major_number, minor_number);
}

bool says_ntfs(int fd) {
    std::uint8_t oem[11] = {};
    const ssize_t got = ::pread(fd, oem, sizeof oem, 0);
    return got == static_cast<ssize_t>(sizeof oem) && std::memcmp(oem + 3, "NTFS    ", 8) == 0;
}

std::vector<int> process_ids() {
    std::vector<int> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && *end == '\0') pids.push_back(static_cast<int>(pid));
    }
    ::closedir(proc);
    return pids;
}

std::vector<int> open_fds(int pid) {
    std::vector<int> fds;
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) return fds;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (entry->d_name[0] != '.' && *end == '\0') fds.push_back(static_cast<int>(fd));
    }
    ::closedir(dir);
    return fds;
}

std::string link_text(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The path with "." and ".." taken out, without following links; `base` for a relative one.
std::string lexically_absolute(const std::string& base, const std::string& path) {
    std::vector<std::string> parts;
    const std::string whole = path.starts_with('/') ? path : base + "/" + path;
    std::size_t at = 0;
    while (at <= whole.size()) {
        std::size_t end = whole.find('/', at);
        if (end == std::string::npos) end = whole.size();
        const std::string piece = whole.substr(at, end - at);
        if (piece == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        at = end + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

// The non-empty components of a path, by '/'.
std::vector<std::string_view> path_parts(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) out.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::optional<std::uint32_t> real_uid(int pid);

// The processes serving a FUSE mount: those holding /dev/fuse for its connection. A kernel that
// does not name the connection of a /dev/fuse file leaves the daemon known by its command line,
// and only for sure: the one process holding an unnamed /dev/fuse with an argument that is the
// mount point as an absolute path, running as the mount's user_id. Otherwise `refused` says why.
std::vector<int> fuse_daemons(const NtfsDrive& drive, dev_t mounted, Refusal& refused) {
    refused = Refusal::none;
    const std::string connection = std::to_string((static_cast<unsigned long>(major(mounted)) << 20) | minor(mounted));
    std::vector<int> by_connection;
    std::vector<int> unnamed;
    bool named = false;  // the kernel names the connections
    for (const int pid : process_ids()) {
        const std::string base = "/proc/" + std::to_string(pid);
        bool serves = false;
        bool holds_fuse = false;
        for (const int fd : open_fds(pid)) {
            if (link_text(base + "/fd/" + std::to_string(fd)) != "/dev/fuse") continue;
            holds_fuse = true;
            const std::string info = read_file(base + "/fdinfo/" + std::to_string(fd)).value_or("");
            const std::size_t at = info.find("fuse_connection:");
            if (at == std::string::npos) continue;
            named = true;
            std::size_t value = info.find_first_not_of(" \t", at + std::strlen("fuse_connection:"));
            const std::size_t end = info.find('\n', value);
            if (value != std::string::npos && info.substr(value, end - value) == connection) serves = true;
        }
        if (serves) by_connection.push_back(pid);
        if (holds_fuse && !serves) unnamed.push_back(pid);
    }
    if (named) return by_connection;
    std::vector<FuseDaemonSeen> seen;
    for (const int pid : unnamed)
        seen.push_back({pid, real_uid(pid), read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("")});
    const DaemonTold told = tell_daemon_by_arguments(seen, drive.mount_point, drive.user_id);
    if (!told.pid) {
        refused = told.refusal;
        return {};
    }
    return {*told.pid};
}

std::optional<std::uint32_t> real_uid(int pid) {
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status").value_or("");
    const std::size_t at = status.find("\nUid:");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(status.c_str() + at + 5, nullptr, 10));
}

// The NTFS device or image the daemons of a FUSE mount hold: one file (by device and inode),
// opened again through the daemon's own descriptor and checked to be the same.
OpenedVolume volume_of_daemons(const std::vector<int>& daemons) {
    struct Held {
        dev_t device;
        ino_t inode;
        bool regular;
        int pid;
    };
    std::optional<Held> found;
    int opened = -1;
    for (const int pid : daemons) {
        const std::string base = "/proc/" + std::to_string(pid) + "/fd/";
        for (const int fd : open_fds(pid)) {
            const std::string link = base + std::to_string(fd);
            struct stat before {};
            if (::stat(link.c_str(), &before) != 0 || !(S_ISREG(before.st_mode) || S_ISBLK(before.st_mode))) continue;
            if (found && found->device == before.st_dev && found->inode == before.st_ino) continue;
            const int candidate = ::open(link.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            if (candidate < 0) continue;
            struct stat after {};
            const bool same = ::fstat(candidate, &after) == 0 && after.st_dev == before.st_dev &&
                              after.st_ino == before.st_ino;
            if (!same || !says_ntfs(candidate)) {
                ::close(candidate);
                continue;
            }
            if (found) {  // two volumes: which one the mount reads cannot be told
                ::close(candidate);
                ::close(opened);
                return {nullptr, ENXIO, {}, Refusal::several_volumes};
            }
            found = Held{after.st_dev, after.st_ino, S_ISREG(after.st_mode), pid};
            opened = candidate;
        }
    }
    if (!found)
        return daemons.empty() ? OpenedVolume{nullptr, ENXIO, {}, Refusal::no_daemon}
                               : OpenedVolume{nullptr, ENODEV, {}, Refusal::not_ntfs};
    const std::optional<std::uint32_t> owner = real_uid(found->pid);
    return {std::make_shared<HeldVolume>(opened, found->regular || owner.value_or(1) != 0), 0, {}};
}

// The block device under /dev whose number is `number`, found without following links (/dev
// is the system's own); empty when there is none.
std::string block_device_node(dev_t number) {
    std::string found;
    DIR* dev = ::opendir("/dev");
    if (!dev) return found;
    while (const dirent* entry = ::readdir(dev)) {
        struct stat st {};
        if (::fstatat(::dirfd(dev), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISBLK(st.st_mode) && st.st_rdev == number) {
            found = std::string("/dev/") + entry->d_name;
            break;
        }
    }
    ::closedir(dev);
    return found;
}

OpenedVolume open_volume_now(const NtfsDrive& drive) {
    const std::optional<dev_t> mounted = device_number(drive.device_number);
    if (!mounted) return {nullptr, ENXIO, {}};
    if (is_fuse_type(drive.fs_type) && !is_fuse_block_type(drive.fs_type)) {
        Refusal refused = Refusal::none;
        const std::vector<int> daemons = fuse_daemons(drive, *mounted, refused);
        if (refused != Refusal::none) return {nullptr, ENXIO, kDaemonNotTold, refused};
        return volume_of_daemons(daemons);
    }
    // A kernel or fuseblk mount's number is its block device's.
    const std::string node = block_device_node(*mounted);
    if (node.empty()) return {nullptr, ENXIO, {}, Refusal::no_device};
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return {nullptr, errno, {}};
    struct stat after {};
    if (::fstat(fd, &after) != 0 || !S_ISBLK(after.st_mode) || after.st_rdev != *mounted) {
        ::close(fd);
        return {nullptr, ENXIO, {}};
    }
    return {std::make_shared<HeldVolume>(fd, false), 0, {}};
}

// Looks at what mounts hold off the asker, each waited for at most kMountLookDeadline.
MountLooks& mount_looks() {
    // Never destroyed: a late look may outlive the process's end.
    static auto* looks = new MountLooks(MountLooks::Limits{.workers = kMountLookWorkers, .threads = kMountLookThreads});
    return *looks;
}

template <class T>
using PendingLook = MountLooks::Pending<T>;

template <class T>
PendingLook<T> start_look(const std::string& key, std::uint32_t owner, std::function<T()> look) {
    return mount_looks().start<T>(key, owner, std::move(look));
}

std::string look_key(const NtfsDrive& drive) { return "mount " + drive.mount_point + "\n" + drive.device_number; }

// A FUSE mount does not say which file system it serves; the boot sector does. When the
// volume cannot be opened here (no privilege), the raw reader decides later. Without root, a
// daemon that cannot be seen leaves the source's own boot sector, read with the user's rights.
bool boot_sector_says_ntfs(const NtfsDrive& drive) {
    const OpenedVolume opened = open_volume_now(drive);
    if (opened.volume) return says_ntfs(opened.volume->fd());
    if (opened.error == ENODEV) return false;
    if (::geteuid() == 0) return true;
    const int fd = ::open(drive.device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return true;
    struct stat st {};
    const bool ntfs = ::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) || says_ntfs(fd);
    ::close(fd);
    return ntfs;
}

NtfsDrive drive_of(const MountEntry& mount, const std::vector<MountEntry>& mounts) {
    return NtfsDrive{mount.mount_point, mount.source, mount.root,    mount.fs_type,
                     mount.device,      mount.user_id, look_owner(mount, mounts)};
}

// Whether the mount reads a local device or image, told without following its source: a kernel
// or fuseblk mount's number is a block device under /dev; a FUSE mount's daemon holds what it
// reads (open_drive_volume). The user's own program may read the source itself.
bool is_local_mount(const MountEntry& mount) {
    if (mount.source.empty() || mount.source.front() != '/') return false;
    if (is_fuse_type(mount.fs_type) && !is_fuse_block_type(mount.fs_type)) return true;
    const std::optional<dev_t> number = device_number(mount.device);
    return number && !block_device_node(*number).empty();
}

PendingLook<bool> start_ntfs_look(const MountEntry& mount, const std::vector<MountEntry>& mounts) {
    const NtfsDrive drive = drive_of(mount, mounts);
    return start_look<bool>(look_key(drive) + "\nlocal", drive.share_owner(), [mount, drive] {
        if (!is_local_mount(mount)) return false;
        if (mount.fs_type == "ntfs" || mount.fs_type == "ntfs3") return true;
        return is_fuse_type(mount.fs_type) && boot_sector_says_ntfs(drive);
    });
}

Look answer_of(const std::optional<bool>& answer) {
    if (!answer) return Look::not_known;
    return *answer ? Look::yes : Look::no;
}

// A look that never began is told apart from one that did not answer.
Look answer_of(const MountLooks::Answer<bool>& answer) {
    return answer.end == LookEnd::not_started ? Look::not_looked_at : answer_of(answer.value);
}

Look is_local_ntfs(const MountEntry& mount, const std::vector<MountEntry>& mounts) {
    if (!may_be_ntfs_type(mount.fs_type)) return Look::no;
    PendingLook<bool> pending = start_ntfs_look(mount, mounts);
    return answer_of(mount_looks().finish(pending, mount_looks().now() + kMountLookDeadline));
}

}  // namespace

Look local_source_look(std::string_view source) {
    const std::string path(source);
    if (path.empty() || path.front() != '/') return Look::no;
    // The look waits on the mount holding the source: it takes a place of that mount's user.
    const std::vector<MountEntry> mounts = current_mounts();
    if (::geteuid() != 0) {
        const std::optional<MountEntry> holder = mount_holding(mounts, path);
        return answer_of(mount_looks().within<bool>("source " + path, holder ? look_owner(*holder, mounts) : 0,
                                                    kMountLookDeadline, [path] {
            struct stat st {};
            return ::stat(path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode));
        }));
    }
    // As root, from what the mounts of that source hold.
    Look found = Look::no;
    for (const MountEntry& mount : mounts) {
        if (mount.source != path || !is_local_mount(mount)) continue;
        if (!is_fuse_type(mount.fs_type) || is_fuse_block_type(mount.fs_type)) return Look::yes;
        const Look look = is_local_ntfs(mount, mounts);
        if (look == Look::yes) return Look::yes;
        // A look that did not answer says more than one that never began.
        if (look == Look::not_known || (look == Look::not_looked_at && found == Look::no)) found = look;
    }
    return found;
}

bool is_local_source(std::string_view source) { return local_source_look(source) == Look::yes; }

NtfsDriveLook look_for_ntfs_drive(std::string_view path) {
    const std::vector<MountEntry> mounts = current_mounts();
    const std::optional<MountEntry> mount = mount_holding(mounts, path);
    if (!mount) return {};
    const Look look = is_local_ntfs(*mount, mounts);
    if (look == Look::no) return {};
    return {look, drive_of(*mount, mounts)};
}

std::optional<NtfsDrive> ntfs_drive_of(std::string_view path) {
    NtfsDriveLook looked = look_for_ntfs_drive(path);
    if (looked.look != Look::yes) return std::nullopt;
    return std::move(looked.drive);
}

Look local_ntfs_drive_look(std::string_view mount_point) {
    const std::vector<MountEntry> mounts = current_mounts();
    const std::optional<MountEntry> mount = mount_holding(mounts, mount_point);
    if (!mount || mount->mount_point != mount_point) return Look::no;
    return is_local_ntfs(*mount, mounts);
}

bool is_local_ntfs_drive(std::string_view mount_point) { return local_ntfs_drive_look(mount_point) == Look::yes; }

NtfsDrivesSeen local_ntfs_drives_in(const std::optional<std::string>& scope) {
    const std::vector<MountEntry> table = current_mounts();
    const std::vector<MountEntry> mounts = mounts_concerning(table, scope);
    // Every look is out before any is waited for: stuck mounts cost one deadline together.
    std::vector<PendingLook<bool>> pending;
    pending.reserve(mounts.size());
    for (const MountEntry& mount : mounts) pending.push_back(start_ntfs_look(mount, table));
    const BoundedWorkers::Clock::time_point until = mount_looks().now() + kMountLookDeadline;
    NtfsDrivesSeen seen;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        const Look look = answer_of(mount_looks().finish(pending[i], until));
        if (look == Look::yes) seen.drives.push_back(drive_of(mounts[i], table));
        if (look == Look::not_known) seen.not_answering.push_back(mounts[i].mount_point);
        if (look == Look::not_looked_at) seen.not_looked_at.push_back(mounts[i].mount_point);
    }
    std::sort(seen.drives.begin(), seen.drives.end(),
              [](const NtfsDrive& a, const NtfsDrive& b) { return a.mount_point < b.mount_point; });
    seen.drives.erase(std::unique(seen.drives.begin(), seen.drives.end(),
                                  [](const NtfsDrive& a, const NtfsDrive& b) { return a.mount_point == b.mount_point; }),
                      seen.drives.end());
    for (std::vector<std::string>* named : {&seen.not_answering, &seen.not_looked_at}) {
        std::sort(named->begin(), named->end());
        named->erase(std::unique(named->begin(), named->end()), named->end());
    }
    return seen;
}

std::vector<std::string> local_ntfs_drives() {
    std::vector<std::string> drives;
    for (const NtfsDrive& drive : local_ntfs_drives_in().drives) drives.push_back(drive.mount_point);
    return drives;
}

HeldVolume::~HeldVolume() { ::close(fd_); }

std::shared_ptr<const HeldVolume> HeldVolume::duplicate() const {
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    return std::make_shared<HeldVolume>(copy, callers_must_open_);
}

DaemonTold tell_daemon_by_arguments(const std::vector<FuseDaemonSeen>& daemons, std::string_view mount_point,
                                    std::optional<std::uint32_t> user_id) {
    // A relative argument is read against a working folder the daemon has left, and argv[0] is
    // anything its starter chose: only an absolute argument after it counts.
    const std::string wanted = lexically_absolute("/", std::string(mount_point));
    const std::vector<std::string_view> wanted_parts = path_parts(wanted);
    // A relative argument may have named it when, its "." and "name/.." taken out, what follows
    // its leading ".." components is the mount point's last components, or nothing at all ("."
    // or ".." name whatever folder the daemon started in).
    const auto may_name = [&wanted_parts](const std::string& argument) {
        std::vector<std::string_view> parts;
        for (const std::string_view part : path_parts(argument)) {
            if (part == ".") continue;
            if (part == ".." && !parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else {
                parts.push_back(part);
            }
        }
        std::erase(parts, std::string_view(".."));
        return parts.size() <= wanted_parts.size() && std::equal(parts.rbegin(), parts.rend(), wanted_parts.rbegin());
    };
    std::vector<const FuseDaemonSeen*> naming;
    bool relative = false;
    for (const FuseDaemonSeen& daemon : daemons) {
        const std::string& line = daemon.command_line;
        const std::size_t first = std::min(line.find('\0'), line.size());
        for (std::size_t at = first + 1; at < line.size();) {
            const std::size_t end = std::min(line.find('\0', at), line.size());
            const std::string argument = line.substr(at, end - at);
            if (argument.starts_with('/') && lexically_absolute("/", argument) == wanted) {
                naming.push_back(&daemon);
                break;
            }
            if (!argument.starts_with('/') && !argument.starts_with('-') && may_name(argument)) relative = true;
            at = end + 1;
        }
    }
    if (naming.size() > 1) return {std::nullopt, Refusal::several_daemons};
    if (naming.empty()) return {std::nullopt, relative ? Refusal::relative_mount : Refusal::no_daemon};
    if (!user_id || naming.front()->uid != user_id) return {std::nullopt, Refusal::other_user};
    return {naming.front()->pid, Refusal::none};
}

std::optional<int> daemon_by_arguments(const std::vector<FuseDaemonSeen>& daemons, std::string_view mount_point,
                                       std::optional<std::uint32_t> user_id) {
    return tell_daemon_by_arguments(daemons, mount_point, user_id).pid;
}

OpenedVolume open_drive_volume(const NtfsDrive& drive) {
    MountLooks::Answer<OpenedVolume> opened = mount_looks().within<OpenedVolume>(
        look_key(drive) + "\nopen", drive.share_owner(), kMountLookDeadline, [drive] { return open_volume_now(drive); });
    // A look that never had a place says nothing of the mount.
    if (opened.end == LookEnd::not_started) return {nullptr, ETIMEDOUT, {}, Refusal::not_looked_at};
    if (!opened.value) return {nullptr, ETIMEDOUT, {}, Refusal::not_answering};
    return std::move(*opened.value);
}

}  // namespace brisklet::platform
