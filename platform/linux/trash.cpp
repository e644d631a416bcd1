#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "platform/disk_places.h"
#include "platform/path_text.h"

namespace brisklet::platform {
namespace {

// An owned descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

std::string errno_text(int error) { return std::system_category().message(error); }

// "what path: text" as describe() tells it.
SysError failed(std::string what, std::string path, int error) {
    return SysError::from_errno(std::move(what), std::move(path), error);
}

// A refusal of our own: no system call failed.
SysError refused(std::string why) { return SysError{"", "", 0, std::move(why)}; }

std::vector<std::string> split(std::string_view path) {
    const std::vector<std::string_view> parts = path_components(path);
    return {parts.begin(), parts.end()};
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "/" + parts[i];
    return out.empty() ? "/" : out;
}

// Opens a folder from "/" one component at a time, never through a link.
Fd open_folder_nofollow(const std::vector<std::string>& parts, std::size_t count, int* error) {
    Fd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; fd && i < count; ++i)
        fd = Fd(::openat(fd.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) *error = errno;
    return fd;
}

// Opens (creating it 0700 when missing) a folder inside `parent`, never through a link.
Fd open_or_make(int parent, const char* name, int* error) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        *error = errno;
        return Fd();
    }
    Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) *error = errno;
    return fd;
}

std::string deletion_date() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// A trash folder with its files/ and info/ opened.
struct TrashDir {
    Fd files;
    Fd info;
    std::string path_base;  // "" for absolute Path= values, else the top folder they are relative to
};

std::optional<TrashDir> open_trash_parts(Fd trash, std::string path_base, dev_t device, std::string* why) {
    struct stat st {};
    if (::fstat(trash.get(), &st) != 0 || st.st_dev != device) {
        *why = "the trash folder is on another file system";
        return std::nullopt;
    }
    int error = 0;
    TrashDir dir;
    dir.files = open_or_make(trash.get(), "files", &error);
    if (dir.files) dir.info = open_or_make(trash.get(), "info", &error);
    if (!dir.files || !dir.info) {
        *why = "cannot open the trash folder: " + errno_text(error);
        return std::nullopt;
    }
    dir.path_base = std::move(path_base);
    return dir;
}

std::optional<std::string> home_trash_path() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return std::string(data) + "/Trash";
    if (const auto home = system_places().home()) return *home + "/.local/share/Trash";
    return std::nullopt;
}

// The device of the nearest existing folder at or above `path`.
std::optional<dev_t> device_of_nearest(std::string path) {
    while (true) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return st.st_dev;
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || path == "/") return std::nullopt;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

std::optional<TrashDir> home_trash(dev_t device, std::string* why) {
    const auto trash = home_trash_path();
    if (!trash) return std::nullopt;
    if (device_of_nearest(*trash) != device) return std::nullopt;
    // The user's own data folder, links in it allowed: made and opened the ordinary way. Only its
    // files/ and info/ are opened without following links.
    std::string built;
    for (const std::string& p : split(*trash)) {
        built += "/" + p;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = "cannot make " + built + ": " + errno_text(errno);
            return std::nullopt;
        }
    }
    Fd readable(::open(trash->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable) {
        *why = "cannot open " + *trash + ": " + errno_text(errno);
        return std::nullopt;
    }
    return open_trash_parts(std::move(readable), "", device, why);
}

