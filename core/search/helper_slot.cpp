#include "core/search/helper_slot.h"

#include <algorithm>
#include <thread>

#include "platform/encoding.h"
#include "platform/worker_thread.h"

namespace brisklet::search {
namespace {

Message search_failed(std::string_view detail) { return Message("error.search.failed").with("detail", detail); }

std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now) {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

}  // namespace

HelperSlotDeps system_helper_slot_deps() {
    HelperSlotDeps deps;
    deps.start = [] { return platform::start_index_helper(platform::index_helper_program(), {}); };
    deps.now = [] { return std::chrono::steady_clock::now(); };
    deps.start_reaper = platform::system_thread_starter();
    deps.sleep = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
    return deps;
}

Status HelperSlot::start_locked() {
    platform::HelperStart started = deps_.start();
    if (!started.child) return search_failed(started.error);
    // The reaper keeps the slot alive; a slot that is not shared (a test's) has none to keep.
    std::weak_ptr<HelperSlot> weak = weak_from_this();
    auto reaper = deps_.start_reaper("search-idle", [weak] {
        if (auto slot = weak.lock()) slot->reap_loop();
    });
    if (!reaper.ok()) {
        started.child->kill();
        return search_failed("the helper's watcher thread could not be started");
    }
    reaper->detach();  // it ends once it has reaped the helper process
    child_ = std::move(started.child);
    owed_ = 0;
    last_use_ = deps_.now();
    return {};
}

void HelperSlot::kill_locked() {
    if (child_) child_->kill();
    child_.reset();
    owed_ = 0;
}

Result<std::string> HelperSlot::exchange(std::string_view statement, const std::atomic<bool>* cancel) {
    std::lock_guard guard(lock_);
    const std::string line = platform::base64_encode(statement);
    const auto deadline = deps_.now() + deps_.reply_deadline;
    std::string detail;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!child_) TRY(start_locked());
        last_use_ = deps_.now();
        if (auto error = child_->send_line(line, until(deadline, deps_.now()))) {
            detail = *error;
            kill_locked();
            continue;
        }
        ++owed_;
        for (;;) {
            if (cancel != nullptr && *cancel) return search_failed("cancelled");
            const auto now = deps_.now();
            if (now >= deadline) {
                kill_locked();
                return Message("error.search.index_not_answering");
            }
            platform::HelperReply reply = child_->read_reply(std::min(kReplyPoll, until(deadline, now)));
            if (reply.timed_out) continue;
            if (!reply.ok) {
                detail = reply.error;
                kill_locked();
                break;
            }
            if (--owed_ > 0) continue;  // the late reply of a cancelled exchange
            reply.bytes.pop_back();     // the end byte
            return std::move(reply.bytes);
        }
    }
    return search_failed(detail);
}

void HelperSlot::warm() {
    std::lock_guard guard(lock_);
    if (!child_) (void)start_locked();
}

bool HelperSlot::reap_tick() {
    std::lock_guard guard(lock_);
    if (!child_) return false;
    if (deps_.now() - last_use_ > kHelperIdleLimit) {
        kill_locked();
        return false;
    }
    return true;
}

void HelperSlot::reap_loop() {
    do {
        deps_.sleep(kReaperInterval);
    } while (reap_tick());
}

bool HelperSlot::has_helper() {
    std::lock_guard guard(lock_);
    return child_ != nullptr;
}

int HelperSlot::helper_pid() {
    std::lock_guard guard(lock_);
    return child_ ? child_->pid() : -1;
}

std::shared_ptr<HelperSlot> program_helper_slot() {
    static const std::shared_ptr<HelperSlot> slot = std::make_shared<HelperSlot>(system_helper_slot_deps());
    return slot;
}

}  // namespace brisklet::search
