/*
 * Opens files for reading only when they are regular, optionally checked against a device and
 * inode recorded earlier, then reads them by offset or sequentially. open_checked reports why an
 * open failed, open drops that reason, open_regular skips the identity check, and open_listed
 * takes its size from the caller. A ContentFile owns its descriptor and closes it when destroyed
 * or assigned over.
 */
#include "platform/content_file.h"
#include "platform/shared_extents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brisklet::platform {

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a symlink describes itself, so it is not regular and yields
    // nullopt.
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size)};
}

namespace {

// O_NONBLOCK: a FIFO swapped in since the walk must not hold the open for ever. -1 with `error`
// set to the system's error, or to 0 when what is there is no regular file.
int open_regular_fd(const std::string& path, struct stat& st, int& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // An error of 0 together with -1 is how callers tell "not a regular file" apart from a system
    // failure.
    error = ::fstat(fd, &st) != 0 ? errno : 0;
    if (error != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

SysResult<ContentFile> ContentFile::open_checked(const std::string& path, const FileIdentity& expected) {
    struct stat st {};
    int error = 0;
    const int fd = open_regular_fd(path, st, error);
    if (fd < 0 && error != 0) return SysError::from_errno("open", path, error);
    const SysError replaced{std::string(kReplacedCall), path, 0, "not the file expected"};
    // The path opened but names no regular file, so it is reported like a swapped file rather than
    // as an errno.
    if (fd < 0) return replaced;
    // Wrapping the descriptor before the identity check lets the destructor close it when the
    // mismatch return below is taken.
    ContentFile file(fd, static_cast<std::uint64_t>(st.st_size));
    // Size is not compared: a file that grew or shrank but kept its device and inode still passes.
    if (static_cast<std::uint64_t>(st.st_dev) != expected.device || static_cast<std::uint64_t>(st.st_ino) != expected.inode)
        return replaced;
    return SysResult<ContentFile>(std::move(file));
}

std::optional<ContentFile> ContentFile::open(const std::string& path, const FileIdentity& expected) {
    auto file = open_checked(path, expected);
    if (!file.ok()) return std::nullopt;
    return file.take_value();
}

std::optional<ContentFile> ContentFile::open_regular(const std::string& path) {
    struct stat st {};
    int error = 0;
    const int fd = open_regular_fd(path, st, error);
    if (fd < 0) return std::nullopt;
    return ContentFile(fd, static_cast<std::uint64_t>(st.st_size));
}

std::optional<ContentFile> ContentFile::open_listed(const std::string& path, std::uint64_t listed_size) {
    // Nothing here checks the file type or reads the size; O_NOCTTY keeps a terminal from becoming
    // the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return ContentFile(fd, listed_size);
}

// Without the self check, a self-assignment would close the descriptor it keeps.
ContentFile& ContentFile::operator=(ContentFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        opened_size_ = other.opened_size_;
        other.fd_ = -1;
    }
    return *this;
}

ContentFile::~ContentFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint64_t> ContentFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::uint64_t> ContentFile::change_time_ns() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    // Change time in nanoseconds; 3 s and 250 ns give 3000000250.
    return static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
}

std::optional<std::size_t> ContentFile::read_at(std::uint64_t offset, void* buf, std::size_t len) const {
    for (;;) {
        // pread leaves the file offset alone, so it does not move where read continues. A signal
        // retries the read, and 0 means end of file.
        ssize_t n = ::pread(fd_, buf, len, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::nullopt;
    }
}

std::optional<std::size_t> ContentFile::read(void* buf, std::size_t len) const {
    for (;;) {
        ssize_t n = ::read(fd_, buf, len);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::nullopt;
    }
}

// Advice only; a failure is ignored.
void ContentFile::expect_sequential() const { ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

std::uint64_t ContentFile::shared_bytes() const { return shared_extent_bytes(fd_); }

}  // namespace brisklet::platform
