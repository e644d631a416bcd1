/*
 * Reads and writes whole files. read_left_file reads a regular file within a byte cap and a
 * deadline; it refuses links unless asked, other kinds of file and oversized files, or with
 * head_only keeps just the first cap bytes. read_file_checked and read_file read a file whole.
 * write_file_atomically writes a fresh temporary beside the target, fsyncs it and renames it over
 * the target. Before that it clears temporaries in that folder that earlier or vanished writers
 * left, recognised by the name pattern shared by temp_path_for and write_temp_pid.
 */
#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace brisklet::platform {

namespace fs = std::filesystem;

std::string_view left_file_refusal_name(LeftFileRefusal refusal) {
    switch (refusal) {
        case LeftFileRefusal::missing: return "missing";
        case LeftFileRefusal::link: return "link";
        case LeftFileRefusal::not_regular: return "not_regular";
        case LeftFileRefusal::too_large: return "too_large";
        case LeftFileRefusal::too_slow: return "too_slow";
        // unreadable, and any value outside the listed ones, fall through to "unreadable".
        case LeftFileRefusal::unreadable: break;
    }
    return "unreadable";
}

LeftFile read_left_file(const fs::path& path, const LeftFileRead& how) {
    const auto started = std::chrono::steady_clock::now();
    auto refused = [](LeftFileRefusal refusal, int error = 0) {
        LeftFile out;
        out.refusal = refusal;
        out.error = error;
        return out;
    };
    // O_NONBLOCK keeps open from waiting on a FIFO, O_NOCTTY keeps a terminal from becoming the
    // controlling one, and without follow_link a link at the path fails with ELOOP.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (how.follow_link ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return refused(LeftFileRefusal::missing, err);
        if (err == ELOOP) return refused(LeftFileRefusal::link, err);
        if (err == ENXIO) return refused(LeftFileRefusal::not_regular, err);  // a socket, or a FIFO without writer
        return refused(LeftFileRefusal::unreadable, err);
    }
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refused(LeftFileRefusal::unreadable, errno);
    if (!S_ISREG(st.st_mode)) return refused(LeftFileRefusal::not_regular);
    // With head_only a longer file is cut rather than refused, so its size is not checked.
    if (!how.head_only && static_cast<std::uint64_t>(st.st_size) > how.cap) return refused(LeftFileRefusal::too_large);
    // The size is a hint only (a /proc file says 0): the reads themselves are bounded.
    std::string data;
    char buf[65536];
    for (;;) {
        // The deadline is checked between reads only; a single read that blocks is not cut short.
        if (std::chrono::steady_clock::now() - started > how.deadline) return refused(LeftFileRefusal::too_slow);
        // Reads stop one byte past the cap, enough to tell an oversized file: with cap 10 and 10
        // bytes held, room is 1, and that byte makes 11 > 10, refused or, with head_only, cut back
        // to 10.
        const std::uint64_t room = how.cap + 1 - data.size();
        const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, room)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return refused(LeftFileRefusal::unreadable, errno);
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > how.cap) {
            if (!how.head_only) return refused(LeftFileRefusal::too_large);
            data.resize(static_cast<std::size_t>(how.cap));
            break;
        }
    }
    LeftFile out;
    out.bytes = std::move(data);
    return out;
}

// Reads to the end with no size limit; a failure names the call, "open" or "read", and the path.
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
    // An empty path asks for nothing and succeeds; folders that already exist are no error.
    if (dir.empty()) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return SysError{"mkdir", dir.string(), ec.value(), ec.message()};
    return {};
}

namespace {

constexpr std::string_view kTempMark = ".brisklet-";
constexpr std::string_view kTempEnd = ".tmp";

// Taken when the program loads: a temporary last written before it is no write of this process.
const std::chrono::system_clock::time_point g_process_start = std::chrono::system_clock::now();
// The kernel stamps files from a coarse clock, a little behind the one read above.
constexpr std::chrono::seconds kStampSlack{2};

// Counts per process, so two writes of one process never draw the same name.
std::atomic<std::uint64_t> g_temp_serial{0};

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// For target "d/a.json", pid 4321 and the first serial this gives "d/a.json.brisklet-4321-1.tmp".
fs::path temp_path_for(const fs::path& target) {
    fs::path tmp = target;
    tmp += std::string(kTempMark) + std::to_string(::getpid()) + '-' + std::to_string(++g_temp_serial) +
           std::string(kTempEnd);
    return tmp;
}

std::chrono::system_clock::time_point modified_at(const struct stat& st) {
    using namespace std::chrono;
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) +
                                                                          nanoseconds(st.st_mtim.tv_nsec)));
}

