#pragma once

#include <chrono>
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

// How long a job run as the caller may go without ending a folder check (folder_access) or
// ending before its caller stops waiting for it: one look-up on a drive that does not answer.
inline constexpr std::chrono::milliseconds kCallerLookDeadline{5000};

enum class CallerRun {
    done,           // the job ran and ended
    no_identity,    // no thread, or not the caller's identity: the job did not run
    not_answering,  // the job has not ended and its last look-up is out past the deadline
};

struct CallerWait {
    std::chrono::steady_clock::duration deadline = kCallerLookDeadline;
    std::function<std::chrono::steady_clock::time_point()> now;  // the steady clock when empty
};

// Runs `job` on a thread of its own whose file-system uid, gid and groups are the caller's:
// what it opens is opened with the caller's rights, not with root's (the file-system
// capabilities go with the uid). Other threads keep theirs, and the thread ends with the identity
// it took. Waits while the job makes headway: each folder_access it ends restarts the deadline.
// A job that is given up on runs on by itself, so it owns all it touches.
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

// Whether this thread could list the folder: it opens it for reading as a folder, following
// links as a listing would. On a job's thread it counts as headway once it has answered.
FolderAccess folder_access(const std::string& path);

}  // namespace brisklet::platform
