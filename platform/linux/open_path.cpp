/*
 * Starts helper programs detached, and opens absolute paths or https addresses with the desktop's
 * default opener, using gio when it is executable and xdg-open otherwise. start_detached spawns
 * the child with an empty signal mask and reaps it on a detached thread. open_with_default_app
 * checks the target, builds the command and hands it to the given starter. check_opened_folder
 * confirms that a path opens as a real directory.
 */
#include "platform/open_path.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/worker_thread.h"

extern char** environ;

namespace brisklet::platform {
namespace {

constexpr const char* kGio = "/usr/bin/gio";
constexpr const char* kXdgOpen = "/usr/bin/xdg-open";

// Retries only on EINTR; any other waitpid failure ends the wait.
void reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

SysStatus start_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return SysError::from_errno("posix_spawn", "", EINVAL);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    // The child starts with no signal blocked, whatever mask the calling thread holds; the flag
    // set next makes spawn apply this mask.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // args[0] is used as a path, because posix_spawn does not search PATH.
    int rc = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return SysError::from_errno("posix_spawn", argv[0], rc);

    auto reaper = start_thread("", [pid] { reap(pid); });
    if (!reaper.ok()) {
        reap(pid);  // no thread to spare: the opener returns quickly, so wait here
        return {};
    }
    reaper->detach();  // it only waits for the child, so that no zombie is left behind
    return {};
}

bool is_openable_target(std::string_view target) {
    // An embedded NUL would cut the argument short once it is passed as a C string.
    if (target.find('\0') != std::string_view::npos) return false;
    return target.starts_with('/') || target.starts_with("https://");
}

std::vector<std::string> default_app_command(std::string_view target) {
    if (access(kGio, X_OK) == 0) return {kGio, "open", std::string(target)};
    return {kXdgOpen, std::string(target)};
}

SysStatus open_with_default_app(std::string_view target, const ProgramStarter& start) {
    if (!is_openable_target(target)) return SysError{"", "", 0, "not an absolute path or https address"};
    return start(default_app_command(target));
}

SysStatus check_opened_folder(const std::string& path) {
    // O_NOFOLLOW makes a symlink in the last component fail instead of opening its target.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return SysError::from_errno("open", path, errno);
    struct stat st {};
    const int err = ::fstat(fd, &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? 0 : ENOTDIR);
    ::close(fd);
    if (err != 0) return SysError::from_errno("fstat", path, err);
    return {};
}

}  // namespace brisklet::platform
