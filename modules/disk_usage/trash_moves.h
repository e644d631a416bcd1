#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/path_services.h"
#include "core/result.h"
#include "platform/bounded_workers.h"
#include "platform/trash.h"

// Moves to the trash of the items of one drive run one after another, in the order pressed,
// whatever scan they came from: each checks the item and a duplicate's kept copy when its own turn
// comes, so that two presses on a pair never both find the other copy there. Whoever pressed waits
// for the outcome as long as the move waits its turn, its work makes progress or its drive answers
// a look; the person may cancel it.
namespace brisklet::modules::disk_usage {

// One press of Move to Trash, from the press to its outcome. Its stage changes only under its
// lock: the work takes running to renaming right before the rename (decide), a cancel or a
// waiter that gives up takes waiting or running to abandoned; whichever comes first holds, so a
// move given up never renames afterwards.
class PendingMove {
public:
    enum class Stage : std::uint8_t { waiting, running, renaming, done, abandoned };
    using Work = std::function<Result<disk::TrashedItem>(PendingMove& move)>;

    // `scan` names the scan the node belongs to (compared, never followed).
    PendingMove(std::uint32_t node, const void* scan, std::string path, Work work);

    std::uint32_t node() const { return node_; }
    const void* scan() const { return scan_; }
    const std::string& path() const { return path_; }

    // For the work, on its thread. A step done (with the compare's bytes read so far, of
    // `total`, when total is not 0).
    void progressed(std::uint64_t compared, std::uint64_t total);
    // Whether the move is still wanted (not abandoned).
    bool wanted() const;
    // Running to renaming: true when the rename may go ahead (again, for another name in the
    // trash), false once the move was abandoned.
    bool decide();
    // The watch the platform's move reports to.
    platform::TrashWatch watch();

    // Waiting or running to abandoned, answered `why`; false once it renames or is done.
    bool abandon(const Message& why);
    bool abandoned() const;

    // What a waiter saw last: the stage and the compare's figures.
    struct Seen {
        Stage stage = Stage::waiting;
        std::uint64_t compared = 0;
        std::uint64_t total = 0;
        bool operator==(const Seen&) const = default;
    };
    // How long a move's work may run in all: `outer_base` and its compare's `total` bytes at
    // `slow_rate` bytes a second.
    struct OuterBound {
        std::chrono::steady_clock::duration base;
        std::uint64_t slow_rate = 1;
        std::chrono::seconds of(std::uint64_t total) const;
    };
    // Waits for the outcome: while the move waits its turn or renames, without a bound; while it
    // runs, as long as a step comes at least every `no_progress` or, when none came, `stuck` (asked
    // without the lock; it may wait for its own deadline) answers nothing: the drive answers, and the
    // clock starts again. When `stuck` answers a message, the move is abandoned with it (`*gave_up`
    // set). Work that keeps progressing is abandoned at `outer` all the same, as `overdue` with its
    // "seconds". A move cancelled while its work runs is answered once the work has come back (it
    // undoes what it began) or made no progress for `no_progress`. `tell` hears of each change of
    // what is seen, at most every `tick`.
    Result<disk::TrashedItem> await(std::chrono::steady_clock::duration no_progress,
                                    const std::function<std::optional<Message>()>& stuck,
                                    const OuterBound& outer, const Message& overdue,
                                    const std::function<void(const Seen&)>& tell, bool* gave_up,
                                    std::chrono::steady_clock::duration tick = std::chrono::milliseconds(250));

    // Lets the move's thread go when it is stuck (after it was abandoned).
    void let_go();

private:
    friend class TrashLanes;
    // Waiting to running; false when it was abandoned before its turn.
    bool start();
    // Runs the work on the calling thread and keeps its outcome, unless it was abandoned.
    void run();
    // The outcome without running: it could not be given a thread.
    void finish(Result<disk::TrashedItem> outcome);

    const std::uint32_t node_;
    const void* const scan_;
    const std::string path_;
    Work work_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    Stage stage_ = Stage::waiting;
    bool working_ = false;  // the work is out on its thread
    std::uint64_t steps_ = 0;
    std::uint64_t compared_ = 0;
    std::uint64_t total_ = 0;
    std::optional<Result<disk::TrashedItem>> outcome_;  // done
    std::optional<Message> why_;                        // abandoned
    std::optional<platform::BoundedWorkers::Ticket> ticket_;
};

// The moves of each drive (a lane, named by the drive's key) in the order pressed; one of a lane
// runs at a time, on the action workers, keyed by the item's path.
class TrashLanes : public std::enable_shared_from_this<TrashLanes> {
public:
    explicit TrashLanes(std::shared_ptr<platform::BoundedWorkers> workers);

    // Queues the move in `lane`; it runs once every move queued there before it is done or
    // abandoned. With no thread to run it, it answers `refused`.
    void enqueue(const std::string& lane, const std::shared_ptr<PendingMove>& move, const Message& refused);
    // The move is done or abandoned: the next of its lane may run.
    void release(const std::string& lane, const PendingMove* move);
    // The moves of `node` of the scan `scan` not yet answered.
    std::vector<std::shared_ptr<PendingMove>> of_node(std::uint32_t node, const void* scan);

private:
    struct Lane {
        std::deque<std::pair<std::shared_ptr<PendingMove>, Message>> queued;
        std::shared_ptr<PendingMove> current;
    };
    // Takes the lane's next move (the lock held) and hands it out to run.
    void start_next(const std::string& lane);

    std::shared_ptr<platform::BoundedWorkers> workers_;
    std::mutex lock_;
    std::map<std::string, Lane> lanes_;
};

}  // namespace brisklet::modules::disk_usage
