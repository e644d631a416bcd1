/*
 * Carries each Move to Trash through its stages and runs the moves of a lane one at a time.
 * TrashLanes::enqueue queues a PendingMove, and start_next takes the first one that start()
 * accepts, makes it the lane's current move and submits a job that calls run(). When that job
 * comes back, release() frees the lane for the next move. The work reports through the TrashWatch
 * from watch(), while a waiter in await() sleeps on changed_ and reads the stage, step count and
 * compare figures under lock_. Every stage change notifies changed_ after the lock is dropped.
 */
#include "modules/disk_usage/trash_moves.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace brisklet::modules::disk_usage {

PendingMove::PendingMove(std::uint32_t node, const void* scan, std::string path, Work work)
    : node_(node), scan_(scan), path_(std::move(path)), work_(std::move(work)) {}

// Every report counts as a step for await's no-progress clock, but the figures change only when a
// total comes with it. A report with total 0 keeps the last compared/total shown.
void PendingMove::progressed(std::uint64_t compared, std::uint64_t total) {
    std::lock_guard guard(lock_);
    ++steps_;
    if (total != 0) {
        compared_ = compared;
        total_ = total;
    }
}

bool PendingMove::wanted() const {
    std::lock_guard guard(lock_);
    return stage_ != Stage::abandoned;
}

bool PendingMove::decide() {
    {
        std::lock_guard guard(lock_);
        // Asked again for the next free name in the trash: the decision stands.
        if (stage_ == Stage::renaming) return true;
        // Still waiting, already done or abandoned: the rename must not go ahead.
        if (stage_ != Stage::running) return false;
        stage_ = Stage::renaming;
    }
    changed_.notify_all();
    return true;
}

// The lambdas capture this, so the watch may only be called while this PendingMove lives.
platform::TrashWatch PendingMove::watch() {
    platform::TrashWatch out;
    out.progressed = [this](std::uint64_t compared, std::uint64_t total) { progressed(compared, total); };
    out.wanted = [this] { return wanted(); };
    out.decide = [this] { return decide(); };
    return out;
}

// Once renaming or done, the outcome stands and the cancel is refused. The notify wakes await,
// which answers `why` when no work is out.
bool PendingMove::abandon(const Message& why) {
    {
        std::lock_guard guard(lock_);
        if (stage_ != Stage::waiting && stage_ != Stage::running) return false;
        stage_ = Stage::abandoned;
        why_ = why;
    }
    changed_.notify_all();
    return true;
}

bool PendingMove::abandoned() const {
    std::lock_guard guard(lock_);
    return stage_ == Stage::abandoned;
}

// Counting the start as a step makes the waiter restart its no-progress clock at the move's turn
// rather than at the press.
bool PendingMove::start() {
    {
        std::lock_guard guard(lock_);
        if (stage_ != Stage::waiting) return false;
        stage_ = Stage::running;
        ++steps_;
    }
    changed_.notify_all();
    return true;
}

// The work is taken out of work_ under the lock, so it runs at most once. working_ stays true
// until it comes back, which lets await hold back the answer for a cancelled move.
void PendingMove::run() {
    Work work;
    {
        std::lock_guard guard(lock_);
        if (stage_ != Stage::running) return;  // abandoned before a thread took it
        work = std::move(work_);
        work_ = nullptr;
        working_ = true;
    }
    // Runs on both the normal and the throwing path, so a waiter of an abandoned move never waits
    // on working_ forever.
    const auto came_back = [this] {
        {
            std::lock_guard guard(lock_);
            working_ = false;
        }
        changed_.notify_all();
    };
    std::optional<Result<disk::TrashedItem>> out;
    try {
        // Called without lock_, because the work calls progressed, wanted and decide, which take
        // this non-recursive mutex.
        out.emplace(work(*this));
    } catch (...) {
        came_back();
        throw;
    }
    work = nullptr;  // what it holds goes outside the lock
    finish(std::move(*out));
    came_back();
}

// Whichever comes first wins, either an outcome or an abandon. Any later outcome, from run, a
// refused submit or a thrown job, is dropped.
void PendingMove::finish(Result<disk::TrashedItem> outcome) {
    {
        std::lock_guard guard(lock_);
        // Abandoned, it decided nothing: the waiter has answered already.
        if (stage_ == Stage::done || stage_ == Stage::abandoned) return;
        stage_ = Stage::done;
        outcome_ = std::move(outcome);
    }
    changed_.notify_all();
}

