#include "platform/trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "platform/data_dir.h"
#include "platform/disk_places.h"
#include "platform/path_text.h"
#include "platform/random.h"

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

// Whether the folder `fd` lies on a file system that shows one fixed mode for everything (FAT,
// exFAT, NTFS, through the kernel or FUSE): asked to make the folder private, it still shows
// others' bits. Only those kinds are asked.
bool keeps_no_permissions(const MountEntry& mount, int fd) {
    static constexpr std::string_view kTypes[] = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuse", "fuseblk"};
    const bool maybe = mount.fs_type.starts_with("fuse.ntfs") || mount.fs_type.starts_with("fuse.exfat") ||
                       std::find(std::begin(kTypes), std::end(kTypes), mount.fs_type) != std::end(kTypes);
    if (!maybe) return false;
    (void)::fchmod(fd, 0700);
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0;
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
    // <top>/.Trash-<uid>: ours, 0700, or on a file system that keeps no permissions (every folder
    // shows one fixed mode) ours by its owner alone, as the desktop's own tools take it.
    const std::string own_name = ".Trash-" + uid;
    const bool made = ::mkdirat(top.get(), own_name.c_str(), 0700) == 0;
    Fd mine(::openat(top.get(), own_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!mine) {
        *why = "cannot use " + join(top_parts, top_parts.size()) + "/" + own_name + ": " + errno_text(errno);
        return std::nullopt;
    }
    // What was made for a trash that is then refused goes again.
    const auto unmake = [&] {
        if (!made) return;
        ::unlinkat(mine.get(), "files", AT_REMOVEDIR);
        ::unlinkat(mine.get(), "info", AT_REMOVEDIR);
        ::unlinkat(top.get(), own_name.c_str(), AT_REMOVEDIR);
    };
    struct stat st {};
    const bool owned = ::fstat(mine.get(), &st) == 0 && st.st_uid == ::geteuid();
    if (!owned || ((st.st_mode & 077) != 0 && !keeps_no_permissions(*mount, mine.get()))) {
        unmake();
        *why = own_name + " is not a private folder of this user";
        return std::nullopt;
    }
    auto dir = open_trash_parts(std::move(mine), mount->mount_point, device, why);
    if (!dir) {
        Fd again(::openat(top.get(), own_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (again) {
            mine = std::move(again);
            unmake();
        }
    }
    return dir;
}

std::string relative_to(std::string_view base, std::string_view path) {
    if (base.empty()) return std::string(path);
    if (base == "/") return std::string(path.substr(1));
    if (path.starts_with(base) && path.size() > base.size() && path[base.size()] == '/')
        return std::string(path.substr(base.size() + 1));
    return std::string(path);
}

// The real path of an open folder, as the kernel knows it.
std::optional<std::string> real_path_of(int fd) {
    char buffer[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
    if (n <= 0 || buffer[0] != '/') return std::nullopt;
    std::string out(buffer, static_cast<std::size_t>(n));
    if (out.ends_with(" (deleted)")) return std::nullopt;
    return out;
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

namespace {

// A move under way is recorded, before its info file is written, in a file of its own in the
// program's data folder, and the record removed once the move is done or undone; so an info file
// that a move cut short left behind is known as ours at the next start.
// This run's mark on its records: the process id and a random tag, so a record of an earlier run
// with the same process id is not taken for one under way.
const std::string& run_mark() {
    static const std::string mark = [] {
        std::uint8_t tag[8] = {};
        (void)fill_random(tag);
        std::string out = "move-" + std::to_string(::getpid()) + "-";
        for (const std::uint8_t byte : tag) out += "0123456789abcdef"[byte >> 4], out += "0123456789abcdef"[byte & 15];
        return out + "-";
    }();
    return mark;
}

class MoveRecord {
public:
    MoveRecord(int info_dir, const std::string& info_name, int files_dir, const std::string& entry) {
        const std::filesystem::path folder = app_data_file(kTrashRecordsFolder);
        const auto info_path = real_path_of(info_dir);
        const auto files_path = real_path_of(files_dir);
        if (folder.empty() || !info_path || !files_path) return;
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        ::chmod(folder.c_str(), 0700);
        path_ = (folder / (run_mark() + std::to_string(next_++))).native();
        Fd out(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        const std::string text = "info=" + percent_encode(*info_path + "/" + info_name, "/") + "\nfile=" +
                                 percent_encode(*files_path + "/" + entry, "/") + "\n";
        if (!out || !write_all(out.get(), text) || ::fsync(out.get()) != 0) {
            ::unlink(path_.c_str());
            path_.clear();
        }
    }
    ~MoveRecord() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    MoveRecord(const MoveRecord&) = delete;
    MoveRecord& operator=(const MoveRecord&) = delete;

private:
    static inline std::atomic<std::uint64_t> next_{0};
    std::string path_;
};

}  // namespace

void remove_interrupted_trash_entries() {
    const std::filesystem::path folder = app_data_file(kTrashRecordsFolder);
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(std::filesystem::symlink_status(folder, error))) return;
    const std::string& own = run_mark();
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().native();
        if (!name.starts_with("move-") || name.starts_with(own)) continue;  // this run's moves are under way
        std::string text;
        {
            Fd in(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            char buffer[16384];
            ssize_t n = 0;
            while (in && (n = ::read(in.get(), buffer, sizeof buffer)) > 0 && text.size() < 65536) text.append(buffer, n);
        }
        std::string info;
        std::string file;
        std::string_view rest = text;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            const std::string_view line = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            if (line.starts_with("info=")) info = percent_decode(line.substr(5));
            if (line.starts_with("file=")) file = percent_decode(line.substr(5));
        }
        struct stat st {};
        if (info.ends_with(".trashinfo") && info.starts_with('/') && file.starts_with('/') &&
            ::lstat(file.c_str(), &st) != 0 && errno == ENOENT)
            ::unlink(info.c_str());  // the move never happened: its info file is an orphan
        ::unlink(entry.path().c_str());
    }
}

namespace {

// Moves the entry `name` of `parent` (whose real path is `resolved`, the item's `item`) into the
// trash of its file system; the name it took there in `*entry_name`, and the trash's files/ folder
// in `*files`.
SysStatus move_entry(int parent, const std::string& name, std::string_view resolved, const struct stat& item,
                     std::string* entry_name, Fd* files, Fd* info_dir, const std::function<bool()>* decide = nullptr) {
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
        const MoveRecord record(trash->info.get(), info_name, trash->files.get(), entry);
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
        // The last moment the move can still be given up: past it, it renames.
        if (decide && *decide && !(*decide)()) {
            ::unlinkat(trash->info.get(), info_name.c_str(), 0);
            return refused("no longer wanted");
        }
        const int moved = rename_no_replace(parent, name.c_str(), trash->files.get(), entry.c_str());
        if (moved == 0) {
            if (entry_name) *entry_name = entry;
            if (files) *files = std::move(trash->files);
            if (info_dir) *info_dir = std::move(trash->info);
            return {};
        }
        ::unlinkat(trash->info.get(), info_name.c_str(), 0);
        if (moved == EEXIST) continue;  // a stray file of that name in files/
        return failed("cannot move it into the trash", "", moved);
    }
    return refused("no free name in the trash");
}

std::uint64_t allocated_of(const struct stat& st) { return static_cast<std::uint64_t>(st.st_blocks) * 512; }

std::uint64_t measured_of(const struct stat& st, bool logical) {
    return logical ? static_cast<std::uint64_t>(st.st_size) : allocated_of(st);
}

TrashOutcome outcome(TrashOutcome::Kind kind, std::string text = {}) {
    TrashOutcome out;
    out.kind = kind;
    out.error = refused(std::move(text));
    return out;
}

TrashOutcome call_failed(std::string call, std::string path, int error) {
    TrashOutcome out;
    out.kind = TrashOutcome::Kind::failed;
    out.error = failed(std::move(call), std::move(path), error);
    return out;
}

bool same_identity(const struct stat& st, const ScannedItem& item) {
    if (item.device == 0) return true;
    return static_cast<std::uint64_t>(st.st_dev) == item.device &&
           (item.inode == 0 || static_cast<std::uint64_t>(st.st_ino) == item.inode);
}

void tell_step(const TrashWatch* watch, std::uint64_t compared = 0, std::uint64_t total = 0) {
    if (watch && watch->progressed) watch->progressed(compared, total);
}

bool still_wanted(const TrashWatch* watch) { return !watch || !watch->wanted || watch->wanted(); }

// A folder's size as a scan measures it, and what moving it would free.
struct FolderMeasure {
    std::uint64_t all = 0;     // every hard-linked file counted
    std::uint64_t single = 0;  // no hard-linked file counted
    std::uint64_t freed = 0;   // allocated bytes whose every name lies inside
    bool other_links = false;
};

// Whether `name` in `dir` is the root of a mount.
bool is_mount_root(int dir, const char* name) {
    struct statx st {};
    if (::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO, &st) != 0) return false;
    return (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// Measures the folder `folder` (its own metadata `self`) the way the scan does: every entry on its
// device, a mount point as nothing, links not followed, a folder that cannot be read by its own
// blocks alone.
SysResult<FolderMeasure> measure_folder(int folder, const struct stat& self, bool logical, const TrashWatch* watch) {
    FolderMeasure out;
    out.all = out.single = measured_of(self, logical);
    out.freed = allocated_of(self);
    struct Linked {
        std::uint64_t seen = 0;
        std::uint64_t links = 0;
        std::uint64_t allocated = 0;
    };
    std::map<ino_t, Linked> linked;
    std::vector<Fd> stack;
    stack.emplace_back(::dup(folder));
    if (!stack.back()) return failed("dup", "", errno);
    while (!stack.empty()) {
        Fd dir = std::move(stack.back());
        stack.pop_back();
        if (!still_wanted(watch)) return refused("no longer wanted");
        tell_step(watch);
        const int listing = ::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) continue;  // counted by its own blocks, as the scan does
        DIR* stream = ::fdopendir(listing);
        if (!stream) {
            ::close(listing);
            continue;
        }
        struct CloseDir {
            void operator()(DIR* d) const { ::closedir(d); }
        };
        std::unique_ptr<DIR, CloseDir> owned(stream);
        while (const dirent* entry = ::readdir(stream)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            struct stat st {};
            if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (st.st_dev != self.st_dev || is_mount_root(dir.get(), name)) continue;  // counted as nothing
                out.all += measured_of(st, logical);
                out.single += measured_of(st, logical);
                out.freed += allocated_of(st);
                Fd child(::openat(dir.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (child) stack.push_back(std::move(child));
                continue;
            }
            out.all += measured_of(st, logical);
            if (st.st_nlink > 1) {
                Linked& link = linked[st.st_ino];
                link.seen += 1;
                link.links = st.st_nlink;
                link.allocated = allocated_of(st);
                continue;
            }
            out.single += measured_of(st, logical);
            out.freed += allocated_of(st);
        }
    }
    for (const auto& [inode, link] : linked) {
        if (link.seen >= link.links) {
            out.freed += link.allocated;
        } else {
            out.other_links = true;
        }
    }
    return out;
}

// Opens the folder `names[0, count)` below `root` without following a link; errno on failure.
Fd open_below(int root, const std::vector<std::string>& names, std::size_t count, int* error) {
    Fd fd(::dup(root));
    for (std::size_t i = 0; fd && i < count; ++i)
        fd = Fd(::openat(fd.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) *error = errno;
    return fd;
}

bool read_full(int fd, char* buffer, std::size_t size, std::size_t* got) {
    *got = 0;
    while (*got < size) {
        const ssize_t n = ::read(fd, buffer + *got, size - *got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *got += static_cast<std::size_t>(n);
    }
    return true;
}

enum class Compared : std::uint8_t { same, differs, stopped };

// Whether the two open files hold the same bytes (`total` of them, as the item's length says);
// each chunk read is told to the watch, which may stop the compare between chunks.
Compared same_bytes(int a, int b, std::uint64_t total, const TrashWatch* watch) {
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> left(kChunk);
    std::vector<char> right(kChunk);
    std::uint64_t compared = 0;
    for (;;) {
        if (!still_wanted(watch)) return Compared::stopped;
        std::size_t got_left = 0;
        std::size_t got_right = 0;
        if (!read_full(a, left.data(), kChunk, &got_left) || !read_full(b, right.data(), kChunk, &got_right))
            return Compared::differs;
        if (got_left != got_right || std::memcmp(left.data(), right.data(), got_left) != 0) return Compared::differs;
        compared += got_left;
        tell_step(watch, compared, std::max(total, compared));
        if (got_left < kChunk) return Compared::same;
    }
}

std::string shown_path(const std::string& root, const std::vector<std::string>& names) {
    std::string out = root;
    for (const std::string& name : names) {
        if (!out.ends_with('/')) out += '/';
        out += name;
    }
    return out;
}

// Checks one kept copy against the item (open for reading, its metadata `item`): moved only when
// it passes (Kind::moved).
TrashOutcome check_kept_copy(int root, const std::string& root_path, const std::vector<std::string>& names,
                             int item_fd, const struct stat& item, const TrashWatch* watch) {
    const std::string path = shown_path(root_path, names);
    auto with_kept = [&](TrashOutcome out) {
        out.kept = path;
        return out;
    };
    if (names.empty()) return with_kept(outcome(TrashOutcome::Kind::kept_missing, "no longer there"));
    int error = 0;
    Fd parent = open_below(root, names, names.size() - 1, &error);
    if (!parent) {
        if (error == ELOOP || error == ENOTDIR) return with_kept(outcome(TrashOutcome::Kind::kept_linked, "a folder on its path is a link"));
        return with_kept(outcome(TrashOutcome::Kind::kept_missing, errno_text(error)));
    }
    struct stat st {};
    if (::fstatat(parent.get(), names.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return with_kept(outcome(TrashOutcome::Kind::kept_missing, errno_text(errno)));
    if (S_ISLNK(st.st_mode)) return with_kept(outcome(TrashOutcome::Kind::kept_linked, "it is a link"));
    if (!S_ISREG(st.st_mode)) return with_kept(outcome(TrashOutcome::Kind::kept_missing, "not a regular file"));
    if (st.st_dev == item.st_dev && st.st_ino == item.st_ino)
        return with_kept(outcome(TrashOutcome::Kind::kept_linked, "a hard link of the same file"));
    if (st.st_size != item.st_size) return with_kept(outcome(TrashOutcome::Kind::kept_differs, "another length"));
    Fd kept(::openat(parent.get(), names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!kept) return with_kept(outcome(TrashOutcome::Kind::kept_missing, errno_text(errno)));
    struct stat opened {};
    if (::fstat(kept.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
        return with_kept(outcome(TrashOutcome::Kind::kept_missing, "replaced while checked"));
    tell_step(watch);
    const Compared compared = ::lseek(item_fd, 0, SEEK_SET) != 0
                                  ? Compared::differs
                                  : same_bytes(item_fd, kept.get(), static_cast<std::uint64_t>(item.st_size), watch);
    if (compared == Compared::stopped) return outcome(TrashOutcome::Kind::stopped, "no longer wanted");
    if (compared == Compared::differs) return with_kept(outcome(TrashOutcome::Kind::kept_differs, "other bytes"));
    return outcome(TrashOutcome::Kind::moved);
}

}  // namespace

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
    return move_entry(parent.get(), name, resolved, item, nullptr, nullptr, nullptr);
}

TrashOutcome trash_scanned_item(const ScannedItem& item, const std::vector<std::vector<std::string>>& kept) {
    return trash_scanned_item_watched(item, kept, nullptr);
}

TrashOutcome trash_scanned_item_watched(const ScannedItem& item, const std::vector<std::vector<std::string>>& kept,
                                        const TrashWatch* watch) {
    using Kind = TrashOutcome::Kind;
    if (item.names.empty() || !item.root.starts_with('/')) return call_failed("", "", EINVAL);
    const std::string shown = shown_path(item.root, item.names);
    for (const std::string& name : item.names)
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return call_failed("", shown, EINVAL);

    Fd root(::open(item.root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
            return outcome(Kind::changed, "the scanned folder is no longer there");
        return call_failed("cannot open", item.root, errno);
    }
    struct stat root_stat {};
    if (::fstat(root.get(), &root_stat) != 0) return call_failed("cannot read", item.root, errno);
    if (item.device != 0 && (static_cast<std::uint64_t>(root_stat.st_dev) != item.device ||
                             (item.root_inode != 0 && static_cast<std::uint64_t>(root_stat.st_ino) != item.root_inode)))
        return outcome(Kind::changed, "the scanned folder was replaced");

    tell_step(watch);
    int error = 0;
    Fd parent = open_below(root.get(), item.names, item.names.size() - 1, &error);
    tell_step(watch);
    if (!parent) {
        if (error == ELOOP || error == ENOTDIR) return outcome(Kind::changed, "a folder on its path is now a link or a file");
        if (error == ENOENT) return outcome(Kind::changed, "a folder on its path is gone");
        return call_failed("cannot open", shown, error);
    }
    const std::string& name = item.names.back();
    struct stat st {};
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return outcome(Kind::changed, "it is gone");
        return call_failed("cannot read", shown, errno);
    }
    tell_step(watch);
    if (!same_identity(st, item)) return outcome(Kind::changed, "another item is at its place");
    if (S_ISDIR(st.st_mode) != item.folder)
        return outcome(Kind::changed, item.folder ? "it is no longer a folder" : "it is now a folder");

    std::uint64_t freed = 0;
    bool other_links = false;
    Fd item_fd;
    if (item.folder) {
        Fd folder(::openat(parent.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (!folder || ::fstat(folder.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
            return outcome(Kind::changed, "another item is at its place");
        const SysResult<FolderMeasure> measured = measure_folder(folder.get(), opened, item.logical_sizes, watch);
        if (!measured) {
            if (!still_wanted(watch)) return outcome(Kind::stopped, "no longer wanted");
            TrashOutcome out;
            out.error = measured.error();
            return out;
        }
        if (item.device != 0 && (item.size < measured->single || item.size > measured->all))
            return outcome(Kind::changed, "its size is not what the scan measured");
        freed = measured->freed;
        other_links = measured->other_links;
    } else {
        // A scan that recorded no identities (from a volume's own tables, or through the fast-mode
        // helper) may measure otherwise: its items are checked by their kind and last write alone.
        if (item.device != 0 && measured_of(st, item.logical_sizes) != item.size)
            return outcome(Kind::changed, "its size is not what the scan measured");
        if (item.modified != 0 && static_cast<std::uint64_t>(std::max<time_t>(st.st_mtime, 0)) != item.modified)
            return outcome(Kind::changed, "it was written since the scan");
        other_links = st.st_nlink > 1;
        freed = other_links ? 0 : allocated_of(st);
        if (!kept.empty()) {
            if (!S_ISREG(st.st_mode)) return outcome(Kind::changed, "it is no longer a regular file");
            item_fd = Fd(::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat opened {};
            if (!item_fd) return call_failed("cannot read", shown, errno);
            if (::fstat(item_fd.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
                return outcome(Kind::changed, "another item is at its place");
        }
    }

    // A duplicate goes only while another copy of its bytes stays.
    if (!kept.empty()) {
        std::optional<TrashOutcome> first_refusal;
        bool kept_one = false;
        for (const auto& names : kept) {
            TrashOutcome checked = check_kept_copy(root.get(), item.root, names, item_fd.get(), st, watch);
            if (checked.kind == Kind::stopped) return checked;
            if (checked.kind == Kind::moved) {
                kept_one = true;
                break;
            }
            if (!first_refusal) first_refusal = std::move(checked);
        }
        if (!kept_one) return std::move(*first_refusal);
    }

    if (!still_wanted(watch)) return outcome(Kind::stopped, "no longer wanted");
    tell_step(watch);
    const std::optional<std::string> parent_path = real_path_of(parent.get());
    if (!parent_path) return outcome(Kind::changed, "its folder is gone");
    const std::string resolved = (*parent_path == "/" ? "" : *parent_path) + "/" + name;
    std::string entry;
    Fd files;
    Fd info;
    bool declined = false;
    const std::function<bool()> decide = [&] {
        declined = watch && watch->decide && !watch->decide();
        return !declined;
    };
    const SysStatus moved = move_entry(parent.get(), name, resolved, st, &entry, &files, &info, &decide);
    if (declined) return outcome(Kind::stopped, "no longer wanted");
    if (!moved) {
        TrashOutcome out;
        out.error = moved.error();
        return out;
    }
    // What went is checked again; anything else put there between the look and the move goes back.
    struct stat in_trash {};
    if (::fstatat(files.get(), entry.c_str(), &in_trash, AT_SYMLINK_NOFOLLOW) != 0 || in_trash.st_dev != st.st_dev ||
        in_trash.st_ino != st.st_ino) {
        if (rename_no_replace(files.get(), entry.c_str(), parent.get(), name.c_str()) == 0)
            ::unlinkat(info.get(), (entry + ".trashinfo").c_str(), 0);
        return outcome(Kind::changed, "another item took its place");
    }
    TrashOutcome out;
    out.kind = Kind::moved;
    out.freed = freed;
    out.other_links = other_links;
    out.name = entry;
    return out;
}

}  // namespace brisklet::platform
