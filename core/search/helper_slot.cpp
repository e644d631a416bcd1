#include "core/search/helper_slot.h"

#include <thread>

#include "platform/encoding.h"
#include "platform/worker_thread.h"

namespace brisklet::search {
namespace {

Message search_failed(std::string_view detail) { return Message("error.search.failed").with("detail", detail); }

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
    last_use_ = deps_.now();
    return {};
}

void HelperSlot::kill_locked() {
    if (child_) child_->kill();
    child_.reset();
}

Result<std::string> HelperSlot::exchange(std::string_view statement) {
    std::lock_guard guard(lock_);
    const std::string line = platform::base64_encode(statement);
    std::string detail;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!child_) TRY(start_locked());
        last_use_ = deps_.now();
        if (auto error = child_->send_line(line)) {
            detail = *error;
            kill_locked();
            continue;
        }
        platform::HelperReply reply = child_->read_reply();
        if (!reply.ok) {
            detail = reply.error;
            kill_locked();
            continue;
        }
        reply.bytes.pop_back();  // the end byte
        return std::move(reply.bytes);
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
