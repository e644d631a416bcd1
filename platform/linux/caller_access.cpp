#include "platform/caller_access.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/bounded_workers.h"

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

// A job and its waiter: whether it ended and ran, and its look-ups begun and ended (one is out
// while they differ).
struct JobState {
    std::mutex lock;
    std::condition_variable ended_signal;
    bool ended = false;
    bool ran = false;
    std::atomic<std::uint64_t> looks_begun{0};
    std::atomic<std::uint64_t> looks_ended{0};
};

// The job this thread runs, if it is a job's thread; the thread holds its state while it runs.
thread_local JobState* current_job = nullptr;

constexpr std::chrono::milliseconds kLookInterval{20};

// The threads of one caller's share. A pool's threads take its caller's identity for each job;
// they serve no one else.
BoundedWorkers& caller_pool(const CallerIdentity& caller, const std::string& share) {
    static std::mutex lock;
    // Never destroyed: a thread let go may still be in its job when the process ends.
    static auto* pools = new std::map<std::tuple<std::uint32_t, std::uint32_t, std::vector<std::uint32_t>, std::string>,
                                      std::unique_ptr<BoundedWorkers>>();
    const std::lock_guard hold(lock);
    auto& pool = (*pools)[{caller.uid, caller.gid, caller.groups, share}];
    if (!pool)
        pool = std::make_unique<BoundedWorkers>(
            BoundedWorkers::Limits{.thread_name = "as-caller", .workers = kCallerWorkers, .cap = kCallerThreads});
    return *pool;
}

}  // namespace

CallerRun run_job_as_caller(const CallerIdentity& caller, std::function<void()> job, const CallerWait& wait) {
    auto state = std::make_shared<JobState>();
    static std::atomic<std::uint64_t> jobs{0};
    // Each job under a key of its own: jobs of one caller never wait behind each other's drives.
    auto ticket = caller_pool(caller, wait.share).submit(
        "job " + std::to_string(jobs.fetch_add(1)), BoundedWorkers::Admit::kRefuseWhenFull,
        [state, caller, job = std::move(job)]() mutable {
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
            job = nullptr;  // what the job holds goes before its waiter hears of the end
            std::lock_guard guard(state->lock);
            state->ended = true;
            state->ran = ran;
            state->ended_signal.notify_all();
        });
    if (!ticket) return CallerRun::busy;
    const auto now = [&wait] { return wait.now ? wait.now() : std::chrono::steady_clock::now(); };
    std::uint64_t seen = 0;  // the look-up out when the waiter last looked, by number; 0: none
    auto since = now();
    std::unique_lock guard(state->lock);
    while (!state->ended) {
        const std::uint64_t begun = state->looks_begun.load();
        if (begun == state->looks_ended.load()) {
            seen = 0;  // computing: no deadline
        } else if (begun != seen) {
            seen = begun;
            since = now();
        } else if (now() - since >= wait.deadline) {
            guard.unlock();
            // Its thread waits in a file system that does not answer: it is let go and ends
            // when the call comes back, into the state and job it holds.
            ticket->give_up();
            return CallerRun::not_answering;
        }
        state->ended_signal.wait_for(guard, kLookInterval);
        if (wait.waiting && !state->ended) {
            guard.unlock();
            wait.waiting();
            guard.lock();
        }
    }
    return state->ran ? CallerRun::done : CallerRun::no_identity;
}

void caller_look(const std::function<void()>& look) {
    JobState* job = current_job;
    if (job) job->looks_begun.fetch_add(1);
    look();
    if (job) job->looks_ended.fetch_add(1);
}

FolderAccess folder_access(const std::string& path) {
    FolderAccess access = FolderAccess::denied;
    caller_look([&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) access = FolderAccess::missing;
            return;
        }
        // Looking up "." needs search permission on the folder itself.
        const int self = ::openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (self >= 0) {
            access = FolderAccess::listable;
            ::close(self);
        }
        ::close(fd);
    });
    return access;
}

bool could_open_for_reading(int fd) {
    bool could = false;
    caller_look([&] {
        const std::string again = "/proc/self/fd/" + std::to_string(fd);
        const int opened = ::open(again.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (opened >= 0) {
            could = true;
            ::close(opened);
        }
    });
    return could;
}

}  // namespace brisklet::platform
