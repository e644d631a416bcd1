#include "platform/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace brisklet::platform {

namespace fs = std::filesystem;

SysResult<std::string> read_file_checked(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SysError::from_errno("open", path.string(), errno);
    // A folder opens but fails its first read with EISDIR.
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return SysError::from_errno("read", path.string(), err);
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

std::optional<std::string> read_file(const fs::path& path) {
    auto r = read_file_checked(path);
    if (!r.ok()) return std::nullopt;
    return r.take_value();
}

SysStatus create_folders(const fs::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return SysError{"mkdir", dir.string(), ec.value(), ec.message()};
    return {};
}

SysStatus write_file_atomically(const fs::path& target, std::string_view data) {
    fs::path tmp = target;
    tmp += ".tmp";
    return write_file_through(target, tmp, data);
}

SysStatus write_file_through(const fs::path& target, const fs::path& tmp, std::string_view data) {
    if (target.has_parent_path()) TRY(create_folders(target.parent_path()));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return SysError::from_errno("open", tmp.string(), errno);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return SysError::from_errno("write", tmp.string(), err);
        }
        done += static_cast<std::size_t>(n);
    }
    int err = ::fsync(fd) != 0 ? errno : 0;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return SysError::from_errno("fsync", tmp.string(), err);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return SysError::from_errno("rename", target.string(), errno);
    return {};
}

}  // namespace brisklet::platform
