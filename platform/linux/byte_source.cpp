/*
 * Opens files and block devices as ByteSource readers for positioned reads. open_byte_source
 * yields one reader for a path. open_volume_readers yields up to four readers over one open file,
 * each on its own duplicated descriptor; it makes four only when sysfs marks the underlying device
 * as without seek penalty. Each reader owns and closes its descriptor, and its size is fixed when
 * it is made.
 */
#include "platform/byte_source.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/file_io.h"

namespace brisklet::platform {

namespace {

// Copying is deleted so that each descriptor is closed by exactly one reader.
class FileByteSource final : public ByteSource {
public:
    FileByteSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileByteSource() override { ::close(fd_); }
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        // An offset past off_t's range gives an empty result instead of turning negative in the
        // cast.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return {};
        for (;;) {
            const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
            // A short count, or 0 at end of file, is returned as is; only EINTR is retried.
            if (n >= 0) return {static_cast<std::size_t>(n), 0};
            if (errno != EINTR) return {0, errno};
        }
    }
    std::uint64_t size() const override { return size_; }

private:
    int fd_;
    std::uint64_t size_;
};

// A block device's length comes from BLKGETSIZE64, 0 when that fails; a regular file uses st_size,
// with anything not positive giving 0.
std::uint64_t length_of(int fd, const struct stat& st) {
    if (S_ISBLK(st.st_mode)) {
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) return bytes;
        return 0;
    }
    return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// "0" in the queue's rotational flag means no seek penalty. A partition has no queue of its
// own; its parent device's is one level up.
bool known_without_seek_penalty(dev_t device) {
    const std::string base = "/sys/dev/block/" + std::to_string(major(device)) + ":" +
                             std::to_string(minor(device));
    // The device's own queue is tried first, then its parent's; the first readable non-empty flag
    // decides, and none gives false, so only one reader is made.
    for (const char* tail : {"/queue/rotational", "/../queue/rotational"}) {
        const auto flag = read_file(base + tail);
        if (flag && !flag->empty()) return flag->front() == '0';
    }
    return false;
}

}  // namespace

std::string os_error_text(int code) {
    char buffer[256] = {};
    // The returned pointer may be the library's own text instead of buffer, so it is used rather
    // than buffer, e.g. "No such file or directory (os error 2)".
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

OpenedSource open_byte_source(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return {nullptr, errno};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return {nullptr, error};
    }
    // Folders, pipes and character devices are refused with ENODEV.
    if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {nullptr, ENODEV};
    }
    return {std::make_unique<FileByteSource>(fd, length_of(fd, st)), 0};
}

OpenedReaders open_volume_readers(const std::string& device) {
    int fd = -1;
    do {
        fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return {{}, errno};
    // The readers hold duplicates, so closing this descriptor leaves them open.
    OpenedReaders result = open_volume_readers(fd);
    ::close(fd);
    return result;
}

OpenedReaders open_volume_readers(int fd) {
    OpenedReaders result;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {{}, errno};
    if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) return {{}, ENODEV};
    // For a block device this is the device itself; for a regular file, the device that holds it.
    const dev_t medium = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
    const int count = known_without_seek_penalty(medium) ? 4 : 1;
    for (int i = 0; i < count; ++i) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            // A failed duplicate after at least one success returns the readers made so far with
            // no error.
            if (result.readers.empty()) result.error = errno;
            break;
        }
        result.readers.push_back(std::make_unique<FileByteSource>(copy, length_of(copy, st)));
    }
    return result;
}

}  // namespace brisklet::platform
