#include "app/reactions/timing.h"

#include <system_error>
#include <thread>

#include "platform/clock.h"

namespace brisklet::app {
namespace {

class SystemTiming final : public Timing {
public:
    std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
    std::uint64_t unix_now() override { return platform::now_unix_seconds(); }
    void sleep_for(std::chrono::seconds duration) override { std::this_thread::sleep_for(duration); }
    void start_thread(std::function<void()> job) override {
        try {
            // Detached: reactions and alerts never wait for their jobs, which hold what they use.
            std::thread(std::move(job)).detach();
        } catch (const std::system_error&) {
            // No thread to be had: this one job is skipped.
        }
    }
    void start_thread_after(std::chrono::seconds delay, std::function<void()> job) override {
        start_thread([delay, job = std::move(job)] {
            std::this_thread::sleep_for(delay);
            job();
        });
    }
};

}  // namespace

std::shared_ptr<Timing> system_timing() {
    static const std::shared_ptr<Timing> timing = std::make_shared<SystemTiming>();
    return timing;
}

}  // namespace brisklet::app
