/*
 * Watches folders through inotify for entries appearing and disappearing, and describes entries
 * from stat data without following symlinks. open_folder_watcher creates the inotify descriptor
 * and hands it to an InotifyWatcher, which owns it and closes it. watch registers a folder and
 * answers its watch id, and read_batch waits for events and decodes them into WatchEvents tagged
 * with that id. list_folder and identify_entry build FolderEntry values through entry_from_stat.
 */
#include "platform/folder_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brisklet::platform {

namespace {

// IN_ONLYDIR makes watching a non-folder fail, IN_DONT_FOLLOW refuses a symlink at the path, and
// IN_EXCL_UNLINK drops events from children that are already unlinked.
constexpr std::uint32_t kFolderMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

FolderEntry entry_from_stat(std::string name, const struct stat& st) {
    return FolderEntry{std::move(name), static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec), S_ISDIR(st.st_mode)};
}

class InotifyWatcher final : public FolderWatcher {
public:
    explicit InotifyWatcher(int fd) : fd_(fd) {}
    ~InotifyWatcher() override { ::close(fd_); }

    SysResult<int> watch(const std::string& folder) override {
        const int id = ::inotify_add_watch(fd_, folder.c_str(), kFolderMask);
        // Watching a folder that is already watched answers its existing id.
        if (id >= 0) return id;
        return SysError::from_errno("inotify_add_watch", folder, errno);
    }

    SysResult<std::vector<WatchEvent>> read_batch(int wait_ms) override {
        std::vector<WatchEvent> batch;
        pollfd ready{fd_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, wait_ms);
        if (polled < 0) {
            if (errno != EINTR) return SysError::from_errno("poll", "", errno);
            // An interrupted wait gives an empty batch, not an error.
            return batch;
        }
        if (polled == 0) return batch;
        alignas(inotify_event) char buffer[64 * 1024];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0) {
            // The descriptor is non-blocking, so EAGAIN can still arrive after poll reported it
            // readable.
            if (errno != EINTR && errno != EAGAIN) return SysError::from_errno("read", "", errno);
            return batch;
        }
        if (got == 0) return SysError::from_errno("read", "", EIO);
        // Each record is the header plus len bytes of null-padded name: with the 16-byte header
        // and a len of 16, the next record starts 32 bytes on.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (at > got) break;
            WatchEvent out;
            out.watch = event.wd;
            out.cookie = event.cookie;
            out.directory = event.mask & IN_ISDIR;
            // strnlen trims the padding; an event on the watched folder itself has no name.
            if (event.len) out.name.assign(name, ::strnlen(name, event.len));
            // Overflow, unmount and forgotten are checked first, and masks that match none of
            // these are dropped.
            if (event.mask & IN_Q_OVERFLOW) out.change = WatchChange::overflow;
            else if (event.mask & IN_UNMOUNT) out.change = WatchChange::unmounted;
            else if (event.mask & IN_IGNORED) out.change = WatchChange::forgotten;
            else if (event.mask & (IN_CREATE | IN_MOVED_TO)) out.change = WatchChange::added;
            else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) out.change = WatchChange::removed;
            else continue;
            batch.push_back(std::move(out));
        }
        return batch;
    }

private:
    int fd_;
};

}  // namespace

bool folder_gone(const SysError& error) { return error.code == ENOENT || error.code == ENOTDIR; }

SysResult<std::unique_ptr<FolderWatcher>> open_folder_watcher() {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return SysError::from_errno("inotify_init1", "", errno);
    return std::unique_ptr<FolderWatcher>(std::make_unique<InotifyWatcher>(fd));
}

SysResult<std::vector<FolderEntry>> list_folder(const std::string& folder) {
    std::vector<FolderEntry> out;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return SysError::from_errno("open", folder, errno);
    // On success the DIR owns fd and closedir closes it; on failure fd must be closed here, with
    // errno saved first.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return SysError::from_errno("fdopendir", folder, error);
    }
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        struct stat st {};
        // An entry that went away meanwhile is simply not listed.
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        out.push_back(entry_from_stat(d->d_name, st));
    }
    ::closedir(dir);
    return out;
}

bool identify_entry(const std::string& path, FolderEntry& out) {
    struct stat st {};
    // For "/a/b" the name is "b"; a path with no slash is its own name.
    if (::lstat(path.c_str(), &st) != 0) return false;
    const std::size_t slash = path.rfind('/');
    out = entry_from_stat(slash == std::string::npos ? path : path.substr(slash + 1), st);
    return true;
}

}  // namespace brisklet::platform