std::optional<TrashDir> top_trash(std::string_view resolved, dev_t device, std::string* why) {
    const auto mount = mount_holding(current_mounts(), resolved);
    if (!mount) {
        *why = "no mount holds it";
        return std::nullopt;
    }
    const std::vector<std::string> top_parts = split(mount->mount_point);
    int error = 0;
    Fd top = open_folder_nofollow(top_parts, top_parts.size(), &error);
    if (!top) {
        *why = "cannot open " + mount->mount_point + ": " + errno_text(error);
        return std::nullopt;
    }
    const std::string uid = std::to_string(::geteuid());
    // <top>/.Trash/<uid>: only when .Trash is a real folder with the sticky bit.
    if (Fd shared{::openat(top.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)}) {
        struct stat st {};
        if (::fstat(shared.get(), &st) == 0 && (st.st_mode & S_ISVTX)) {
            Fd mine = open_or_make(shared.get(), uid.c_str(), &error);
            struct stat own {};
            if (mine && ::fstat(mine.get(), &own) == 0 && own.st_uid == ::geteuid())
                if (auto dir = open_trash_parts(std::move(mine), mount->mount_point, device, why)) return dir;
        }
    }
    // <top>/.Trash-<uid>: ours, 0700.
    const std::string own_name = ".Trash-" + uid;
    Fd mine = open_or_make(top.get(), own_name.c_str(), &error);
    if (!mine) {
        *why = "cannot use " + join(top_parts, top_parts.size()) + "/" + own_name + ": " + errno_text(error);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(mine.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        *why = own_name + " is not a private folder of this user";
        return std::nullopt;
    }
    return open_trash_parts(std::move(mine), mount->mount_point, device, why);
}

std::string relative_to(std::string_view base, std::string_view path) {
    if (base.empty()) return std::string(path);
    if (base == "/") return std::string(path.substr(1));
    if (path.starts_with(base) && path.size() > base.size() && path[base.size()] == '/')
        return std::string(path.substr(base.size() + 1));
    return std::string(path);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Moves without replacing: RENAME_NOREPLACE, or a look first where the file system lacks it.
int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    struct stat st {};
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

}  // namespace

SysResult<std::string> resolve_parent(std::string_view path) {
    if (!path.starts_with('/')) return refused("not an absolute path");
    const std::vector<std::string> parts = split(path);
    if (parts.empty() || parts.back() == "." || parts.back() == "..") return refused("not a file or folder name");
    const std::string parent = join(parts, parts.size() - 1);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(parent.c_str(), nullptr), &std::free);
    if (!real) return failed("cannot resolve", parent, errno);
    std::string out = real.get();
    if (out != "/") out += "/";
    return out + parts.back();
}

SysStatus move_to_trash(std::string_view resolved) {
    const std::vector<std::string> parts = split(resolved);
    if (!resolved.starts_with('/') || parts.empty()) return refused("not an absolute path");
    const std::string& name = parts.back();
    int error = 0;
    Fd parent = open_folder_nofollow(parts, parts.size() - 1, &error);
    if (!parent) return failed("cannot open", join(parts, parts.size() - 1), error);
    struct stat item {};
    if (::fstatat(parent.get(), name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0)
        return failed("cannot read", std::string(resolved), errno);

    std::string why_home;
    std::string why_top;
    std::optional<TrashDir> trash = home_trash(item.st_dev, &why_home);
    if (!trash) trash = top_trash(resolved, item.st_dev, &why_top);
    if (!trash) {
        std::string why = why_top.empty() ? why_home : why_top;
        return SysError{"no trash folder on its file system", "", 0, std::move(why)};
    }

    const std::string info_text = "[Trash Info]\nPath=" + percent_encode(relative_to(trash->path_base, resolved), "/") +
                                  "\nDeletionDate=" + deletion_date() + "\n";
    for (int n = 1; n < 10000; ++n) {
        const std::string entry = n == 1 ? name : name + "." + std::to_string(n);
        const std::string info_name = entry + ".trashinfo";
        Fd info(::openat(trash->info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0600));
        if (!info) {
            if (errno == EEXIST) continue;
            return failed("cannot write the trash information", "", errno);
        }
        const bool written = write_all(info.get(), info_text) && ::fsync(info.get()) == 0;
        info = Fd();
        if (!written) {
            const int write_error = errno;
            ::unlinkat(trash->info.get(), info_name.c_str(), 0);
            return failed("cannot write the trash information", "", write_error);
        }
        const int moved = rename_no_replace(parent.get(), name.c_str(), trash->files.get(), entry.c_str());
        if (moved == 0) return {};
        ::unlinkat(trash->info.get(), info_name.c_str(), 0);
        if (moved == EEXIST) continue;  // a stray file of that name in files/
        return failed("cannot move it into the trash", "", moved);
    }
    return refused("no free name in the trash");
}

}  // namespace brisklet::platform
