// The table's builds over volumes whose reading is played by the test: a build that stops
// answering is left to itself, and a failed one waits for the look interval.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "../ntfs/ntfs_fixture.h"
#include "core/name_index/index_search.h"
#include "core/name_index/volume_indexes.h"
#include "core/ntfs/ntfs_error.h"

namespace brisklet::names {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

platform::NtfsDrive drive(const std::string& mount_point, const std::string& number,
                          std::optional<std::uint32_t> user = std::nullopt) {
    // Mount points that are not there: the follower does not start and the index is kept as built.
    return platform::NtfsDrive{"/nonexistent-brisklet-test" + mount_point, "/dev/none", "/", "ntfs", number, user};
}

Result<VolumeTable> fixture_table(const platform::NtfsDrive& d, const std::function<void()>& step) {
    static const std::vector<std::uint8_t> image = ntfs::testing::read_gzip(ntfs::testing::fixture_path("names-a.img.gz"));
    const std::atomic<bool> never{false};
    VolumeTable table;
    table.drive = d;
    table.listing = TRY(ntfs::read_volume_mft(ntfs::testing::memory_readers(image), never,
                                              [&](std::uint64_t, std::uint64_t) { step(); }));
    return table;
}

// A clock the test moves, and a gate that holds a read until the test opens it.
struct Rig {
    std::atomic<std::int64_t> ticks{0};
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int held = 0;  // reads waiting at the gate
    std::atomic<int> reads_a{0}, reads_b{0};
    std::atomic<bool> fail_a{false};
    Message a_failure = ntfs::failure("no such volume");  // set before the builds that give it

    Clock::time_point now() const { return Clock::time_point(Clock::duration(ticks.load())); }
    void advance(Clock::duration by) { ticks.fetch_add(by.count()); }

    // Volumes whose mount point ends in "/a" are read at once; the others wait at the gate.
    std::vector<platform::NtfsDrive> volumes{drive("/a", "7:1"), drive("/b", "7:2")};

    IndexOptions options() {
        IndexOptions o;
        o.drives = [this] { return volumes; };
        o.now = [this] { return now(); };
        o.read_table = [this](const platform::NtfsDrive& d, const ntfs::MftReadOptions&,
                              const std::function<void()>& step) -> Result<VolumeTable> {
            if (d.mount_point.ends_with("/a")) {
                reads_a.fetch_add(1);
                if (fail_a) return a_failure;
                return fixture_table(d, step);
            }
            reads_b.fetch_add(1);
            std::unique_lock hold(lock);
            ++held;
            changed.notify_all();
            changed.wait(hold, [&] { return open; });  // a drive that does not answer until told
            hold.unlock();
            return fixture_table(d, step);
        };
        return o;
    }
    void wait_held(int count = 1) {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return held >= count; });
    }
    void release() {
        const std::lock_guard hold(lock);
        open = true;
        changed.notify_all();
    }
};

