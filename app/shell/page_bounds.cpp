/*
 * Decides what each page process is held to and how often it is looked at. The thread bound is
 * chosen once at start from the task limits and the environment, then kept in an atomic that
 * past_bound reads. growing and worth_telling compare two looks at one page, and page_watch_pace
 * turns the busiest page's activity into a pace.
 */
#include "app/shell/page_bounds.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>


namespace brisklet::shell {

void leave_page_memory_to_shell() { setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0); }

namespace {

std::atomic<std::uint64_t> thread_limit{kWebThreadLimit};

}  // namespace

std::uint64_t choose_page_thread_limit(std::optional<std::uint64_t> smallest_task_limit, const char* asked) {
    std::uint64_t limit = kWebThreadLimit;
    // Example: a smallest task limit of 2000 gives 500 here, so a page may run at most 500 threads
    // unless the environment lowers it further.
    if (smallest_task_limit) limit = std::min(limit, *smallest_task_limit / kPageTaskShare);
    if (asked != nullptr) {
        const auto lower = platform::parse_task_count(asked);
        if (lower) limit = std::min(limit, *lower);
    }
    // The floor wins over both lowerings: a task limit of 400 gives 100, which is raised back to
    // kPageThreadFloor.
    return std::max(limit, kPageThreadFloor);
}

void set_page_thread_limit_at_start() {
    const auto smallest = platform::smallest_limit(platform::task_limits());
    const std::uint64_t limit =
        choose_page_thread_limit(smallest ? std::optional(smallest->limit) : std::nullopt, std::getenv(kPageThreadsVariable));
    // Reports only a lowered bound; the temporary string lives to the end of the full expression,
    // so its c_str() stays valid for the call.
    if (limit < kWebThreadLimit)
        std::fprintf(stderr, "[shell] a page process may run %llu threads (the smallest task limit: %s)\n",
                     static_cast<unsigned long long>(limit),
                     smallest ? (smallest->name + " " + std::to_string(smallest->limit)).c_str() : "none");
    thread_limit = limit;
}

std::uint64_t page_thread_limit() { return thread_limit.load(std::memory_order_relaxed); }

std::optional<PageEnd> past_bound(const PageSize& size) {
    // Shifting by 20 turns MiB into bytes; memory is checked first, so a page past both bounds
    // ends as memory.
    if (size.resident_bytes > (std::uint64_t{kWebMemoryLimitMiB} << 20)) return PageEnd::memory;
    if (size.threads > page_thread_limit()) return PageEnd::threads;
    return std::nullopt;
}

bool counts_against_reloads(PageEnd end) { return end == PageEnd::crashed || end == PageEnd::ended; }

bool room_for_page(const std::optional<platform::TaskLimit>& tightest) {
    return !tightest || tightest->room() >= kPageStartRoom;
}

bool growing(const std::optional<PageSize>& before, const PageSize& after) {
    if (after.resident_bytes > (std::uint64_t{kWebMemoryLimitMiB} << 20) / 2) return true;
    if (!before) return false;
    // Either kind of growth is enough on its own; threads count once they are more than 64 above
    // the last look.
    return after.resident_bytes > before->resident_bytes + kPageGrowthBytes || after.threads > before->threads + 64;
}

bool worth_telling(const std::optional<PageSize>& before, const PageSize& after) {
    return !before || growing(before, after) || past_bound(after).has_value();
}

PagePace page_watch_pace(PageActivity busiest) {
    switch (busiest) {
        case PageActivity::loading: return {kPageWatchFast, kPageWatchFast};
        case PageActivity::shown: return {kPageWatchShown, kPageWatchStill};
        case PageActivity::idle: break;
    }
    return {kPageWatchIdle, kPageWatchIdle};
}

}  // namespace brisklet::shell
