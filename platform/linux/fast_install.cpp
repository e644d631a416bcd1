/*
 * Puts a copy of the running program and a per-user polkit rules file in place as root, and takes
 * them away again. install_remembered_helper first checks that the rules folder and every folder
 * above the copies folder can be changed only by root (the rules folder also by polkitd). It then
 * writes the rule and then the copy, each through replace_file's temporary file and rename.
 * forget_remembered_helper removes the copy, its per-user folder and the rule directly when it
 * runs as root. Otherwise it runs pkexec on the copy with the forget switch.
 */
#include "platform/fast_install.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/helper_launch.h"

extern char** environ;

namespace brisklet::platform {

namespace fs = std::filesystem;

namespace {

// With 21 attempts and a 100 ms pause between each two, forget_as_root waits at most about 2 s (20
// pauses) for the copy to become removable.
constexpr int kForgetAttempts = 21;
constexpr std::chrono::milliseconds kForgetPause{100};

// With ENOENT, which is 2 on Linux, this gives strerror's text followed by " (os error 2)".
std::string system_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

std::string failure(const fs::path& path, int error) { return path.native() + ": " + system_text(error); }

// Debian's polkitd owns its rules folder; the daemon that reads the rules may also write them.
constexpr const char* kPolkitUser = "polkitd";

// Any failed lookup, a missing user included, gives no uid; a record longer than the 16384-byte
// buffer makes getpwnam_r fail with ERANGE and so also gives none.
std::optional<uid_t> uid_named(const char* name) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return found->pw_uid;
}

// A folder that root does not own, or that others may write to, could let them change what
// root later runs or reads.
std::optional<std::string> check_folder(const fs::path& folder, std::optional<uid_t> also_owner = std::nullopt) {
    struct stat st {};
    // lstat judges a link in the folder's place as itself, so it is refused as not a folder rather
    // than followed.
    if (::lstat(folder.c_str(), &st) != 0) return failure(folder, errno);
    if (!S_ISDIR(st.st_mode)) return folder.native() + " is not a folder";
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    // Example: root-owned 01777 passes through the sticky bit, root-owned 0775 fails, and 0755
    // owned by uid 1000 passes only when 1000 is also_owner.
    const bool owned = st.st_uid == 0 || (also_owner && st.st_uid == *also_owner);
    if (!owned || ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky))
        return folder.native() + " is not a folder only root can change";
    return std::nullopt;
}

// `folder` and every folder above it; the first may also belong to `also_owner`.
std::optional<std::string> check_folders_from(const fs::path& folder, std::optional<uid_t> also_owner = std::nullopt) {
    if (auto refused = check_folder(folder, also_owner)) return refused;
    // For "/a/b" this checks "/a/b" (with also_owner), then "/a" and "/" as root's alone; it stops
    // once at is the root, or for a relative path once no parent is left.
    for (fs::path at = folder; at != at.root_path() && at.parent_path() != at;) {
        at = at.parent_path();
        if (auto refused = check_folder(at)) return refused;
    }
    return std::nullopt;
}

// Makes `folder` (its parent checked already) a real folder of root's with mode 0755.
std::optional<std::string> own_folder(const fs::path& folder) {
    // An existing entry is accepted here; the open with O_NOFOLLOW and O_DIRECTORY then fails for
    // a link or non-folder, and fchown and fchmod act on exactly the folder opened.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return failure(folder, errno);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failure(folder, errno);
    const bool ok = ::fchown(fd, 0, 0) == 0 && ::fchmod(fd, 0755) == 0;
    const int error = errno;
    ::close(fd);
    if (!ok) return failure(folder, error);
    return std::nullopt;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes `target` whole: a temporary file beside it, owned by root with `mode`, renamed over it.
// `fill` writes the contents into the descriptor.
template <class Fill>
std::optional<std::string> replace_file(const fs::path& target, mode_t mode, Fill fill) {
    // For "r/x.rules" the temporary is "r/.x.rules.new"; a leftover from an interrupted run is
    // unlinked first, and O_EXCL with O_NOFOLLOW refuse any file or link that appears in between.
    const fs::path temporary = target.parent_path() / ("." + target.filename().native() + ".new");
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failure(temporary, errno);
    // Contents, owner, mode and fsync all come before the rename, so the target's name never shows
    // a partial or wrongly owned file; until fchmod the file stays 0600.
    bool ok = fill(fd) && ::fchown(fd, 0, 0) == 0 && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int error = errno;
    // A close error is reported only when nothing failed before, so the first error is kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        // When errno held 0, EIO is reported instead.
        return failure(target, error ? error : EIO);
    }
    return std::nullopt;
}

