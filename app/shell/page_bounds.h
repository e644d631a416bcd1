#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/shell/shell.h"

// What the shell holds each window's page process to, and how often it looks: often while a page
// loads, shows a file or grows, rarely when it is idle.
namespace brisklet::shell {

// Looks at the page processes this often while a page loads or grows...
inline constexpr std::chrono::milliseconds kPageWatchFast{100};
// ...while a page shows a file...
inline constexpr std::chrono::milliseconds kPageWatchShown{500};
// ...or once a second while every page process has used no processor time since the look before:
// a process grows only by running, and one that starts again is looked at within the second.
inline constexpr std::chrono::milliseconds kPageWatchStill{1000};
// ...and when every page is idle.
inline constexpr std::chrono::milliseconds kPageWatchIdle{2000};
// How late a look may come, so that the system can wake the watch with other work.
inline constexpr std::chrono::milliseconds kPageTimerSlack{50};
// A page that grew by this much since the last look is looked at often for kPageGrowthHold.
inline constexpr std::uint64_t kPageGrowthBytes = std::uint64_t{16} << 20;
inline constexpr std::chrono::milliseconds kPageGrowthHold{3000};

// Turns off the engine's watch of the system's memory in the program's own process, unless the
// environment already says: the shell holds each page process to its bound itself, and that watch
// wakes every one to five seconds to read the memory tables. Call first in main, before any
// thread starts (it may set an environment variable).
void leave_page_memory_to_shell();

// What one page process holds, as the system counts it.
struct PageSize {
    std::uint64_t resident_bytes = 0;
    std::uint64_t threads = 0;
};

// How often the page processes are looked at: `every`, or `still` while none has run since the
// look before.
struct PagePace {
    std::chrono::milliseconds every;
    std::chrono::milliseconds still;

    bool operator==(const PagePace&) const = default;
};

// The bound the page passed (kWebMemoryLimitMiB resident, kWebThreadLimit threads), if any.
std::optional<PageEnd> past_bound(const PageSize& size);

// Whether the page grew enough since `before` to be looked at often, or is past half its memory bound.
bool growing(const std::optional<PageSize>& before, const PageSize& after);

// Whether a look must reach the event loop: a page not looked at before (or a new process), one
// that grew or one past its bound. Any other look is dropped on its worker, and the next one is
// measured against the last look that came through.
bool worth_telling(const std::optional<PageSize>& before, const PageSize& after);

// What a window's page is doing, for how often it is looked at.
enum class PageActivity { idle, shown, loading };

// The pace of the looks when the busiest page does `busiest`: a loading page is looked at often
// whether or not its process runs (what it waits for may come at once).
PagePace page_watch_pace(PageActivity busiest);

}  // namespace brisklet::shell
