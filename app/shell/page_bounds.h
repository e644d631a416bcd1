#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/shell/shell.h"
#include "platform/task_room.h"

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

// A new page process is started only while every task limit that binds the program has this
// much room left (the process starts a few dozen threads at once, and the program's own work goes
// on beside it): a process that cannot start its threads dies, and the engine ends the whole
// program when one dies while it starts.
inline constexpr std::uint64_t kPageStartRoom = 200;
// A page process may run at most this share (1/n) of the smallest task limit that binds the
// program, so that one page at its bound leaves room for everything else under that limit.
inline constexpr std::uint64_t kPageTaskShare = 4;
// The thread bound is never set below this, whatever the limits or the environment say: a page
// at rest runs a few dozen threads.
inline constexpr std::uint64_t kPageThreadFloor = 128;
// The environment variable that may lower the thread bound (never raise it): what a test that
// pushes a page to its bound sets, so that it runs within a task budget of its own.
inline constexpr const char* kPageThreadsVariable = "BRISKLET_PAGE_THREADS";

// The thread bound of a page process: kWebThreadLimit, lowered to 1/kPageTaskShare of the
// smallest task limit (`smallest_task_limit`) and to the number in `asked` (the environment's
// word, null when unset; anything but a whole number is ignored), never below kPageThreadFloor.
std::uint64_t choose_page_thread_limit(std::optional<std::uint64_t> smallest_task_limit, const char* asked);

// Sets the thread bound in force for the whole run from the task limits and the environment.
// Call in main before the shell starts (it reads the kernel's tables).
void set_page_thread_limit_at_start();

// The thread bound in force (kWebThreadLimit until set).
std::uint64_t page_thread_limit();

// Whether the end of a page process counts towards the reload cap: only ends the program did not
// order do. A process the program ended at its memory or thread bound (the engine's memory end
// is at the bound the program set) was ended for what its page was given, not for failing.
bool counts_against_reloads(PageEnd end);

// What a look at the task limits before a page process starts says: room (or nothing known, when
// no limit could be read: the start goes on as it always did), or none.
bool room_for_page(const std::optional<platform::TaskLimit>& tightest);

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

// The bound the page passed (kWebMemoryLimitMiB resident, page_thread_limit() threads), if any.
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