// The ticket is copied under the lock and used outside it, so give_up never runs with lock_ held.
// Before start_next stores a ticket, this does nothing.
void PendingMove::let_go() {
    std::optional<platform::BoundedWorkers::Ticket> ticket;
    {
        std::lock_guard guard(lock_);
        ticket = ticket_;
    }
    if (ticket) ticket->give_up();
}

// Base rounded up to whole seconds plus total / slow_rate, with a rate of 0 taken as 1. For
// example, base 1500 ms with 10,000,000 bytes at 1,000,000 a second gives 2 + 10 = 12 seconds.
std::chrono::seconds PendingMove::OuterBound::of(std::uint64_t total) const {
    return std::chrono::ceil<std::chrono::seconds>(base) + std::chrono::seconds(total / std::max<std::uint64_t>(slow_rate, 1));
}

Result<disk::TrashedItem> PendingMove::await(std::chrono::steady_clock::duration no_progress,
                                             const std::function<std::optional<Message>()>& stuck,
                                             const OuterBound& outer, const Message& overdue,
                                             const std::function<void(const Seen&)>& tell, bool* gave_up,
                                             std::chrono::steady_clock::duration tick) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock guard(lock_);
    Clock::time_point since = Clock::now();
    std::optional<Clock::time_point> began;
    std::uint64_t steps = steps_;
    std::optional<Seen> told;
    Clock::time_point told_at{};
    // Marks the move abandoned while the lock is still held, unlocks before notifying, and returns
    // the message as the failed Result.
    const auto abandon = [&](Message why) -> Result<disk::TrashedItem> {
        stage_ = Stage::abandoned;
        why_ = why;
        guard.unlock();
        changed_.notify_all();
        return why;
    };
    for (;;) {
        if (stage_ == Stage::done) return std::move(*outcome_);
        const Clock::time_point now = Clock::now();
        // Only work that is out has a clock: a move waits its turn, and a rename once decided is
        // the outcome, however long either takes.
        const bool timed = stage_ == Stage::running || (stage_ == Stage::abandoned && working_);
        // The outer bound counts from the first time this waiter sees the move running, not from
        // the press.
        if (stage_ == Stage::running && !began) began = now;
        // Recomputed on each pass, so the bound grows once the compare reports its total.
        const auto bound = outer.of(total_);
        // Work that keeps progressing ends at its outer bound all the same; its drive answers.
        if (stage_ == Stage::running && now - *began >= bound)
            return abandon(Message(overdue).with("seconds", std::to_string(bound.count())));
        // A new step, or a stage without a clock, restarts the no-progress window.
        if (!timed || steps_ != steps) {
            since = now;
            steps = steps_;
        }
        if (stage_ == Stage::abandoned) {
            // Cancelled: answered once its work came back and took back what it began, or stopped.
            if (!working_ || now - since >= no_progress) return *why_;
        } else if (timed && now - since >= no_progress) {
            // No step for a while: a slow drive that answers is waited for; only one that does not
            // answer a look of its own gives the move up.
            guard.unlock();
            // stuck is called without the lock so the work can still report meanwhile. By the time
            // the lock is back the move may be done or cancelled, so only one still running is
            // given up.
            std::optional<Message> why = stuck ? stuck() : std::nullopt;
            guard.lock();
            since = Clock::now();
            steps = steps_;
            if (why && stage_ == Stage::running) {
                *gave_up = true;
                return abandon(*why);
            }
            continue;
        }
        const Seen seen{stage_ == Stage::abandoned ? Stage::running : stage_, compared_, total_};
        // The first look and every stage change are told at once. A change in figures alone is
        // told at most once per tick. Each tell re-runs the loop, since the state may have moved
        // while unlocked.
        if (tell && stage_ != Stage::abandoned &&
            (!told || (*told != seen && (told->stage != seen.stage || now - told_at >= tick)))) {
            told = seen;
            told_at = now;
            guard.unlock();
            tell(seen);
            guard.lock();
            continue;
        }
        // Sleeps until the nearest of tick, the end of the no-progress window and the outer bound,
        // but at least 1 ms so a passed deadline does not spin. For example, tick 250 ms with 4.9
        // s of a 5 s window gone waits 100 ms.
        Clock::duration wait = tick;
        if (timed) wait = std::min(wait, no_progress - (now - since));
        if (stage_ == Stage::running) wait = std::min(wait, Clock::duration(bound - (now - *began)));
        changed_.wait_for(guard, std::max(wait, Clock::duration(std::chrono::milliseconds(1))));
    }
}

