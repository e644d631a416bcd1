#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/bounded_workers.h"
#include "platform/index_helper.h"
#include "platform/worker_thread.h"

// The one slot for the index helper process: started ahead of the first search, reused by every
// search, ended after five idle minutes.
namespace brisklet::search {

inline constexpr std::chrono::seconds kHelperIdleLimit{300};
inline constexpr std::chrono::seconds kReaperInterval{30};
// An exchange that has no reply this long after it began ends the helper.
inline constexpr std::chrono::milliseconds kReplyDeadline{5000};
// How often a waiting exchange looks at its cancel flag.
inline constexpr std::chrono::milliseconds kReplyPoll{100};
// A helper killed but not reaped this long after is taken to hang in the kernel and let go.
inline constexpr std::chrono::seconds kReapDeadline{5};

// What the slot needs from the system; tests give fakes.
struct HelperSlotDeps {
    // Starts a helper process.
    std::function<platform::HelperStart()> start;
    std::function<std::chrono::steady_clock::time_point()> now;
    // Starts the slot's reaper thread, which the slot lets run on alone: it runs `body` (sleep,
    // then `reap_tick` until it answers false). One runs at most, whatever the helpers started.
    platform::ThreadStarter start_reaper;
    // Kills and reaps a helper taken out of the slot; called with the slot's lock released. The
    // program's own does it on bounded workers, so that a helper that never ends holds no caller.
    std::function<void(std::unique_ptr<platform::IndexHelperChild>)> end_child;
    // The reaper's pause between checks.
    std::function<void(std::chrono::seconds)> sleep;
    std::chrono::milliseconds reply_deadline = kReplyDeadline;
};

// The program's own: brisklet-index-helper beside the program, the steady clock, named threads.
HelperSlotDeps system_helper_slot_deps();

// The pool the program's own end_child reaps on.
platform::BoundedWorkers::Limits helper_reaper_limits();
// Ends a helper taken out of a slot: SIGKILL at once on the caller, then its reaping on `reapers`
// under a key of its own, which waits at most kReapDeadline for it (a child held in the kernel
// past it is reaped by a later reaping).
void end_helper(platform::BoundedWorkers& reapers, std::unique_ptr<platform::IndexHelperChild> child);

class HelperSlot : public std::enable_shared_from_this<HelperSlot> {
public:
    explicit HelperSlot(HelperSlotDeps deps) : deps_(std::move(deps)) {}

    // Sends one statement and reads its reply (without the end byte), the slot held for the
    // whole exchange, which lasts at most the reply deadline. A start failure fails at once; a
    // failed write or read kills the helper and tries once more with a new one, within the same
    // deadline: "error.search.failed" {detail} when that fails too. A helper that misses the
    // deadline is killed, the next exchange starts a new one, and the error is
    // "error.search.index_not_answering". Once `cancel` is set the exchange ends at once with
    // "error.search.failed" {detail: "cancelled"}; the helper is kept, and the next exchange
    // drops the reply it still owes.
    Result<std::string> exchange(std::string_view statement, const std::atomic<bool>* cancel = nullptr);
    // Starts a helper when none runs; a start error is dropped.
    void warm();
    // One check of the reaper: false (the reaper ends) when the slot is empty or the helper was
    // ended for being idle more than five minutes; exactly five minutes still counts as in use.
    bool reap_tick();
    // The body of a reaper thread.
    void reap_loop();

    bool has_helper();
    // The running helper's process id, or -1.
    int helper_pid();

private:
    class Ended;
    // Under lock_.
    Status start_locked(Ended& ended);
    void kill_locked(Ended& ended);

    HelperSlotDeps deps_;
    std::mutex lock_;
    std::unique_ptr<platform::IndexHelperChild> child_;
    // Replies the helper still owes: those of cancelled exchanges, then the current one's.
    int owed_ = 0;
    std::chrono::steady_clock::time_point last_use_{};
    bool reaper_out_ = false;
};

// The program's one slot.
std::shared_ptr<HelperSlot> program_helper_slot();

}  // namespace brisklet::search