// The pid written in "<name>.brisklet-<digits>-<digits>.tmp" with a name before the mark; none
// for any other name.
std::optional<pid_t> write_temp_pid(std::string_view name) {
    // Tracing "a.json.brisklet-4321-1.tmp": ".tmp" goes, the mark is found at 6, numbers is
    // "4321-1" with the dash at 4, giving pid 4321; a name starting with the mark gives none, and
    // more than 9 pid digits are refused so stoi cannot overflow.
    if (!name.ends_with(kTempEnd)) return std::nullopt;
    name.remove_suffix(kTempEnd.size());
    const std::size_t mark = name.rfind(kTempMark);
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    const std::string_view numbers = name.substr(mark + kTempMark.size());
    const std::size_t dash = numbers.find('-');
    if (dash == std::string_view::npos || !all_digits(numbers.substr(0, dash)) || !all_digits(numbers.substr(dash + 1)) ||
        dash > 9)
        return std::nullopt;
    return static_cast<pid_t>(std::stoi(std::string(numbers.substr(0, dash))));
}

}  // namespace

void remove_stale_write_temps(const fs::path& dir) {
    // An empty dir means the current folder, as for a target without a parent.
    DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
    if (listing == nullptr) return;
    const int fd = ::dirfd(listing);
    const auto before = g_process_start - kStampSlack;
    while (const dirent* entry = ::readdir(listing)) {
        const auto pid = write_temp_pid(entry->d_name);
        if (!pid) continue;
        struct stat st {};
        // Only regular files are removed; links and other kinds with a matching name stay.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // Written before this process started, or by another process that no longer runs (one
        // killed moments before this one started).
        const bool writer_gone = *pid != ::getpid() && (*pid <= 0 || (::kill(*pid, 0) != 0 && errno == ESRCH));
        // kill with signal 0 only probes: ESRCH means no such process, while EPERM means one
        // exists and the file stays; a pid of 0 counts as gone unprobed, and this process's own
        // never does.
        if (modified_at(st) < before || writer_gone) ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(listing);
}

namespace {

// Writes the data to the open file, flushes and closes it.
SysStatus write_and_close(int fd, const fs::path& tmp, std::string_view data) {
    // Partial writes continue where they stopped; on a write error the descriptor is closed before
    // returning.
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return SysError::from_errno("write", tmp.string(), err);
        }
        done += static_cast<std::size_t>(n);
    }
    // An fsync error wins over a close error; either is reported as "fsync".
    int err = ::fsync(fd) != 0 ? errno : 0;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return SysError::from_errno("fsync", tmp.string(), err);
    return {};
}

}  // namespace

SysStatus write_file_atomically(const fs::path& target, std::string_view data) {
    // Folders come first, so the temporary can be created beside the target.
    if (target.has_parent_path()) TRY(create_folders(target.parent_path()));
    remove_stale_write_temps(target.parent_path());
    // A fresh name of our own: never a file or link that was there before. A name taken by a
    // process of the same id that ended moments ago is passed over.
    fs::path tmp;
    int fd = -1;
    // Only EEXIST leads to another name, at most 8 tries; any other error stops at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tmp = temp_path_for(target);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    // After 8 taken names this reports EEXIST.
    if (fd < 0) return SysError::from_errno("open", tmp.string(), errno);
    SysStatus written = write_and_close(fd, tmp, data);
    if (written.ok() && ::rename(tmp.c_str(), target.c_str()) != 0)
        written = SysError::from_errno("rename", target.string(), errno);
    // On any failure the temporary is removed and the target is left as it was.
    if (!written.ok()) ::unlink(tmp.c_str());
    return written;
}

}  // namespace brisklet::platform
