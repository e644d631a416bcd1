/*
 * Keeps one long-running index helper per slot and talks to it one base64 line at a time under the
 * slot's mutex, starting it on demand and trying once more with a fresh helper after a send or
 * read failure. A detached watcher thread holds only a weak reference; it wakes every
 * kReaperInterval, kills a helper idle past kHelperIdleLimit and ends once the slot is empty.
 * Helpers removed under the lock go into an Ended object and are ended after the unlock. The
 * clock, start, sleep, thread start and ending come from HelperSlotDeps.
 */
#include "core/search/helper_slot.h"

#include <algorithm>
#include <thread>

#include "platform/bounded_workers.h"
#include "platform/encoding.h"
#include "platform/worker_thread.h"

namespace brisklet::search {
namespace {

Message search_failed(std::string_view detail) { return Message("error.search.failed").with("detail", detail); }

std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now) {
    // Rounds the time left up to whole milliseconds (1.2 ms becomes 2), so no wait is zero while
    // time remains; the result is negative past the deadline.
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

}  // namespace

// Helpers taken out of the slot under its lock, handed to `end_child` once the lock is released:
// declared before the lock guard, so that it goes after it.
class HelperSlot::Ended {
public:
    explicit Ended(const HelperSlotDeps& deps) : deps_(deps) {}
    ~Ended() {
        for (auto& child : children_) {
            // Without an end_child, the child is killed in place.
            if (deps_.end_child) deps_.end_child(std::move(child));
            else child->kill();
        }
    }
    Ended(const Ended&) = delete;
    Ended& operator=(const Ended&) = delete;
    void add(std::unique_ptr<platform::IndexHelperChild> child) {
        // Null is ignored, so ending an empty slot adds nothing.
        if (child) children_.push_back(std::move(child));
    }

private:
    const HelperSlotDeps& deps_;
    std::vector<std::unique_ptr<platform::IndexHelperChild>> children_;
};

HelperSlotDeps system_helper_slot_deps() {
    HelperSlotDeps deps;
    deps.start = [] { return platform::start_index_helper(platform::index_helper_program(), {}); };
    deps.now = [] { return std::chrono::steady_clock::now(); };
    deps.start_reaper = platform::system_thread_starter();
    deps.sleep = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
    deps.end_child = [](std::unique_ptr<platform::IndexHelperChild> child) {
        // One pool, built on first use, serves every slot made with these deps.
        static platform::BoundedWorkers reapers(helper_reaper_limits());
        end_helper(reapers, std::move(child));
    };
    return deps;
}

platform::BoundedWorkers::Limits helper_reaper_limits() {
    return {.thread_name = "search-reap", .workers = 2, .cap = 8, .stuck_after = kReapDeadline};
}

void end_helper(platform::BoundedWorkers& reapers, std::unique_ptr<platform::IndexHelperChild> child) {
    if (!child) return;
    // Kill is sent before the task is queued, so it does not wait behind other reaping.
    child->send_kill();  // here, so that no reaping before it holds it back
    // A pid is not reused before it is reaped: the key is this child's alone.
    const std::string key = "reap " + std::to_string(child->pid());
    std::shared_ptr<platform::IndexHelperChild> ending = std::move(child);
    (void)reapers.submit(key, platform::BoundedWorkers::Admit::kAlways, [ending]() mutable {
        (void)ending->reap(kReapDeadline);
        ending.reset();
    });
}

Status HelperSlot::start_locked(Ended& ended) {
    platform::HelperStart started = deps_.start();
    // When the start fails, the slot is left unchanged and the error carries the start's message.
    if (!started.child) return search_failed(started.error);
    // At most one watcher is out; reap_tick clears the flag when the slot empties, so a later
    // start begins a new one.
    if (!reaper_out_) {
        // The reaper keeps the slot alive; a slot that is not shared (a test's) has none to keep.
        std::weak_ptr<HelperSlot> weak = weak_from_this();
        auto reaper = deps_.start_reaper("search-idle", [weak] {
            if (auto slot = weak.lock()) slot->reap_loop();
        });
        if (!reaper.ok()) {
            // The fresh child goes to `ended` and is ended after the unlock, leaving the slot
            // empty.
            ended.add(std::move(started.child));
            return search_failed("the helper's watcher thread could not be started");
        }
        reaper->detach();  // it ends once the slot is empty
        reaper_out_ = true;
    }
    child_ = std::move(started.child);
    // A new helper owes no replies, and its idle clock starts now.
    owed_ = 0;
    last_use_ = deps_.now();
    return {};
}

void HelperSlot::kill_locked(Ended& ended) {
    ended.add(std::move(child_));
    owed_ = 0;
}

Result<std::string> HelperSlot::exchange(std::string_view statement, const std::atomic<bool>* cancel) {
    Ended ended(deps_);
    std::lock_guard guard(lock_);
    const std::string line = platform::base64_encode(statement);
    // One deadline covers both attempts and every poll.
    const auto deadline = deps_.now() + deps_.reply_deadline;
    std::string detail;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!child_) TRY(start_locked(ended));
        last_use_ = deps_.now();
        if (auto error = child_->send_line(line, until(deadline, deps_.now()))) {
            detail = *error;
            kill_locked(ended);
            continue;
        }
        // Counts requests sent to this helper without a reply yet.
        ++owed_;
        for (;;) {
            // Cancelling leaves the helper running with this request still owed, so the next
            // exchange discards its late reply.
            if (cancel != nullptr && *cancel) return search_failed("cancelled");
            const auto now = deps_.now();
            // At the deadline the helper is killed, which also resets the owed count.
            if (now >= deadline) {
                kill_locked(ended);
                return Message("error.search.index_not_answering");
            }
            // Waits at most kReplyPoll at a time, so cancellation is seen between polls.
            platform::HelperReply reply = child_->read_reply(std::min(kReplyPoll, until(deadline, now)));
            if (reply.timed_out) continue;
            if (!reply.ok) {
                detail = reply.error;
                kill_locked(ended);
                break;
            }
            // Example: a cancelled exchange leaves owed_ at 1 and the next send makes it 2. The
            // first reply brings it to 1 and is skipped; the second brings it to 0 and is
            // returned.
            if (--owed_ > 0) continue;  // the late reply of a cancelled exchange
            reply.bytes.pop_back();     // the end byte
            return std::move(reply.bytes);
        }
    }
    return search_failed(detail);
}

