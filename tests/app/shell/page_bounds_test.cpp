/*
 * Checks the rules that bound a web page process, using byte and thread figures built from the
 * shell's own constants. past_bound says whether a measured page size ends the page and for which
 * reason, and choose_page_thread_limit derives the thread bound that case is tested against from
 * the tightest task limit and an asked string. The other tests cover which ends count against
 * reloads, whether a new page process has room to start, when a look at a page counts as growth or
 * is worth waking the loop for, and how often each kind of page activity is looked at.
 */
#include "app/shell/page_bounds.h"

#include <gtest/gtest.h>

namespace brisklet::shell {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// The memory bound in bytes, for example kWebMemoryLimitMiB of 4096 gives 4096 × 2^20 bytes.
constexpr std::uint64_t kLimit = std::uint64_t{kWebMemoryLimitMiB} * kMiB;

TEST(PageBounds, APageIsEndedOnlyPastItsMemoryOrThreadBound) {
    struct Case {
        const char* name;
        PageSize size;
        std::optional<PageEnd> want;
    };
    // Reaching a bound exactly leaves the page running, and one MiB or one thread over ends it;
    // when both are passed the reported end is memory.
    const Case cases[] = {
        {"an idle page", {150 * kMiB, 30}, std::nullopt},
        {"at the memory bound", {kLimit, 30}, std::nullopt},
        {"a page past it", {kLimit + kMiB, 30}, PageEnd::memory},
        {"several pictures at once", {6281 * kMiB, 40}, PageEnd::memory},
        {"at the thread bound", {200 * kMiB, kWebThreadLimit}, std::nullopt},
        {"a video's threads past it", {200 * kMiB, kWebThreadLimit + 1}, PageEnd::threads},
        {"both: memory first", {kLimit + kMiB, kWebThreadLimit + 1}, PageEnd::memory},
    };
    for (const Case& c : cases) EXPECT_EQ(past_bound(c.size), c.want) << c.name;
}

TEST(PageBounds, TheThreadBoundStaysWellUnderTheTaskLimitsAndTheEnvironmentOnlyLowersIt) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> smallest_task_limit;
        const char* asked;
        std::uint64_t want;
    };
    // The expected bound is the smallest task limit divided by kPageTaskShare when that falls
    // under kWebThreadLimit, lowered further by a fully numeric non-negative asked value, then
    // held between kPageThreadFloor and kWebThreadLimit; text with a suffix, an empty string or a
    // minus sign is ignored.
    const Case cases[] = {
        {"no limit, nothing asked", std::nullopt, nullptr, kWebThreadLimit},
        {"a desktop login's cap far above", 10813, nullptr, kWebThreadLimit},
        {"a service's cap (15% of 32768)", 4915, nullptr, 4915 / kPageTaskShare},
        {"a test's budget", std::nullopt, "400", 400},
        {"the lower of the two", 4915, "400", 400},
        {"the environment never raises it", std::nullopt, "50000", kWebThreadLimit},
        {"nor does a cap above it", 1'000'000, "3000", kWebThreadLimit},
        {"never below the floor", 100, "10", kPageThreadFloor},
        {"not a number", std::nullopt, "400 threads", kWebThreadLimit},
        {"empty", std::nullopt, "", kWebThreadLimit},
        {"negative", std::nullopt, "-5", kWebThreadLimit},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_page_thread_limit(c.smallest_task_limit, c.asked), c.want) << c.name;
}

// Crashes and plain ends count, while the two ends past_bound reports do not.
TEST(PageBounds, OnlyEndsTheProgramDidNotOrderCountTowardsTheReloadCap) {
    EXPECT_TRUE(counts_against_reloads(PageEnd::crashed));
    EXPECT_TRUE(counts_against_reloads(PageEnd::ended));
    EXPECT_FALSE(counts_against_reloads(PageEnd::threads)) << "a video the program ended at its thread bound";
    EXPECT_FALSE(counts_against_reloads(PageEnd::memory));
}