bool has_item(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// The drives named not answering and those named not looked at yet, together, sorted.
std::vector<std::string> named_left_out(const LeftOut& left) {
    std::vector<std::string> named = left.not_answering;
    named.insert(named.end(), left.not_looked_at.begin(), left.not_looked_at.end());
    std::sort(named.begin(), named.end());
    return named;
}

std::vector<std::string> roots(const std::vector<std::shared_ptr<VolumeIndex>>& indexes) {
    std::vector<std::string> out;
    for (const auto& index : indexes) out.push_back(index->root);
    return out;
}

TEST(VolumeIndexBuilds, ABuildThatStopsAnsweringIsLeftToItselfAndTheOthersAreServed) {
    Rig rig;
    VolumeIndexes table(rig.options());
    auto first = std::async(std::launch::async, [&] { return table.ensure(); });
    rig.wait_held();
    // The other volume is built; then the stuck one passes the deadline on the table's clock.
    while (table.builds() < 1) std::this_thread::sleep_for(5ms);
    rig.advance(platform::kCallerLookDeadline);
    const std::string a = "/nonexistent-brisklet-test/a";
    const std::string b = "/nonexistent-brisklet-test/b";
    EXPECT_EQ(roots(first.get()), std::vector<std::string>{a});

    // Nobody waits for it again, nor starts another build of it; the clock is not moved, so a
    // call that waited would never end.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(roots(table.ensure()), std::vector<std::string>{a});
    EXPECT_EQ(rig.reads_b.load(), 1);
    EXPECT_EQ(rig.reads_a.load(), 1);

    // Once the drive answers, its index is there.
    rig.release();
    while (table.builds() < 2) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(roots(table.ensure()), (std::vector<std::string>{a, b}));
    EXPECT_EQ(rig.reads_b.load(), 1);
}

TEST(VolumeIndexBuilds, AFailedBuildIsTriedAgainOnTheLookIntervalNotAtEveryCall) {
    Rig rig;
    rig.release();
    rig.fail_a = true;
    VolumeIndexes table(rig.options());
    const std::string b = "/nonexistent-brisklet-test/b";
    EXPECT_EQ(roots(table.ensure()), std::vector<std::string>{b});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(roots(table.ensure()), std::vector<std::string>{b});
    EXPECT_EQ(rig.reads_a.load(), 1);
    rig.advance(platform::kLookEvery);
    EXPECT_EQ(roots(table.ensure()), std::vector<std::string>{b});
    EXPECT_EQ(rig.reads_a.load(), 2);
    rig.fail_a = false;
    EXPECT_EQ(roots(table.ensure()).size(), 1u) << "not before the interval";
    rig.advance(platform::kLookEvery);
    EXPECT_EQ(roots(table.ensure()).size(), 2u);
    EXPECT_EQ(rig.reads_a.load(), 3);
}

TEST(VolumeIndexBuilds, VolumesWhoseLastBuildWasRefusedAreNamed) {
    Rig rig;
    rig.release();
    rig.fail_a = true;
    VolumeIndexes table(rig.options());
    const std::string a = "/nonexistent-brisklet-test/a";
    const std::string b = "/nonexistent-brisklet-test/b";
    struct Case {
        const char* what;
        Message failure;
        std::vector<std::string> refused;
    };
    const Case cases[] = {
        {"a daemon that cannot be told", ntfs::refused(platform::Refusal::relative_mount, "x"), {a}},
        {"another user's daemon", ntfs::refused(platform::Refusal::other_user, "x"), {a}},
        {"not answering is no refusal", ntfs::refused(platform::Refusal::not_answering, "x"), {}},
        {"a failure of the reading leaves the drive unindexed too", ntfs::failure("NTFS: bad record"), {a}},
    };
    for (const Case& c : cases) {
        rig.a_failure = c.failure;
        rig.advance(platform::kLookEvery);
        std::vector<std::string> refused;
        EXPECT_EQ(roots(table.ensure(&refused)), std::vector<std::string>{b}) << c.what;
        EXPECT_EQ(refused, c.refused) << c.what;
        // Named as the last build left it until the next one, without building again.
        const int reads = rig.reads_a.load();
        refused.clear();
        (void)table.ensure(&refused);
        EXPECT_EQ(refused, c.refused) << c.what;
        EXPECT_EQ(rig.reads_a.load(), reads) << c.what;
    }
    // Refused, then built: no longer named.
    rig.a_failure = ntfs::refused(platform::Refusal::several_daemons, "x");
    rig.advance(platform::kLookEvery);
    std::vector<std::string> refused;
    (void)table.ensure(&refused);
    EXPECT_EQ(refused, std::vector<std::string>{a});
    rig.fail_a = false;
    rig.advance(platform::kLookEvery);
    refused.clear();
    EXPECT_EQ(roots(table.ensure(&refused)), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(refused.empty());
}

TEST(VolumeIndexBuilds, BuildsThatStopAnsweringLeaveTheirThreadsToTheBuildsBehindThem) {
    Rig rig;
    rig.volumes.clear();
    for (std::size_t i = 0; i < kIndexBuildWorkers; ++i)
        rig.volumes.push_back(drive("/b" + std::to_string(i), "7:" + std::to_string(10 + i)));
    rig.volumes.push_back(drive("/c/a", "7:20"));
    VolumeIndexes table(rig.options());
    auto first = std::async(std::launch::async, [&] { return table.ensure(); });
    // The stuck builds take every worker; the last waits behind them.
    rig.wait_held(static_cast<int>(kIndexBuildWorkers));
    EXPECT_EQ(rig.reads_a.load(), 0);
    // Past the deadline their threads are let go and the last build gets one of its own.
    rig.advance(platform::kCallerLookDeadline);
    ASSERT_EQ(first.wait_for(1min), std::future_status::ready) << "the build behind the stuck ones never ran";
    EXPECT_EQ(roots(first.get()), std::vector<std::string>{"/nonexistent-brisklet-test/c/a"});
    EXPECT_EQ(rig.reads_a.load(), 1);

    // Once their drives answer, the stuck builds end in the table; none was started twice.
    rig.release();
    while (table.builds() < kIndexBuildWorkers + 1) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(table.ensure().size(), kIndexBuildWorkers + 1);
    EXPECT_EQ(rig.reads_b.load(), static_cast<int>(kIndexBuildWorkers));
}

TEST(VolumeIndexBuilds, EveryVolumeLeftWithoutAnIndexIsNamedAndOneUsersStuckBuildsHoldOnlyTheirs) {
    Rig rig;
    rig.volumes.clear();
    // One user's drives that never answer, more than its builds' threads; another user's drive.
    const std::size_t stuck = kIndexBuildThreads + 1;
    std::vector<std::string> stuck_points;
    for (std::size_t i = 0; i < stuck; ++i) {
        rig.volumes.push_back(drive("/b" + std::to_string(100 + i), "7:" + std::to_string(100 + i), 1007));
        stuck_points.push_back(rig.volumes.back().mount_point);
    }
    rig.volumes.push_back(drive("/c/a", "7:20", 1008));
    const std::string a = "/nonexistent-brisklet-test/c/a";
    VolumeIndexes table(rig.options());
    // A request, the table's clock moved on while it waits: stuck builds pass their deadlines and
    // queued ones take the places of those let go.
    const auto ensure = [&](const std::optional<std::string>& scope, LeftOut& left) {
        auto asked = std::async(std::launch::async, [&] { return table.ensure(scope, left); });
        while (asked.wait_for(20ms) != std::future_status::ready) rig.advance(platform::kCallerLookDeadline);
        return roots(asked.get());
    };
    LeftOut left;
    auto first = std::async(std::launch::async, [&] { return table.ensure(std::nullopt, left); });
    // The other user's drive is built at once, on the table's clock not moved.
    const auto end = Clock::now() + 1min;  // stops a hang only
    while (table.builds() < 1 && Clock::now() < end) std::this_thread::sleep_for(5ms);
    const bool built_at_once = table.builds() == 1;
    while (first.wait_for(20ms) != std::future_status::ready) rig.advance(platform::kCallerLookDeadline);
    EXPECT_TRUE(built_at_once) << "another user's stuck builds held this one";
    EXPECT_EQ(roots(first.get()), std::vector<std::string>{a});
    // Each left out is named once: those whose builds began and stopped as not answering, those
    // that never had a place before the deadline as not looked at yet, the last always so (every
    // thread of its user is held by then).
    EXPECT_EQ(named_left_out(left), stuck_points);
    EXPECT_TRUE(has_item(left.not_looked_at, stuck_points.back()));
    EXPECT_TRUE(left.refused.empty());

    // Asked again after the look interval, they are named again.
    rig.advance(platform::kLookEvery);
    LeftOut again;
    EXPECT_EQ(ensure(std::nullopt, again), std::vector<std::string>{a});
    EXPECT_EQ(named_left_out(again), stuck_points);
    EXPECT_TRUE(has_item(again.not_looked_at, stuck_points.back()));
    EXPECT_LE(rig.reads_b.load(), static_cast<int>(kIndexBuildThreads)) << "more stuck reads than the user's threads";

    // A request about a scope names only the drives it concerns: the one holding it and those
    // below it.
    LeftOut inside;
    EXPECT_TRUE(ensure(stuck_points[3] + "/folder", inside).empty());
    EXPECT_EQ(inside.not_answering, std::vector<std::string>{stuck_points[3]});
    LeftOut other;
    EXPECT_EQ(ensure(std::string("/nonexistent-brisklet-test/c"), other), std::vector<std::string>{a});
    EXPECT_TRUE(other.not_answering.empty());
    // The stuck builds end before the rig they read from does.
    rig.release();
    const int started = rig.reads_b.load();
    for (const auto until = Clock::now() + 1min; table.builds() < 1u + started && Clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(table.builds(), 1u + started);
}

// Every build thread of a user held by drives that stopped: that user's healthy drive never gets a
// place. It is named not looked at yet, never not answering, and once a place frees the next
// request builds it and its names are found, without waiting for the look interval.
TEST(VolumeIndexBuilds, ADriveThatFoundNoPlaceIsNotLookedAtYetAndComesBackOnceAPlaceFrees) {
    Rig rig;
    rig.volumes.clear();
    std::vector<std::string> stuck_points;
    for (std::size_t i = 0; i < kIndexBuildThreads; ++i) {
        rig.volumes.push_back(drive("/b" + std::to_string(100 + i), "7:" + std::to_string(100 + i), 1007));
        stuck_points.push_back(rig.volumes.back().mount_point);
    }
    rig.volumes.push_back(drive("/c/a", "7:20", 1007));  // after the stuck ones in mount-point order
    const std::string a = "/nonexistent-brisklet-test/c/a";
    VolumeIndexes table(rig.options());
    const auto ensure = [&](LeftOut& left) {
        auto asked = std::async(std::launch::async, [&] { return table.ensure(std::nullopt, left); });
        while (asked.wait_for(20ms) != std::future_status::ready) rig.advance(platform::kCallerLookDeadline);
        return asked.get();
    };

    // The stopped drives whose builds began are named not answering (those still queued at the
    // deadline, as not looked at yet); the healthy one is never named not answering.
    LeftOut first;
    EXPECT_TRUE(ensure(first).empty());
    std::vector<std::string> every = stuck_points;
    every.push_back(a);
    EXPECT_EQ(named_left_out(first), every);
    EXPECT_TRUE(has_item(first.not_looked_at, a)) << "a full share said the drive does not answer";
    EXPECT_EQ(rig.reads_a.load(), 0);

    // The stopped drives answer again and the builds that began end, giving their threads back;
    // the clock is not moved on.
    rig.release();
    for (const auto until = Clock::now() + 1min;
         table.builds() < static_cast<std::uint64_t>(rig.reads_b.load()) && Clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(table.builds(), static_cast<std::uint64_t>(rig.reads_b.load()));
    LeftOut next;
    const std::vector<std::shared_ptr<VolumeIndex>> indexes = table.ensure(std::nullopt, next);
    EXPECT_EQ(indexes.size(), kIndexBuildThreads + 1);
    EXPECT_TRUE(next.not_answering.empty());
    EXPECT_TRUE(next.not_looked_at.empty());
    EXPECT_EQ(rig.reads_a.load(), 1);
    std::vector<std::string> hits;
    for (const std::string& path : search_indexes(indexes, "report.doc", std::nullopt, 1000))
        if (path.starts_with(a + "/")) hits.push_back(path);
    EXPECT_EQ(hits.size(), 3u) << "its names are found again";
}

// A second mount of a drive whose build is stuck waits behind that build for its place: what it
// waited on is a drive that does not answer, and it is named so, not as one not looked at yet.
TEST(VolumeIndexBuilds, AMountWaitingBehindItsDrivesStuckBuildIsNotAnswering) {
    Rig rig;
    rig.volumes = {drive("/b", "7:2"), drive("/c/a", "7:2")};
    VolumeIndexes table(rig.options());
    LeftOut left;
    auto asked = std::async(std::launch::async, [&] { return table.ensure(std::nullopt, left); });
    rig.wait_held();
    while (asked.wait_for(20ms) != std::future_status::ready) rig.advance(platform::kCallerLookDeadline);
    const std::vector<std::string> built = roots(asked.get());
    EXPECT_TRUE(left.not_looked_at.empty());
    EXPECT_TRUE(has_item(left.not_answering, "/nonexistent-brisklet-test/b"));
    // Built once the stuck build was let go, or named with it.
    EXPECT_TRUE(has_item(built, "/nonexistent-brisklet-test/c/a") ||
                has_item(left.not_answering, "/nonexistent-brisklet-test/c/a"));
    // The stuck build ends before the rig it reads from does.
    rig.release();
    const std::uint64_t want = has_item(built, "/nonexistent-brisklet-test/c/a") ? 2 : 1;
    for (const auto until = Clock::now() + 1min; table.builds() < want && Clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(table.builds(), want);
}

// More drives than a user's builds have places: those refused a place are named, never left out
// without a word, and built at a request after the look interval.
// More healthy drives of one owner than its builds have threads: the builds beyond the pool's
// places wait their turn, and every drive is served by the first request, none named.
TEST(VolumeIndexBuilds, BuildsBeyondThePoolsPlacesWaitTheirTurn) {
    for (const std::size_t count : {std::size_t{24}, std::size_t{64}}) {
        Rig rig;
        rig.volumes.clear();
        std::vector<std::string> points;
        for (std::size_t i = 0; i < count; ++i) {
            rig.volumes.push_back(drive("/d" + std::to_string(100 + i) + "/a", "7:" + std::to_string(100 + i), 1000));
            points.push_back(rig.volumes.back().mount_point);
        }
        std::sort(points.begin(), points.end());
        VolumeIndexes table(rig.options());
        LeftOut left;
        EXPECT_EQ(roots(table.ensure(std::nullopt, left)), points) << count;
        EXPECT_TRUE(left.not_answering.empty()) << count;
        EXPECT_TRUE(left.refused.empty()) << count;
    }
}

TEST(VolumeIndexBuilds, MountsWhoseLookDidNotAnswerAreNamed) {
    Rig rig;
    rig.release();
    IndexOptions options = rig.options();
    options.drives = nullptr;
    std::vector<std::optional<std::string>> asked;
    options.seen = [&](const std::optional<std::string>& scope) {
        asked.push_back(scope);
        return platform::NtfsDrivesSeen{{drive("/a", "7:1")}, {"/mnt/late"}};
    };
    VolumeIndexes table(std::move(options));
    LeftOut left;
    EXPECT_EQ(roots(table.ensure(std::string("/nonexistent-brisklet-test"), left)),
              std::vector<std::string>{"/nonexistent-brisklet-test/a"});
    EXPECT_EQ(left.not_answering, std::vector<std::string>{"/mnt/late"});
    EXPECT_EQ(asked, (std::vector<std::optional<std::string>>{std::string("/nonexistent-brisklet-test")}));
}

}  // namespace
}  // namespace brisklet::names
