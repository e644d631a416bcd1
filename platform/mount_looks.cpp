#include "platform/mount_looks.h"

namespace brisklet::platform {

namespace {

// What a look's job and its asker both see.
struct Flags {
    enum : int { kWaiting, kBegan, kNeverBegins };
    std::atomic<int> stage{kWaiting};
    std::atomic<bool> ended{false};  // it began and came back, or threw
};

}  // namespace

struct MountLooks::Run {
    std::string key;
    std::shared_ptr<Flags> flags = std::make_shared<Flags>();
    std::optional<BoundedWorkers::Ticket> ticket;
};

MountLooks::MountLooks(Limits limits, ThreadStarter starter, std::shared_ptr<DeadlineWaiter> waiter)
    : limits_(std::move(limits)), starter_(std::move(starter)), waiter_(std::move(waiter)) {}

MountLooks::~MountLooks() = default;

MountLooks::Clock::time_point MountLooks::now() const { return waiter_->now(); }

BoundedWorkers& MountLooks::pool_of(std::uint32_t owner) {
    const std::lock_guard hold(lock_);
    auto& pool = pools_[owner];
    if (!pool)
        pool = std::make_unique<BoundedWorkers>(
            BoundedWorkers::Limits{.thread_name = limits_.thread_name, .workers = limits_.workers, .cap = limits_.threads},
            starter_, waiter_);
    return *pool;
}

std::shared_ptr<MountLooks::Run> MountLooks::start_job(const std::string& key, std::uint32_t owner,
                                                       std::function<void()> work, LookEnd& refused) {
    {
        const std::lock_guard hold(lock_);
        if (const auto at = late_.find(key); at != late_.end()) {
            if (!at->second->flags->ended.load()) {
                refused = LookEnd::still_out;
                return nullptr;
            }
            late_.erase(at);
        }
    }
    auto run = std::make_shared<Run>();
    run->key = key;
    {
        const std::lock_guard hold(lock_);
        // Looks that ended are forgotten, and with them the mounts no look is out at, so that
        // mounts that came and went leave nothing behind.
        for (auto at = asked_.begin(); at != asked_.end();) {
            std::erase_if(at->second, [](const std::weak_ptr<Run>& other) { return other.expired(); });
            at = at->second.empty() ? asked_.erase(at) : std::next(at);
        }
        asked_[key].push_back(run);
    }
    // A look waits for a place in its owner's pool rather than being refused: the pool being busy
    // says nothing of the mount. One that has not begun by its deadline never begins.
    run->ticket = pool_of(owner).submit(key, BoundedWorkers::Admit::kAlways, [flags = run->flags, work = std::move(work)] {
        int waiting = Flags::kWaiting;
        if (!flags->stage.compare_exchange_strong(waiting, Flags::kBegan)) return;
        // Ended even when the look throws: its mount is looked at again.
        struct Ends {
            Flags& flags;
            ~Ends() { flags.ended.store(true); }
        } ends{*flags};
        work();
    });
    if (!run->ticket) {
        refused = LookEnd::not_started;
        return nullptr;
    }
    return run;
}

bool MountLooks::another_began(const std::shared_ptr<Run>& run) {
    const std::lock_guard hold(lock_);
    const auto at = asked_.find(run->key);
    if (at == asked_.end()) return false;
    for (const std::weak_ptr<Run>& held : at->second) {
        const std::shared_ptr<Run> other = held.lock();
        if (other && other != run && other->flags->stage.load() == Flags::kBegan && !other->flags->ended.load())
            return true;
    }
    return false;
}

LookEnd MountLooks::finish_job(const std::shared_ptr<Run>& run, Clock::time_point until) {
    if (run->ticket->wait_until(until)) return LookEnd::answered;
    Flags& flags = *run->flags;
    int waiting = Flags::kWaiting;
    if (flags.stage.compare_exchange_strong(waiting, Flags::kNeverBegins))
        return another_began(run) ? LookEnd::still_out : LookEnd::not_started;
    // It came back just after its deadline, or threw: nothing stays out.
    if (flags.ended.load()) return run->ticket->finished() ? LookEnd::answered : LookEnd::late;
    const std::lock_guard hold(lock_);
    late_[run->key] = run;
    return LookEnd::late;
}

}  // namespace brisklet::platform
