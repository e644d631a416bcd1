#pragma once

#include <map>
#include <utility>

#include "app/reactions/timing.h"

namespace brisklet::testing {

// Time that moves only when a test moves it. Started threads wait in a
// queue by the instant they are due and run, in that order, as time passes over them.
class FakeTiming final : public app::Timing {
public:
    static constexpr std::uint64_t kUnixStart = 1'800'000'000;

    std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::time_point{} + now_; }
    std::uint64_t unix_now() override { return kUnixStart + static_cast<std::uint64_t>(seconds()); }
    void start_thread(std::function<void()> job) override { queue_.emplace(std::pair(now_, next_++), std::move(job)); }
    void start_thread_after(std::chrono::milliseconds delay, std::function<void()> job) override {
        queue_.emplace(std::pair(now_ + delay, next_++), std::move(job));
    }

    // Runs every job due up to `until`, moving the clock to each one's instant, then to `until`.
    void run_until(std::chrono::milliseconds until) {
        while (!queue_.empty() && queue_.begin()->first.first <= until) {
            auto node = queue_.extract(queue_.begin());
            now_ = std::max(now_, node.key().first);
            node.mapped()();
        }
        now_ = std::max(now_, until);
    }
    void run_ready() { run_until(now_); }
    // Runs jobs, moving the clock to each one's instant, until none is waiting.
    void run_all() {
        while (!queue_.empty()) run_until(queue_.begin()->first.first);
    }
    std::int64_t seconds() const { return std::chrono::duration_cast<std::chrono::seconds>(now_).count(); }
    std::int64_t milliseconds() const { return now_.count(); }
    std::size_t waiting() const { return queue_.size(); }

private:
    std::chrono::milliseconds now_{0};
    std::uint64_t next_ = 0;
    std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> queue_;
};

}  // namespace brisklet::testing
