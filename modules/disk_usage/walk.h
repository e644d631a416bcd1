#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/scan/raw_folder.h"
#include "core/scan/scan_progress.h"
#include "platform/bounded_workers.h"
#include "platform/drive_answers.h"
#include "platform/folder_walk.h"

namespace brisklet::modules::disk_usage {

// How long a walk waits while no read of the file system answers (a disk spinning up answers
// within it) before it leaves out the folders still waiting.
inline constexpr std::chrono::milliseconds kReadDeadline{5000};

// Reader threads at once over every walk, on bounded workers, those a read holds in the kernel
// included: a walk that finds none left fails with "error.disk.thread".
inline constexpr unsigned kReaderCap = 256;

// What the walk of one target needs besides the folder. The walk's threads share the progress
// and the cancel flag, so that a thread held in the kernel may come back after its caller left.
struct WalkContext {
    std::uint64_t small_file_limit = 1'048'576;
    bool logical_sizes = false;  // st_size instead of the allocated blocks
    std::shared_ptr<scan::ScanProgress> progress = std::make_shared<scan::ScanProgress>();
    std::shared_ptr<const std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    unsigned threads = 0;  // readers; 0: one per processor this process may run on
    std::chrono::steady_clock::duration deadline = kReadDeadline;
    // Called on a worker with a folder's path before it reads that folder; tests hold reads there.
    std::function<void(const std::string&)> before_read;
    // Called on a closer before the folders a walk left unread close; tests hold closes there.
    std::function<void()> before_close;
    // The drives' record, asked about the root's drive while no read answers and told of a walk
    // that passed its deadline; none: the walk waits out its deadline alone.
    platform::DriveAnswers* drives = nullptr;
};

// The root of a walk: its last-write time (Unix seconds, 0 before 1970), whether a file system is
// mounted right there, and the mount it is seen through, held until the walk is over (none when
// the system does not tell it).
struct WalkRoot {
    std::uint64_t modified = 0;
    bool mount_root = false;
    std::shared_ptr<const platform::HeldMount> mount;
};

// Reads the root without following a link at it: "error.disk.cannot_open" {path, detail} when it
// cannot be read, "error.disk.not_a_directory" {path} when it is not a folder (a link to one too).
Result<WalkRoot> open_walk_root(const std::filesystem::path& root);

// The walk of a folder and everything below it on one file system, in parallel, on reader jobs
// of its own on the walks' bounded workers: a read that never comes back holds one of this walk's
// readers, which is let go when the walk ends; the folders it had opened and not read are closed
// then. The caller looks at it with tick(). Links, mount points and /proc, /sys, /dev count
// as files (a mount point as 0 bytes) and are not entered; the mount points are named. Every folder's own blocks count as its
// own_size, so the root's total is what du -sx counts. A file with several hard links counts
// once, at the same name on every walk of an unchanged tree. No call-stack frame and no
// descriptor is held per level, so chains of any depth are walked. Names are kept as the file
// system's bytes, UTF-8 or not: they make the paths the actions use.
class TreeWalk {
public:
    using Clock = std::chrono::steady_clock;
    struct State;

    // Starts the walk; the root itself is read by its first reader. "error.disk.thread" {detail}
    // when no reader can be started.
    static Result<TreeWalk> start(const std::filesystem::path& path, std::string name, std::uint64_t modified,
                                  WalkContext context);
    TreeWalk(TreeWalk&&) = default;
    TreeWalk& operator=(TreeWalk&&) = default;
    // A walk left before its end stops handing out folders; the reads under way finish alone.
    ~TreeWalk();

    // Looks at the walk at `now`: it ends once every folder is read, at once when cancelled, and
    // when no read of the file system has answered for the deadline, or at once when none has
    // answered since the last look and the drives' record says the drive does not answer: the
    // folders still waiting are then left out (denied), and those being read are named. True once
    // it has ended; no thread of the walk touches the tree after that.
    bool tick(Clock::time_point now);
    // Waits until every folder is read, or at most `most`.
    void wait(Clock::duration most) const;

    // After tick() answered true: the tree, taken once.
    scan::RawFolder take_tree();
    // The paths of the folders whose read did not answer, sorted.
    const std::vector<std::string>& not_answering() const { return not_answering_; }
    // After tick() answered true: the paths of the mount points met and not entered, sorted.
    std::vector<std::string> mount_points() const;

private:
    TreeWalk(std::shared_ptr<State> state, std::vector<platform::BoundedWorkers::Ticket> readers)
        : state_(std::move(state)), readers_(std::move(readers)) {}
    // The walk has ended: a reader still in a read is let go and no longer counts as a worker.
    void let_readers_go();
    std::shared_ptr<State> state_;
    std::vector<platform::BoundedWorkers::Ticket> readers_;
    bool ended_ = false;
    std::uint64_t answers_seen_ = 0;
    std::optional<Clock::time_point> answered_at_;
    std::vector<std::string> not_answering_;
};

struct WalkOutcome {
    scan::RawFolder tree;
    std::vector<std::string> not_answering;  // paths of folders left out because they did not answer
    std::vector<std::string> mount_points;   // mount points met and not entered, sorted
};

// Starts a TreeWalk and ticks it, on `now` (absent: the steady clock), until it ends.
Result<WalkOutcome> walk_folder_tree(const std::filesystem::path& path, std::string name, std::uint64_t modified,
                                     WalkContext context,
                                     const std::function<TreeWalk::Clock::time_point()>& now = nullptr);

}  // namespace brisklet::modules::disk_usage
