#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/module.h"
#include "core/result.h"
#include "platform/capped_process.h"
#include "platform/worker_thread.h"

// What the service modules take from outside, so that tests can hand in their own: the clock,
// the HTTPS fetch and the way threads are started.
namespace brisklet::modules {

using Clock = std::function<std::uint64_t()>;

// fetch_https's shape: extra curl arguments, the request body, time limit, size cap, and what
// ends the request early (may be null).
using Fetch = std::function<Result<std::string>(const std::vector<std::string>& extra_args,
                                                const std::optional<std::string>& body,
                                                std::uint64_t time_limit_seconds, std::uint64_t size_cap,
                                                const platform::ProcessStop* stop)>;

// The system's clock and fetch; threads start through platform::ThreadStarter.
Clock system_clock();
Fetch system_fetch();

// How a thread pauses for a while; empty: it sleeps.
using Pause = std::function<void(std::chrono::milliseconds)>;

// Pauses `steps` times `step`, looking at the flag before each; false as soon as it is set.
bool sleep_unless_stopped(const std::atomic<bool>& stop, int steps, std::chrono::milliseconds step,
                          const Pause& pause = {});

// A stop flag that a sleeping thread wakes up on, so that a thread may wait long between two
// pieces of work and still end at once.
class StopFlag {
public:
    void set();
    bool is_set() const;
    // Waits up to `seconds`; false when the flag is (or becomes) set.
    bool sleep(double seconds);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// The module id and event sink a running module hands to its threads.
struct EventHandle {
    std::string module_id;
    EventSink sink;
    void emit(std::string_view name, Json payload) const { emit_event(sink, module_id, name, std::move(payload)); }
};

}  // namespace brisklet::modules
