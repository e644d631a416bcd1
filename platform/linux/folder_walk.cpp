/*
 * Walks folders through open descriptors without crossing into other mounts. OpenFolder owns a
 * folder descriptor, opened from a path or as a child of another, and can refuse a child that lies
 * on another mount. It lists its entries with getdents64 and a statx of each, and removes files.
 * HeldMount keeps an O_PATH descriptor of a folder together with the kernel's mount number for it,
 * read from /proc/self/fdinfo. attached later looks that number up in /proc/self/mountinfo.
 */
#include "platform/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace brisklet::platform {

namespace {

constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK | STATX_SIZE | STATX_BLOCKS |
                               STATX_MTIME;
// AT_NO_AUTOMOUNT keeps a stat from mounting an automount point; a link is reported as itself.
constexpr int kNoFollow = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
// Cached attributes as they are: a FUSE or network file system is not asked. Enough to tell the
// root of another mount, which the walk never enters, without waiting on a drive that stopped.
constexpr int kCached = kNoFollow | AT_STATX_DONT_SYNC;

// Sockets, FIFOs and devices become other.
WalkEntry::Type type_of(std::uint16_t mode) {
    if (S_ISDIR(mode)) return WalkEntry::Type::folder;
    if (S_ISLNK(mode)) return WalkEntry::Type::link;
    if (S_ISREG(mode)) return WalkEntry::Type::file;
    return WalkEntry::Type::other;
}

// 0, or the system's error number.
int stat_at(int dir, const char* name, int flags, WalkEntry& out) {
    struct statx st {};
    if (statx(dir, name, flags, kStatMask, &st) != 0) return errno;
    out.type = type_of(st.stx_mode);
    // A mount root only when the kernel both supports the attribute and sets it.
    out.mount_root = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    out.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    out.inode = st.stx_ino;
    out.links = st.stx_nlink;
    out.size = st.stx_size;
    // statx counts blocks in 512-byte units: 8 blocks give 4096 bytes.
    out.allocated = st.stx_blocks * 512;
    out.modified = st.stx_mtime.tv_sec;
    return 0;
}

}  // namespace

OpenFolder::~OpenFolder() {
    if (handle_ >= 0) close(handle_);
}

// Closes its own descriptor, then takes the other's with its listed flag and leaves the other at
// -1, so only one of them ever closes it.
OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) close(handle_);
        handle_ = other.handle_;
        listed_ = other.listed_;
        other.handle_ = -1;
    }
    return *this;
}

SysResult<OpenFolder> OpenFolder::open_path(const std::filesystem::path& path) {
    // With O_NOFOLLOW a link at the path fails instead of opening the folder it points to.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        return SysError::from_errno("open", path.native(), code);
    }
    return OpenFolder(fd);
}

SysResult<OpenFolder> OpenFolder::open_child(std::string_view name, bool same_mount) const {
    const std::string owned(name);
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // RESOLVE_NO_XDEV makes openat2 refuse with EXDEV any step into another mount.
    if (same_mount) {
        open_how how{};
        how.flags = kFlags;
        how.resolve = RESOLVE_NO_XDEV;
        const int fd = static_cast<int>(syscall(SYS_openat2, handle_, owned.c_str(), &how, sizeof how));
        if (fd >= 0) return OpenFolder(fd);
        const int code = errno;
        // Only ENOSYS or EPERM lead to the fallback below; any other error is final.
        if (code != ENOSYS && code != EPERM) return SysError::from_errno("openat2", owned, code);
        // A kernel (or a sandbox) without openat2: open it, then compare the two file systems.
        OpenFolder child(openat(handle_, owned.c_str(), kFlags));
        if (!child.is_open()) {
            const int code = errno;
            return SysError::from_errno("openat", owned, code);
        }
        struct stat mine {}, theirs {};
        // A child on another device is refused as EXDEV, and its destructor closes it.
        if (fstat(handle_, &mine) != 0 || fstat(child.handle_, &theirs) != 0 || mine.st_dev != theirs.st_dev)
            return SysError::from_errno("openat", owned, EXDEV);
        return child;
    }
    const int fd = openat(handle_, owned.c_str(), kFlags);
    if (fd < 0) {
        const int code = errno;
        return SysError::from_errno("openat", owned, code);
    }
    return OpenFolder(fd);
}

SysResult<WalkEntry> OpenFolder::stat_self() const {
    WalkEntry self;
    // AT_EMPTY_PATH with an empty name stats the folder itself through its descriptor.
    if (const int code = stat_at(handle_, "", AT_EMPTY_PATH | kNoFollow, self))
        return SysError::from_errno("statx", "", code);
    return self;
}

