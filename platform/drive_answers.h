#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bounded_workers.h"
#include "platform/clock.h"
#include "platform/worker_thread.h"

// Which drives answer: one record per mounted file system (by its device, the same at every place
// it is mounted, bind mounts included) of whether it answers. A drive answers until work on it
// passes its deadline or a probe of it gets no answer; it answers again as soon as any work on it
// comes back, a probe answers, or a look at it answers. While a drive does not answer, asking
// about it has a look at it now and then, on a thread of the record's own (one at a time per
// drive), so that it comes back without a restart. A record speaks only for its own mount: once
// its file system is no longer in the mount table, a drive mounted at its place is another.
//
// How to use it:
//   DriveAnswers& drives = system_drive_answers();
//   - Before touching a file: `if (!drives.answers(path))` answer "not answering" at once and start
//     nothing. answers() never blocks.
//   - Work that may block: `drives.run_within<T>(pool, path, admit, deadline, work)` runs it on
//     `pool` under the drive's key with a pass from the drive's share, waits at most `deadline`,
//     records a deadline passed (not answering) and a job come back (answers), and says which.
//   - By hand: take `drives.enter(path, share)` into the job (it holds the drive's share until the
//     job ends; its came_back() records the answer), submit under `pass->key()` (or
//     `drives.key(path)`, plus anything that tells the drive's jobs apart), and report
//     not_answering(path) when a wait for the job passes its deadline.
//   - Many short jobs on one drive (a file each): take `drives.gate(path, share, kind)` once per
//     drive, and its enter() for each job: the drive is known once, and a pass is taken and given
//     back without the record's lock.
//   - Roots asked about together (a probe waits at most its deadline): check(paths); a drive known
//     not to answer is not probed, but looked at when its last look is old, and waited for
//     kLookWait, so that the first request after it returns is served.
//   - drive_of(path).mount_point names the drive to a person.
namespace brisklet::platform {

// The mounted file system holding a path.
struct Drive {
    std::string key;          // names the drive in keyed work: "drive " and its device
    std::string mount_point;  // the mount holding the path; the path itself when none does
};

enum class DriveReach {
    kAnswered,      // the work came back in time
    kNotAnswering,  // the drive does not answer: known before, or the work passed its deadline
    kRefused,       // the drive's share or the pool was full; nothing ran
};

template <class T>
struct DriveReply {
    DriveReach reach = DriveReach::kRefused;
    std::optional<T> value;  // with kAnswered
};

// The mount table is read again when it is older than this.
inline constexpr std::chrono::seconds kMountsFresh{1};
// A drive that does not answer is looked at no more often than this.
inline constexpr std::chrono::seconds kLookEvery{1};
// How long check() waits for the look it starts at a drive recorded as not answering.
inline constexpr std::chrono::milliseconds kLookWait{300};
// Jobs run_within keeps out on one drive at once, stuck ones included.
inline constexpr std::size_t kDriveShare = 4;

class DriveAnswers {
public:
    using Clock = DeadlineWaiter::Clock;

    struct Seams {
        // The text of /proc/self/mountinfo.
        std::function<std::string()> mountinfo;
        // Whether each mount point answers, asked together; waits at most a probe's deadline.
        std::function<std::vector<bool>(const std::vector<std::string>& mount_points)> probe;
        // Looks at a mount point; may block for ever. True when it answered.
        std::function<bool(const std::string& mount_point)> look;
        ThreadStarter starter = system_thread_starter();
        std::shared_ptr<DeadlineWaiter> waiter = system_deadline_waiter();
    };

    explicit DriveAnswers(Seams seams);
    ~DriveAnswers();
    DriveAnswers(const DriveAnswers&) = delete;
    DriveAnswers& operator=(const DriveAnswers&) = delete;

    // The drive holding an absolute path, from the mount table read at most kMountsFresh ago.
    Drive drive_of(std::string_view path);
    std::string key(std::string_view path) { return drive_of(path).key; }
    // Reads the mount table now: a drive mounted since is known to what is asked next.
    void read_mounts();

