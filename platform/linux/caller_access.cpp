#include "platform/caller_access.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// A job's thread and its waiter: whether it ended and ran, and how many look-ups it has ended.
struct JobState {
    std::mutex lock;
    std::condition_variable ended_signal;
    bool ended = false;
    bool ran = false;
    std::atomic<std::uint64_t> looks{0};
};

// The job this thread runs, if it is a job's thread; the thread holds its state while it runs.
thread_local JobState* current_job = nullptr;

constexpr std::chrono::milliseconds kLookInterval{20};

}  // namespace

CallerRun run_job_as_caller(const CallerIdentity& caller, std::function<void()> job, const CallerWait& wait) {
    auto state = std::make_shared<JobState>();
    try {
        // The thread ends with the identity it took: nothing has to be given back. Left to end on
        // its own, it holds the state and the job.
        std::thread([state, caller, job = std::move(job)] {
            bool ran = false;
            if (take_identity(caller)) {
                current_job = state.get();
                try {
                    job();
                    ran = true;
                } catch (...) {
                }
                current_job = nullptr;
            }
            std::lock_guard guard(state->lock);
            state->ended = true;
            state->ran = ran;
            state->ended_signal.notify_all();
        }).detach();
    } catch (...) {
        return CallerRun::no_identity;
    }
    const auto now = [&wait] { return wait.now ? wait.now() : std::chrono::steady_clock::now(); };
    std::uint64_t seen = 0;
    auto since = now();
    std::unique_lock guard(state->lock);
    while (!state->ended) {
        if (const std::uint64_t looks = state->looks.load(); looks != seen) {
            seen = looks;
            since = now();
        } else if (now() - since >= wait.deadline) {
            return CallerRun::not_answering;
        }
        state->ended_signal.wait_for(guard, kLookInterval);
    }
    return state->ran ? CallerRun::done : CallerRun::no_identity;
}

FolderAccess folder_access(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (current_job) current_job->looks.fetch_add(1);
    if (fd >= 0) return FolderAccess::listable;
    return error == ENOENT ? FolderAccess::missing : FolderAccess::denied;
}

}  // namespace brisklet::platform