bool copy_running_program(int out) {
    // Reads this process's own executable 1 MiB at a time; errno is restored after close so
    // replace_file reports the read or write error.
    const int in = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!write_all(out, buffer.data(), static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    const int error = errno;
    ::close(in);
    errno = error;
    return ok;
}

bool runs_from(const fs::path& copy) {
    std::error_code a, b;
    const fs::path own = fs::canonical("/proc/self/exe", a);
    const fs::path there = fs::canonical(copy, b);
    // False when either path cannot be resolved, including when the copy does not exist yet.
    return !a && !b && own == there;
}

std::optional<std::string> forget_as_root(const FastModePlaces& places, uid_t user) {
    const fs::path copy = helper_copy_path(places, user);
    for (int attempt = 1;; ++attempt) {
        // A copy already gone counts as removed, and other failures are retried until the last
        // attempt's error is returned; the later rmdir succeeds only on an empty folder, and
        // neither it nor the rule's unlink can fail the call.
        if (::unlink(copy.c_str()) == 0 || errno == ENOENT) break;
        const int error = errno;
        if (attempt == kForgetAttempts) return failure(copy, error);
        std::this_thread::sleep_for(kForgetPause);
    }
    ::rmdir(copy.parent_path().c_str());
    ::unlink(helper_rule_path(places, user).c_str());
    return std::nullopt;
}

std::optional<std::string> forget_through_pkexec(const FastModePlaces& places, uid_t user) {
    const fs::path copy = helper_copy_path(places, user);
    // pkexec's own path, the copy's path, then the forget switch; the strings outlive the spawn,
    // which is given pointers into them.
    std::vector<std::string> all{places.pkexec.native(), copy.native(), std::string(kForgetSwitch)};
    std::vector<char*> args;
    for (std::string& a : all) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, places.pkexec.c_str(), nullptr, nullptr, args.data(), environ);
    if (error != 0) return places.pkexec.native() + ": " + system_text(error);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    // A child ended by a signal has no exit code and reports -1.
    return "removing the fast-mode copy ended with code " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace

fs::path helper_copy_path(const FastModePlaces& places, std::uint32_t user) {
    // For user 1000 this is copies/1000/brisklet.
    return places.copies / std::to_string(user) / "brisklet";
}

fs::path helper_rule_path(const FastModePlaces& places, std::uint32_t user) {
    // For user 1000 this is rules/49-brisklet-fast-mode-1000.rules.
    return places.rules / ("49-brisklet-fast-mode-" + std::to_string(user) + ".rules");
}

std::optional<std::string> user_name(std::uint32_t user) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return std::string(found->pw_name);
}

std::optional<std::string> install_remembered_helper(const FastModePlaces& places, std::uint32_t user,
                                                     const std::string& rule_text) {
    if (::geteuid() != 0) return "only root can remember fast mode";
    const fs::path copy = helper_copy_path(places, user);
    const fs::path rule = helper_rule_path(places, user);
    // The rules folder may belong to root or to polkitd when that user exists; the folders above
    // it must be root's.
    if (auto refused = check_folders_from(places.rules, uid_named(kPolkitUser))) return refused;
    // The copies folder itself is not checked: own_folder makes it root's at 0755 below.
    if (auto refused = check_folders_from(places.copies.parent_path())) return refused;

    // The rule first and the copy last: a copy never exists without its rule.
    auto written = replace_file(rule, 0644, [&](int fd) { return write_all(fd, rule_text.data(), rule_text.size()); });
    if (written) return written;
    // When the program already runs from the copy, the copy is kept as it is and only the rule was
    // rewritten.
    if (runs_from(copy)) return std::nullopt;
    // Outer folder first, then the per-user one inside it, each made root's before the copy is
    // written into it.
    if (auto failed = own_folder(places.copies)) return failed;
    if (auto failed = own_folder(copy.parent_path())) return failed;
    return replace_file(copy, 0755, copy_running_program);
}

std::optional<std::string> forget_remembered_helper(const FastModePlaces& places, std::uint32_t user) {
    // Anyone but root goes through pkexec unless lstat shows the copy missing; an lstat that fails
    // for another reason still goes through pkexec.
    if (::geteuid() == 0) return forget_as_root(places, user);
    struct stat st {};
    if (::lstat(helper_copy_path(places, user).c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
    return forget_through_pkexec(places, user);
}

}  // namespace brisklet::platform
