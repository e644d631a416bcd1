#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace brisklet::platform {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

IoOutcome failed(const fs::path& path, std::string error) { return IoOutcome{false, path, std::move(error)}; }

}  // namespace

ReadOutcome read_file_checked(const fs::path& path) {
    ReadOutcome out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.missing = errno == ENOENT;
        out.error = errno_text(errno);
        return out;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        out.error = errno_text(EISDIR);
        return out;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = errno_text(errno);
            ::close(fd);
            return out;
        }
        if (n == 0) break;
        out.data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    out.ok = true;
    return out;
}

std::optional<std::string> read_file(const fs::path& path) {
    auto r = read_file_checked(path);
    if (!r.ok) return std::nullopt;
    return std::move(r.data);
}

IoOutcome create_folders(const fs::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return failed(dir, ec.message());
    return {};
}

IoOutcome write_file_atomically(const fs::path& target, std::string_view data) {
    fs::path tmp = target;
    tmp += ".tmp";
    return write_file_through(target, tmp, data);
}

IoOutcome write_file_through(const fs::path& target, const fs::path& tmp, std::string_view data) {
    if (target.has_parent_path()) {
        auto made = create_folders(target.parent_path());
        if (!made.ok) return made;
    }
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return failed(tmp, errno_text(errno));
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return failed(tmp, errno_text(err));
        }
        done += static_cast<std::size_t>(n);
    }
    int err = ::fsync(fd) != 0 ? errno : 0;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return failed(tmp, errno_text(err));
    if (::rename(tmp.c_str(), target.c_str()) != 0) return failed(target, errno_text(errno));
    return {};
}

}  // namespace brisklet::platform
