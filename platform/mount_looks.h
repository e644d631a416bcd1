#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bounded_workers.h"
#include "platform/clock.h"
#include "platform/worker_thread.h"

// Looks with a deadline at what mounts hold, off the asker. Each owner's looks run on a pool of
// that owner's own, so that however many of one owner's mounts never answer, they hold only that
// owner's threads. A look beyond the pool's workers waits its turn until its deadline.
//
// A look that began and did not come back by its deadline is late: its mount is not looked at
// again until that look ends (it holds one thread, however often the mount is asked about). A
// look that never began by its deadline (it waited for a place, or found none) is not late: it
// never runs, holds nothing, and the mount is looked at again at the next ask. One that waited
// behind another look at its mount that began and has not come back waited on the mount: its
// mount's look is still out.
namespace brisklet::platform {

// How one look ended.
enum class LookEnd : std::uint8_t {
    answered,     // it came back in time
    late,         // it began and had not come back by its deadline
    still_out,    // the mount's last look has not come back yet: none was started, or none began
    not_started,  // it had no place before its deadline, or none at all: it never runs
};

class MountLooks {
public:
    using Clock = DeadlineWaiter::Clock;

    struct Limits {
        std::string thread_name = "mount-look";
        std::size_t workers = 4;  // an owner's looks at once
        std::size_t threads = 16;  // an owner's threads, late looks included
    };

    // One look on its way, its state shared with its job.
    struct Run;

    template <class T>
    struct Pending {
        std::shared_ptr<Run> run;  // none: not started (see `end`)
        LookEnd end = LookEnd::not_started;
        std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
    };

    template <class T>
    struct Answer {
        LookEnd end = LookEnd::not_started;
        std::optional<T> value;  // with answered
    };

    explicit MountLooks(Limits limits, ThreadStarter starter = system_thread_starter(),
                        std::shared_ptr<DeadlineWaiter> waiter = system_deadline_waiter());
    ~MountLooks();
    MountLooks(const MountLooks&) = delete;
    MountLooks& operator=(const MountLooks&) = delete;

    // Starts a look at the mount `key` on `owner`'s pool, unless the mount's last look is still
    // out. Several may be started before any is waited for.
    template <class T>
    Pending<T> start(const std::string& key, std::uint32_t owner, std::function<T()> look) {
        Pending<T> pending;
        auto value = pending.value;
        pending.run = start_job(key, owner, [value, look = std::move(look)] { *value = look(); }, pending.end);
        return pending;
    }

    // The look's answer, waited for until `until` on the looks' clock.
    template <class T>
    Answer<T> finish(Pending<T>& pending, Clock::time_point until) {
        if (!pending.run) return {pending.end, std::nullopt};
        const LookEnd end = finish_job(pending.run, until);
        if (end != LookEnd::answered) return {end, std::nullopt};
        return {end, std::move(*pending.value)};  // written before the job ended
    }

    // start and finish, waited for at most `deadline`.
    template <class T>
    Answer<T> within(const std::string& key, std::uint32_t owner, Clock::duration deadline, std::function<T()> look) {
        Pending<T> pending = start<T>(key, owner, std::move(look));
        return finish(pending, now() + deadline);
    }

    Clock::time_point now() const;

private:
    std::shared_ptr<Run> start_job(const std::string& key, std::uint32_t owner, std::function<void()> work,
                                   LookEnd& refused);
    LookEnd finish_job(const std::shared_ptr<Run>& run, Clock::time_point until);
    // Whether another look at the run's mount began and has not come back.
    bool another_began(const std::shared_ptr<Run>& run);
    BoundedWorkers& pool_of(std::uint32_t owner);

    Limits limits_;
    ThreadStarter starter_;
    std::shared_ptr<DeadlineWaiter> waiter_;
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<Run>> late_;               // by mount: its late look
    // By mount: its looks being waited for. A look that waited behind one of them that began
    // waited on its mount, not for a place.
    std::map<std::string, std::vector<std::weak_ptr<Run>>> asked_;
    std::map<std::uint32_t, std::unique_ptr<BoundedWorkers>> pools_;  // by owner
};

}  // namespace brisklet::platform
