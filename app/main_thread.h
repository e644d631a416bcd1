#pragma once

#include <future>
#include <memory>
#include <type_traits>

#include "app/app_state.h"
#include "platform/thread_name.h"

namespace brisklet::app {

// Runs `job` on the main thread without waiting for it; at once when called there.
inline void post_to_main(App& app, shell::Job job) {
    if (platform::is_main_thread()) job();
    else app.shell.post(std::move(job));
}

// Runs `job` on the main thread and waits for it; at once when called there. Nothing runs once
// the loop is gone, and the answer is then a default value.
template <class Job>
auto on_main(App& app, Job job) -> decltype(job()) {
    using Value = decltype(job());
    if (platform::is_main_thread()) return job();
    auto promise = std::make_shared<std::promise<Value>>();
    auto future = promise->get_future();
    const bool posted = app.shell.post([promise, job = std::move(job)]() mutable {
        if constexpr (std::is_void_v<Value>) {
            job();
            promise->set_value();
        } else {
            promise->set_value(job());
        }
    });
    if (!posted) return Value();
    try {
        return future.get();
    } catch (const std::future_error&) {
        return Value();  // the loop ended before the job ran
    }
}

}  // namespace brisklet::app