// Appends to out without clearing it; answered, when given, goes up once per getdents64 call and
// once per entry statted, failed ones included, and an entry whose stat fails is left out.
SysStatus OpenFolder::list(std::vector<WalkEntry>& out, std::atomic<std::uint64_t>* answered) const {
    const auto answer = [answered] {
        if (answered) answered->fetch_add(1, std::memory_order_relaxed);
    };
    // One 64 KiB buffer per thread, reused by every listing on that thread.
    thread_local std::vector<char> buffer(64 * 1024);
    const int fd = handle_;
    // A descriptor read to its end must be rewound, or a second listing would find nothing.
    if (listed_ && lseek(fd, 0, SEEK_SET) < 0) return SysError::from_errno("lseek", "", errno);
    listed_ = true;
    for (;;) {
        const ssize_t got = getdents64(fd, buffer.data(), buffer.size());
        answer();
        if (got < 0) return SysError::from_errno("getdents64", "", errno);
        if (got == 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            // Each record carries its own length, which leads to the next one.
            at += entry->d_reclen;
            const char* name = entry->d_name;
            // Skips "." and "..".
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            WalkEntry item;
            // A folder may be another mount's root: it is told from cached attributes first, and
            // only a folder of this mount, like every other entry, is read afresh, as du reads it.
            const bool maybe_mount = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
            int failed = maybe_mount ? stat_at(handle_, name, kCached, item) : 0;
            // A DT_DIR or DT_UNKNOWN entry that the cached attributes show as a mount root keeps
            // those attributes; any other entry, a DT_REG file for one, gets only the fresh statx.
            if (failed == 0 && !(maybe_mount && item.mount_root)) failed = stat_at(handle_, name, kNoFollow, item);
            answer();
            if (failed != 0) continue;
            item.name = name;
            out.push_back(std::move(item));
        }
    }
    return {};
}

SysStatus OpenFolder::remove_file(std::string_view name) const {
    const std::string owned(name);
    // Flags 0: a folder is not removed and fails with EISDIR.
    if (unlinkat(handle_, owned.c_str(), 0) == 0) return {};
    const int code = errno;
    return SysError::from_errno("unlinkat", owned, code);
}

SysResult<WalkEntry> stat_path(const std::filesystem::path& path) {
    WalkEntry entry;
    // The last part of the path is not followed.
    if (const int code = stat_at(AT_FDCWD, path.c_str(), kNoFollow, entry))
        return SysError::from_errno("statx", path.native(), code);
    return entry;
}

std::uint64_t open_file_limit() {
    struct rlimit limit {};
    // A failed query or no limit both give 1024.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return limit.rlim_cur;
}

namespace {

// A file of /proc, whole; nothing when it cannot be read.
std::optional<std::string> read_proc_file(const char* path) {
    // Read until the end, since /proc files report size 0.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            if (n < 0) return std::nullopt;
            return text;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::uint64_t> number_at(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parses the leading digits only: "29\n" gives 29, while text starting without a digit, or a
    // number past 64 bits, gives none.
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

}  // namespace

bool mountinfo_lists(std::string_view mountinfo, std::uint64_t mount_id) {
    std::size_t at = 0;
    while (at < mountinfo.size()) {
        // A last line without a newline ends at the end of the text.
        const std::size_t end = std::min(mountinfo.find('\n', at), mountinfo.size());
        const std::string_view line = mountinfo.substr(at, end - at);
        // The first field is the mount's number as the kernel writes it: digits only, no leading
        // zero, so "022" or "22x" never stand for mount 22.
        const std::string_view field = line.substr(0, line.find(' '));
        // Example: the line "29 1 8:1 / / rw" lists mount 29.
        if (field == std::to_string(mount_id)) return true;
        at = end + 1;
    }
    return false;
}

SysResult<HeldMount> HeldMount::hold(const std::filesystem::path& path) {
    // O_PATH: the folder is not opened on its file system, and nothing of it is read.
    const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        return SysError::from_errno("open", path.native(), code);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int code = errno;
        close(fd);
        return SysError::from_errno("fstat", path.native(), code);
    }
    // The mount number comes from this descriptor's own fdinfo entry, e.g. "mnt_id:\t29" gives 29.
    const std::string info_path = "/proc/self/fdinfo/" + std::to_string(fd);
    const auto info = read_proc_file(info_path.c_str());
    const auto line = info ? info->find("mnt_id:") : std::string::npos;
    std::optional<std::uint64_t> id;
    if (line != std::string::npos) {
        // 7 is the length of "mnt_id:"; spaces and tabs after it are skipped.
        std::string_view rest = std::string_view(*info).substr(line + 7);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        id = number_at(rest);
    }
    if (!id) {
        close(fd);
        // The descriptor is closed before each error return, so a failed hold owns nothing.
        return SysError{"fdinfo", info_path, ENOENT, "no mount number"};
    }
    // The device is the folder's st_dev as fstat gave it.
    return HeldMount(fd, *id, static_cast<std::uint64_t>(st.st_dev));
}

HeldMount& HeldMount::operator=(HeldMount&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) close(handle_);
        handle_ = other.handle_;
        mount_id_ = other.mount_id_;
        device_ = other.device_;
        other.handle_ = -1;
    }
    return *this;
}

HeldMount::~HeldMount() {
    if (handle_ >= 0) close(handle_);
}

SysResult<WalkEntry> HeldMount::stat_self() const {
    WalkEntry entry;
    if (const int code = stat_at(handle_, "", kNoFollow | AT_EMPTY_PATH, entry); code != 0)
        return SysError::from_errno("statx", "", code);
    return entry;
}

// No answer when mountinfo cannot be read; otherwise whether this process's mount table still
// lists the mount number held.
std::optional<bool> HeldMount::attached() const {
    const auto table = read_proc_file("/proc/self/mountinfo");
    if (!table) return std::nullopt;
    return mountinfo_lists(*table, mount_id_);
}

}  // namespace brisklet::platform
