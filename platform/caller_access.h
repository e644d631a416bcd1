#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace brisklet::platform {

// Whom a root helper answers: the identity the file system checks its requests against.
struct CallerIdentity {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::vector<std::uint32_t> groups;  // supplementary groups

    bool operator==(const CallerIdentity&) const = default;
};

// How long one look-up of a job run as the caller (folder_access, caller_look) may stay out
// before its caller stops waiting for the job: a drive that does not answer. The job's own
// computing between look-ups has no deadline.
inline constexpr std::chrono::milliseconds kCallerLookDeadline{5000};

// Jobs of one caller at once, and threads for them at most, those let go included, in each of
// the caller's shares (see CallerWait::share).
inline constexpr std::size_t kCallerWorkers = 4;
inline constexpr std::size_t kCallerThreads = 16;

enum class CallerRun {
    done,           // the job ran and ended
    no_identity,    // no thread, or not the caller's identity: the job did not run
    not_answering,  // the job has not ended and one look-up of it is out past the deadline
    busy,           // the caller's threads are all taken: the job did not run
};

struct CallerWait {
    std::chrono::steady_clock::duration deadline = kCallerLookDeadline;
    std::function<std::chrono::steady_clock::time_point()> now;  // the steady clock when empty
    // What the job waits on (a drive): each share has threads of its own, so that jobs stuck on
    // one drive never take the threads that jobs on another need. Empty: the caller's common share.
    std::string share;
    // Called on the waiting thread now and then while the job runs (outside any lock).
    std::function<void()> waiting;
};

// Runs `job` on one of the caller's own threads (a pool per caller and share, kCallerWorkers at
// once, kCallerThreads at most) whose file-system uid, gid and groups are the caller's: what it opens is
// opened with the caller's rights, not with root's (the file-system capabilities go with the uid).
// Other threads keep theirs. Waits until the job ends, unless one of its look-ups stays out past
// the deadline: that thread is then let go (it ends when the look-up comes back) and another
// takes its place. A job that is given up on runs on by itself, so it owns all it touches.
CallerRun run_job_as_caller(const CallerIdentity& caller, std::function<void()> job, const CallerWait& wait = {});

template <class T>
struct CallerAnswer {
    CallerRun run = CallerRun::no_identity;
    std::optional<T> value;  // what the job answered, when it is done
};

// run_job_as_caller with a job that answers a value. The job is kept by value: it must not refer
// to the caller's locals, which may be gone before it ends.
template <class Job>
CallerAnswer<std::invoke_result_t<Job&>> run_as_caller(const CallerIdentity& caller, Job job,
                                                       const CallerWait& wait = {}) {
    using T = std::invoke_result_t<Job&>;
    auto slot = std::make_shared<std::optional<T>>();
    CallerAnswer<T> answer;
    answer.run = run_job_as_caller(caller, [slot, job = std::move(job)]() mutable { slot->emplace(job()); }, wait);
    if (answer.run == CallerRun::done) answer.value = std::move(*slot);
    return answer;
}

enum class FolderAccess {
    listable,  // opened for reading its entries
    denied,    // there, or perhaps there, but not for this thread's identity
    missing,   // not there for this identity (it may look along the way)
};

// Whether this thread could list the folder and look at its entries: it opens it for reading as
// a folder, following links as a listing would, and looks up "." in it (search). A folder it may
// read but not search is denied: the sizes and times of its entries could not be had.
// On a job's thread it is a look-up (see caller_look).
FolderAccess folder_access(const std::string& path);

// Runs `look`, a call into a file system that may not come back, as one look-up of the job on
// this thread: while it is out, the job's waiter counts the deadline. Elsewhere it just runs it.
void caller_look(const std::function<void()>& look);

// Whether this thread could open the file or device behind `fd` for reading (as a look-up): it
// opens it again through /proc/self/fd, so the file's own permissions decide, with this
// thread's identity.
bool could_open_for_reading(int fd);

}  // namespace brisklet::platform
