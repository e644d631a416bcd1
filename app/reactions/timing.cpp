#include "app/reactions/timing.h"

#include "platform/clock.h"
#include "platform/worker_thread.h"

namespace brisklet::app {
namespace {

void start_job(std::function<void()> job) {
    // Without a thread this one job is skipped.
    auto thread = platform::start_thread("", std::move(job));
    if (thread.ok()) thread->detach();  // reactions and alerts never wait for their jobs, which hold what they use
}

class SystemTiming final : public Timing {
public:
    explicit SystemTiming(MainLoopTimer timer) : timer_(std::move(timer)) {}

    std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
    std::uint64_t unix_now() override { return platform::now_unix_seconds(); }
    void start_thread(std::function<void()> job) override { start_job(std::move(job)); }
    void start_thread_after(std::chrono::milliseconds delay, std::function<void()> job) override {
        if (!timer_) return;
        // The timeout sees the timing only weakly: once the timing has gone it starts nothing.
        (void)timer_(delay, [alive = std::weak_ptr<const bool>(alive_), job = std::move(job)]() mutable {
            if (alive.expired()) return;
            start_job(std::move(job));
        });
    }

private:
    MainLoopTimer timer_;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace

std::shared_ptr<Timing> system_timing(MainLoopTimer timer) { return std::make_shared<SystemTiming>(std::move(timer)); }

}  // namespace brisklet::app
