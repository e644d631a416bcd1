#include "app/shell/page_bounds.h"

#include <cstdlib>

namespace brisklet::shell {

void leave_page_memory_to_shell() { setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0); }

std::optional<PageEnd> past_bound(const PageSize& size) {
    if (size.resident_bytes > (std::uint64_t{kWebMemoryLimitMiB} << 20)) return PageEnd::memory;
    if (size.threads > kWebThreadLimit) return PageEnd::threads;
    return std::nullopt;
}

bool growing(const std::optional<PageSize>& before, const PageSize& after) {
    if (after.resident_bytes > (std::uint64_t{kWebMemoryLimitMiB} << 20) / 2) return true;
    if (!before) return false;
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