TrashLanes::TrashLanes(std::shared_ptr<platform::BoundedWorkers> workers) : workers_(std::move(workers)) {}

// The lane is created on first use. start_next returns at once if the lane already has a current
// move.
void TrashLanes::enqueue(const std::string& lane, const std::shared_ptr<PendingMove>& move, const Message& refused) {
    {
        std::lock_guard guard(lock_);
        lanes_[lane].queued.emplace_back(move, refused);
    }
    start_next(lane);
}

// Only the lane's current move frees it. A late or repeated release for a move no longer current
// is ignored.
void TrashLanes::release(const std::string& lane, const PendingMove* move) {
    {
        std::lock_guard guard(lock_);
        const auto found = lanes_.find(lane);
        if (found == lanes_.end() || found->second.current.get() != move) return;
        found->second.current.reset();
    }
    start_next(lane);
}

// Both the node and the scan must match, so equal node ids of different scans are kept apart.
// Queued moves are listed even if already abandoned.
std::vector<std::shared_ptr<PendingMove>> TrashLanes::of_node(std::uint32_t node, const void* scan) {
    std::vector<std::shared_ptr<PendingMove>> out;
    std::lock_guard guard(lock_);
    for (const auto& [name, lane] : lanes_) {
        if (lane.current && lane.current->node() == node && lane.current->scan() == scan) out.push_back(lane.current);
        for (const auto& [move, refused] : lane.queued)
            if (move->node() == node && move->scan() == scan) out.push_back(move);
    }
    return out;
}

// Loops so that a move refused a thread is answered with its own message and the next one is
// tried. An emptied lane is erased from the map.
void TrashLanes::start_next(const std::string& name) {
    for (;;) {
        std::shared_ptr<PendingMove> move;
        std::optional<Message> refused;
        {
            std::lock_guard guard(lock_);
            const auto found = lanes_.find(name);
            if (found == lanes_.end()) return;
            Lane& lane = found->second;
            if (lane.current) return;
            while (!lane.queued.empty() && !move) {
                auto [next, why] = std::move(lane.queued.front());
                lane.queued.pop_front();
                // One cancelled while it waited is skipped.
                if (next->start()) {
                    move = std::move(next);
                    refused = std::move(why);
                }
            }
            if (!move) {
                lanes_.erase(found);
                return;
            }
            lane.current = move;
        }
        // A job that returns hands the lane on; one let go whose waiter answered, the waiter did.
        // One whose work threw failed alone: it is answered so and the lane goes on, and what it
        // threw goes on to the workers, which record it.
        const std::weak_ptr<TrashLanes> self = weak_from_this();
        auto ticket = workers_->submit(move->path(), platform::BoundedWorkers::Admit::kRefuseWhenFull,
                                       [self, move, name] {
                                           const auto hand_on = [&] {
                                               if (const auto lanes = self.lock()) lanes->release(name, move.get());
                                           };
                                           try {
                                               move->run();
                                           } catch (...) {
                                               move->finish(Message("error.disk.action_failed")
                                                                .with("path", utf8_lossy(move->path())));
                                               hand_on();
                                               throw;
                                           }
                                           hand_on();
                                       });
        // Stored under the move's lock for let_go to find.
        if (ticket) {
            std::lock_guard guard(move->lock_);
            move->ticket_ = std::move(ticket);
            return;
        }
        // Refused: answered with the message it was queued with. The lane is freed only if this
        // move is still its current one, and the loop moves on.
        move->finish(std::move(*refused));
        std::lock_guard guard(lock_);
        if (const auto found = lanes_.find(name); found != lanes_.end() && found->second.current == move)
            found->second.current.reset();
    }
}

}  // namespace brisklet::modules::disk_usage