void HelperSlot::warm() {
    Ended ended(deps_);
    std::lock_guard guard(lock_);
    // Starts a helper ahead of the first exchange; a start failure is dropped here.
    if (!child_) (void)start_locked(ended);
}

bool HelperSlot::reap_tick() {
    Ended ended(deps_);
    std::lock_guard guard(lock_);
    if (child_ && deps_.now() - last_use_ > kHelperIdleLimit) kill_locked(ended);
    // The flag is cleared under the lock, and returning false ends the watcher's loop.
    if (!child_) reaper_out_ = false;
    return child_ != nullptr;
}

void HelperSlot::reap_loop() {
    do {
        // It sleeps before the first check, so a helper lives at least one interval.
        deps_.sleep(kReaperInterval);
    } while (reap_tick());
}

bool HelperSlot::has_helper() {
    std::lock_guard guard(lock_);
    return child_ != nullptr;
}

int HelperSlot::helper_pid() {
    std::lock_guard guard(lock_);
    // Answers -1 while no helper is running.
    return child_ ? child_->pid() : -1;
}

std::shared_ptr<HelperSlot> program_helper_slot() {
    // One process-wide slot, made on the first call with the system deps.
    static const std::shared_ptr<HelperSlot> slot = std::make_shared<HelperSlot>(system_helper_slot_deps());
    return slot;
}

}  // namespace brisklet::search
