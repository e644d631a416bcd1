#include "platform/caller_access.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace brisklet::platform {

namespace {

// The raw calls change this thread's credentials only; the C library's wrappers of setgroups
// would change every thread's.
bool take_identity(const CallerIdentity& caller) {
    std::vector<gid_t> groups(caller.groups.begin(), caller.groups.end());
    if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) return false;
    ::syscall(SYS_setfsgid, caller.gid);
    ::syscall(SYS_setfsuid, caller.uid);
    // Both calls answer the previous value; an invalid one asks without changing.
    const auto fsgid = static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1)));
    const auto fsuid = static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1)));
    return fsgid == caller.gid && fsuid == caller.uid;
}

}  // namespace

bool run_as_caller(const CallerIdentity& caller, const std::function<void()>& body) {
    bool ran = false;
    try {
        // The thread ends with the identity it took: nothing has to be given back.
        std::thread thread([&] {
            if (!take_identity(caller)) return;
            try {
                body();
                ran = true;
            } catch (...) {
            }
        });
        thread.join();
    } catch (...) {
        return false;
    }
    return ran;
}

FolderAccess folder_access(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return FolderAccess::listable;
    }
    return errno == ENOENT ? FolderAccess::missing : FolderAccess::denied;
}

}  // namespace brisklet::platform