TEST(PageBounds, APageProcessStartsOnlyWithRoomUnderTheTightestLimit) {
    using platform::TaskLimit;
    EXPECT_TRUE(room_for_page(std::nullopt)) << "no limit read: the start goes on";
    // Room means the third figure plus kPageStartRoom stays within the limit: 4915 −
    // kPageStartRoom passes, and one more fails.
    EXPECT_TRUE(room_for_page(TaskLimit{"group", 4915, 4915 - kPageStartRoom}));
    EXPECT_FALSE(room_for_page(TaskLimit{"group", 4915, 4915 - kPageStartRoom + 1}));
    EXPECT_FALSE(room_for_page(TaskLimit{"group", 4915, 4915})) << "the group filled";
    EXPECT_FALSE(room_for_page(TaskLimit{"group", 400, 900})) << "a limit lowered under what runs";
    // The bound a page may reach leaves the room a new page needs under the limit it was set from.
    const std::uint64_t cap = 4915;
    // Two pages each at the derived bound, plus room for two starts, still fit under a cap of
    // 4915.
    EXPECT_GE(cap - 2 * choose_page_thread_limit(cap, nullptr), 2 * kPageStartRoom);
}

TEST(PageBounds, AGrowingPageIsLookedAtOften) {
    const PageSize idle{200 * kMiB, 30};
    // Growth is memory rising by more than kPageGrowthBytes, memory past half of kLimit, or a rise
    // of 65 threads; memory that fell is not growth.
    EXPECT_FALSE(growing(std::nullopt, idle)) << "a first look at a small page";
    EXPECT_FALSE(growing(idle, PageSize{200 * kMiB + kPageGrowthBytes, 30})) << "growth within the step";
    EXPECT_TRUE(growing(idle, PageSize{200 * kMiB + kPageGrowthBytes + 1, 30}));
    EXPECT_TRUE(growing(std::nullopt, PageSize{kLimit / 2 + 1, 30})) << "past half the bound, whatever came before";
    EXPECT_TRUE(growing(idle, PageSize{200 * kMiB, 30 + 65})) << "threads piling up";
    EXPECT_FALSE(growing(PageSize{900 * kMiB, 30}, PageSize{400 * kMiB, 30})) << "a page that let memory go";
}

TEST(PageBounds, OnlyALookThatMattersWakesTheEventLoop) {
    const PageSize idle{200 * kMiB, 30};
    struct Case {
        const char* name;
        std::optional<PageSize> before;
        PageSize after;
        bool want;
    };
    // A look matters on growth, on a first look, and while a page stays past half the memory bound
    // or past the thread bound; a rise of two threads or of kPageGrowthBytes does not.
    const Case cases[] = {
        {"an unchanged idle page", idle, idle, false},
        {"small changes", idle, {200 * kMiB + kPageGrowthBytes, 32}, false},
        {"a first look (or a new process)", std::nullopt, idle, true},
        {"growth", idle, {200 * kMiB + kPageGrowthBytes + 1, 30}, true},
        {"threads piling up", idle, {200 * kMiB, 30 + 65}, true},
        {"past half the bound and steady", PageSize{kLimit / 2 + kMiB, 30}, {kLimit / 2 + kMiB, 30}, true},
        {"past the thread bound and steady", PageSize{200 * kMiB, kWebThreadLimit + 1},
         {200 * kMiB, kWebThreadLimit + 1}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(worth_telling(c.before, c.after), c.want) << c.name;
}

TEST(PageBounds, LooksComeOftenWhileAPageIsBusyAndRarelyWhenAllAreIdle) {
    const PagePace loading = page_watch_pace(PageActivity::loading);
    const PagePace shown = page_watch_pace(PageActivity::shown);
    const PagePace idle = page_watch_pace(PageActivity::idle);
    // `every` is the gap between looks for a page that runs and `still` the gap for one whose
    // process is not running.
    EXPECT_LT(loading.every, shown.every);
    EXPECT_LT(shown.every, idle.every);
    // A page that grows is looked at several times within the second it may stay past its bound.
    EXPECT_LE(loading.every * 4, std::chrono::seconds(1));
    EXPECT_LE(shown.every * 2, std::chrono::seconds(1));
    // A loading page waits on what may come at once, running or not; a shown file whose process
    // does not run is still looked at within the second.
    EXPECT_EQ(loading.still, loading.every);
    EXPECT_GT(shown.still, shown.every);
    EXPECT_LE(shown.still, std::chrono::seconds(1));
    EXPECT_EQ(idle.still, idle.every);
}

}  // namespace
}  // namespace brisklet::shell
