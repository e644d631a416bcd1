#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/module.h"

namespace brisklet::modules::search {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What the module, its search runs and its folder picker share; a run that outlives a stop
// keeps it alive. Lock order: current_lock before shown_lock; chosen_lock alone.
struct SearchState {
    ModuleContext context;

    std::mutex current_lock;
    std::uint64_t current_id = 0;  // 0: no search yet
    CancelFlag current_cancel;
    bool stopped = false;  // the module let this state go: no search starts on it
    // The content reading under way of search `reading_id`: its count of files read. Cleared
    // once its last event went out.
    std::uint64_t reading_id = 0;
    std::shared_ptr<const std::atomic<std::uint64_t>> reading_files;

    std::atomic<std::uint64_t> id_counter{0};

    std::mutex shown_lock;
    std::vector<std::string> shown;

    std::mutex chosen_lock;
    std::optional<std::string> chosen;

    // Sets the current search's cancel flag.
    // A content reading under way says at once that it is done; nothing of it follows.
    void cancel_current() {
        std::lock_guard guard(current_lock);
        if (current_cancel) *current_cancel = true;
        if (reading_files && reading_id == current_id)
            context.emit("reading", Json{{"id", reading_id},
                                         {"added", Json::array()},
                                         {"read", reading_files->load()},
                                         {"more", false},
                                         {"done", true}});
        reading_files.reset();
    }

    // Cancels the current search and refuses new ones. Runs send their events under
    // current_lock after checking their flag, so none arrives once this returns.
    void stop() {
        std::lock_guard guard(current_lock);
        if (current_cancel) *current_cancel = true;
        stopped = true;
    }
};

}  // namespace brisklet::modules::search