    // Whether the drive holding `path` answers, from the record; never blocks. A drive that does
    // not answer is looked at (at most once per kLookEvery, one look out at a time).
    bool answers(std::string_view path);
    // Work on the drive holding `path` passed its deadline, or came back.
    void not_answering(std::string_view path);
    void answered(std::string_view path);
    // The mount points of the drives recorded as not answering that are still mounted, sorted.
    std::vector<std::string> not_answering_drives();

    // Whether each path's drive answers, from the mount table read now: a drive recorded as not
    // answering is not probed, but looked at when its last look is kLookEvery old and waited for
    // at most kLookWait; the others are probed together and what the probe learns is recorded.
    std::vector<bool> check(const std::vector<std::string>& paths);

    struct Door;

    // A place in a drive's share of jobs, held by the job until it ends.
    class Pass {
    public:
        Pass(Pass&&) noexcept;
        Pass& operator=(Pass&&) noexcept;
        ~Pass();
        const std::string& key() const;
        const std::string& mount_point() const;
        // The job came back: its drive answers.
        void came_back();

    private:
        friend class DriveAnswers;
        explicit Pass(std::shared_ptr<Door> door);
        std::shared_ptr<Door> door_;
    };

    // One drive's share of one kind of work, found once: its passes are taken and given back
    // without the record's lock, and it speaks for the drive as long as it is held.
    class Gate {
    public:
        // A pass; nothing when the drive does not answer (a look at it may start) or its share
        // is out.
        std::optional<Pass> enter() const;
        // Whether the drive answers, from the record; never blocks (a look may start).
        bool answers() const;
        // Work on the drive passed its deadline.
        void not_answering() const;
        // Passes of the drive (of any kind) given back so far: while it grows, work on the drive
        // comes back, however slowly.
        std::uint64_t passes_given_back() const;
        const std::string& key() const;
        const std::string& mount_point() const;

    private:
        friend class DriveAnswers;
        explicit Gate(std::shared_ptr<Door> door) : door_(std::move(door)) {}
        std::shared_ptr<Door> door_;
    };
    // The gate of the drive holding `path` for `kind` of work, `share` passes of it out at once.
    Gate gate(std::string_view path, std::size_t share = kDriveShare, std::string_view kind = {});

    // A pass for work on the drive holding `path`; nothing when the drive does not answer or
    // already has `share` passes of the same `kind` out (each kind of work its own share).
    std::optional<Pass> enter(std::string_view path, std::size_t share = kDriveShare, std::string_view kind = {});

    // Runs `work` on `pool` under the drive's key, holding a pass, and waits at most `deadline`
    // for its value (see the top of this file).
    template <class T>
    DriveReply<T> run_within(BoundedWorkers& pool, std::string_view path, BoundedWorkers::Admit admit,
                             Clock::duration deadline, std::function<T()> work, std::size_t share = kDriveShare) {
        if (!answers(path)) return {DriveReach::kNotAnswering, std::nullopt};
        auto pass = enter(path, share);
        if (!pass) return {answers(path) ? DriveReach::kRefused : DriveReach::kNotAnswering, std::nullopt};
        const std::string key = pass->key();
        auto out = std::make_shared<std::optional<T>>();
        auto ticket = pool.submit(key, admit, [out, pass = std::make_shared<Pass>(std::move(*pass)),
                                               work = std::move(work)]() mutable {
            *out = work();
            work = nullptr;
            pass->came_back();
        });
        if (!ticket) return {DriveReach::kRefused, std::nullopt};
        if (!ticket->wait_for(deadline)) {
            not_answering(path);
            return {DriveReach::kNotAnswering, std::nullopt};
        }
        return {DriveReach::kAnswered, std::move(*out)};  // written before the job was marked done
    }

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The program's record: the system's mount table, and its path probe (path_probe.h) for probes
// and looks alike.
DriveAnswers& system_drive_answers();

}  // namespace brisklet::platform
