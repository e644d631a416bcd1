/*
 * Answers questions about processes and executables from /proc: the uid owning a process, the path
 * of its executable, and whether it runs a given image. process_runs_image compares opened files
 * rather than paths: the same device and inode is a match, and otherwise equal sizes with
 * byte-for-byte equal contents. same_program_image compares two paths, first in canonical form,
 * then by size and full contents.
 */
#include "platform/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "platform/file_io.h"

namespace brisklet::platform {

namespace fs = std::filesystem;

// The uid as decimal text serves as the identifier here.
std::optional<std::string> current_user_sid() { return std::to_string(getuid()); }

std::optional<std::string> process_user_sid(pid_t pid) {
    struct stat st {};
    std::string proc = "/proc/" + std::to_string(pid);
    // The owner of the /proc/<pid> folder is taken as the process's user.
    if (stat(proc.c_str(), &st) != 0) return std::nullopt;
    return std::to_string(st.st_uid);
}

std::optional<fs::path> process_image_path(pid_t pid) {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[1024];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    // readlink does not add a NUL and truncates silently, so a result that fills the buffer is
    // treated as cut short. Paths of 1024 bytes or more give nothing.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads up to `size` bytes at `offset`, repeating short reads; the count read, -1 on failure.
ssize_t read_at(int fd, unsigned char* out, std::size_t size, off_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, out + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0) return -1;
        // End of file: a short count is returned and callers treat it as a mismatch.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool same_bytes(int a, int b, off_t size) {
    // Files are compared in 64 KiB chunks. For example, a size of 100000 is read as 65536 bytes,
    // then 34464; any short read counts as different.
    std::array<unsigned char, 64 * 1024> left{}, right{};
    for (off_t at = 0; at < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(size - at, left.size()));
        if (read_at(a, left.data(), want, at) != static_cast<ssize_t>(want)) return false;
        if (read_at(b, right.data(), want, at) != static_cast<ssize_t>(want)) return false;
        if (std::memcmp(left.data(), right.data(), want) != 0) return false;
        at += static_cast<off_t>(want);
    }
    return true;
}

}  // namespace

bool runs_this_program(pid_t pid) { return process_runs_image(pid, "/proc/self/exe"); }

bool process_runs_image(pid_t pid, const fs::path& image) {
    if (pid <= 0) return false;
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    // Opening the exe link gives the file the process actually runs, even if its path has since
    // been replaced or removed.
    const Descriptor theirs(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
    const Descriptor ours(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    if (theirs.get() < 0 || ours.get() < 0) return false;
    struct stat a {}, b {};
    if (::fstat(theirs.get(), &a) != 0 || ::fstat(ours.get(), &b) != 0) return false;
    // Only regular files are compared.
    if (!S_ISREG(a.st_mode) || !S_ISREG(b.st_mode)) return false;
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
    return a.st_size == b.st_size && same_bytes(theirs.get(), ours.get(), a.st_size);
}

bool same_program_image(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    auto ca = fs::canonical(a, ea);
    auto cb = fs::canonical(b, eb);
    // Linux paths are case-sensitive, so canonical paths are compared exactly.
    if (!ea && !eb && ca == cb) return true;
    // When the canonical paths differ or cannot be resolved, the files are compared by size and
    // then by their whole contents.
    auto sa = fs::file_size(a, ea);
    auto sb = fs::file_size(b, eb);
    if (ea || eb || sa != sb) return false;
    // Both files are read whole into memory for the comparison.
    const auto da = read_file(a);
    if (!da) return false;
    const auto db = read_file(b);
    return db && *da == *db;
}

}  // namespace brisklet::platform
