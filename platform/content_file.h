#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/sys_error.h"

namespace brisklet::platform {

// The call of open_checked's error when the path names something other than the file expected.
inline constexpr std::string_view kReplacedCall = "replaced";

// Where a regular file's content lives, as the path itself (not a link's target) shows it now.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
};

// The identity of the path when it names a regular file; nothing for links, folders, devices,
// FIFOs, sockets and paths that cannot be read.
std::optional<FileIdentity> regular_file_identity(const std::string& path);

// A regular file opened for reading its content only. Opening never blocks and never follows a
// link at the last component; whatever is found must be the regular file `expected` names.
class ContentFile {
public:
    static std::optional<ContentFile> open(const std::string& path, const FileIdentity& expected);
    // The same open, saying why nothing was opened: the system's error (ELOOP when a link is at
    // the path now), or a SysError of call kReplacedCall when what is there is not that file.
    static SysResult<ContentFile> open_checked(const std::string& path, const FileIdentity& expected);
    // The same open for any regular file at `path`: a FIFO, device, socket or link put there is
    // never waited on or followed, and gives nothing.
    static std::optional<ContentFile> open_regular(const std::string& path);
    // The open for a file a folder listing has just shown as a regular file of `listed_size`
    // bytes: the listing's status stands for the file's, so none is read again. A link put there
    // since is not followed, a FIFO never waited on and a terminal never made the controlling
    // one; read it with read_at only, which every stream (pipe, FIFO, socket, terminal) refuses,
    // so nothing is taken from one swapped in. Its opened_size() is the listed size.
    static std::optional<ContentFile> open_listed(const std::string& path, std::uint64_t listed_size);

    ContentFile(ContentFile&& other) noexcept : fd_(other.fd_), opened_size_(other.opened_size_) { other.fd_ = -1; }
    ContentFile& operator=(ContentFile&& other) noexcept;
    ContentFile(const ContentFile&) = delete;
    ContentFile& operator=(const ContentFile&) = delete;
    ~ContentFile();

    std::optional<std::uint64_t> size() const;
    // When the file's content or record last changed (its status change time, in nanoseconds),
    // which no caller can set back; nothing when it cannot be read.
    std::optional<std::uint64_t> change_time_ns() const;
    // The size the file had when it was opened.
    std::uint64_t opened_size() const { return opened_size_; }
    // Bytes read (0 at the end), nothing on an error; interrupted reads are retried.
    std::optional<std::size_t> read_at(std::uint64_t offset, void* buf, std::size_t len) const;
    std::optional<std::size_t> read(void* buf, std::size_t len) const;
    // Tells the system the file will be read from start to end once.
    void expect_sequential() const;
    // Bytes of its storage that another file shares (a reflinked copy, a snapshot): they stay
    // when the file goes. 0 where the file system does not tell.
    std::uint64_t shared_bytes() const;

private:
    ContentFile(int fd, std::uint64_t opened_size) : fd_(fd), opened_size_(opened_size) {}
    int fd_ = -1;
    std::uint64_t opened_size_ = 0;
};

}  // namespace brisklet::platform
