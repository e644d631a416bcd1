#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "modules/search/run.h"
#include "tests/support/fake_workers.h"

namespace brisklet {
namespace {

using namespace std::chrono_literals;
using modules::search::RunDeps;
using modules::search::write_hits_off_thread;

// "/" and a drive at /mnt/stopped whose look-ups wait until the test lets them go.
constexpr const char* kMounts =
    "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
    "2 1 0:51 / /mnt/stopped rw - fuseblk /dev/loop1 rw\n";

struct HitsFixture {
    testing::FakeThreads threads;
    std::shared_ptr<testing::FakeWaiter> waiter = std::make_shared<testing::FakeWaiter>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::latch stuck{1};
    std::atomic<int> stats = 0;
    std::atomic<int> stopped_stats = 0;
    std::unique_ptr<platform::DriveAnswers> drives;
    RunDeps deps;

    explicit HitsFixture(std::string mounts = kMounts, std::size_t workers = 2, std::size_t cap = 4) {
        waiter->patient = true;
        drives = std::make_unique<platform::DriveAnswers>(platform::DriveAnswers::Seams{
            .mountinfo = [mounts] { return mounts; },
            .probe = {},
            .look = [](const std::string&) { return false; },
            .starter = threads.starter(),
            .waiter = waiter,
        });
        deps.drives = drives.get();
        deps.hit_stats = std::make_shared<platform::BoundedWorkers>(
            platform::BoundedWorkers::Limits{.thread_name = "", .workers = workers, .cap = cap}, threads.starter(), waiter);
        deps.now = [w = waiter] { return w->now(); };
        deps.stat_hit = [this](const std::string& path, const std::optional<std::string>& profile) {
            ++stats;
            if (path.starts_with("/mnt/stopped/")) {
                if (stopped_stats++ == 0) stuck.count_down();
                released.wait();
            }
            Json hit = modules::search::bare_search_hit(path, profile);
            hit["size"] = 7;
            return hit;
        };
    }
    ~HitsFixture() {
        let_go();
        deps = {};
        drives.reset();
        threads.wait_alive(0);
    }
    void let_go() {
        try {
            release.set_value();
        } catch (const std::future_error&) {
        }
    }
    // Writes the hits; the clock stands still, so only a look-up that never ends makes it wait.
    modules::search::WrittenHits write(const std::vector<std::string>& paths) {
        return write_hits_off_thread(paths, "/home/u", deps);
    }
    // Writes the hits of the stopped drive alone, on another thread, moving the clock once its
    // look-up is stuck until the writing is done.
    modules::search::WrittenHits wait_out(const std::vector<std::string>& paths) {
        auto writing = std::async(std::launch::async, [&] { return write(paths); });
        stuck.wait();
        while (writing.wait_for(1ms) != std::future_status::ready) waiter->advance(modules::search::kHitStatDeadline);
        return writing.get();
    }
};

std::vector<std::string> names_of(const Json& hits) {
    std::vector<std::string> out;
    for (const Json& hit : hits) out.push_back(hit["name"].get<std::string>() + (hit.value("not_answering", false) ? "!" : ""));
    return out;
}

TEST(SearchHits, AStoppedDrivesHitsComeLastUnlookedAndNamedWhileOthersAreLookedUp) {
    HitsFixture f;
    const std::vector<std::string> paths{"/mnt/stopped/a.txt", "/home/u/b.txt", "/mnt/stopped/c.txt", "/srv/d.txt"};

    // The first look-up on it waits out the deadline once: the drive is then known not to answer.
    const auto first = f.wait_out({"/mnt/stopped/a.txt", "/mnt/stopped/c.txt"});
    EXPECT_EQ(names_of(first.hits), (std::vector<std::string>{"a.txt!", "c.txt!"}));
    EXPECT_TRUE(first.hits[0]["size"].is_null());
    EXPECT_TRUE(first.hits[0]["modified"].is_null());
    ASSERT_EQ(first.notes.size(), 1u);
    EXPECT_EQ(first.notes[0]["key"], "search.drive_not_answering");
    EXPECT_EQ(first.notes[0]["params"]["drive"], "/mnt/stopped");
    EXPECT_FALSE(f.drives->answers("/mnt/stopped/x"));

    // However many searches follow, none waits on it or asks it again: its hits come last,
    // unlooked, and the others are looked up.
    for (int i = 0; i < 5; ++i) {
        const auto later = f.write(paths);
        EXPECT_EQ(names_of(later.hits), (std::vector<std::string>{"b.txt", "d.txt", "a.txt!", "c.txt!"}));
        EXPECT_EQ(later.hits[0]["size"], 7);
        EXPECT_TRUE(later.hits[2]["size"].is_null());
        EXPECT_EQ(later.notes, first.notes);
    }
    EXPECT_EQ(f.stopped_stats, 1) << "only the first look-up went to the stopped drive";
    const auto elsewhere = f.write({"/home/u/e.txt"});
    EXPECT_EQ(names_of(elsewhere.hits), std::vector<std::string>{"e.txt"});
    EXPECT_TRUE(elsewhere.notes.empty());

    // The drive comes back: its stuck look-up returns, and its hits are looked up again.
    f.let_go();
    while (!f.drives->answers("/mnt/stopped/x")) std::this_thread::sleep_for(1ms);
    const auto back = f.write(paths);
    EXPECT_EQ(names_of(back.hits), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
    EXPECT_TRUE(back.notes.empty());
}

// kMounts and healthy drives at /mnt/h0.. /mnt/h<count - 1>.
std::string with_healthy_drives(std::size_t count) {
    std::string mounts = kMounts;
    for (std::size_t i = 0; i < count; ++i)
        mounts += std::to_string(10 + i) + " 1 0:" + std::to_string(100 + i) + " / /mnt/h" + std::to_string(i) +
                  " rw - ntfs3 /dev/loop" + std::to_string(10 + i) + " rw\n";
    return mounts;
}

// More healthy drives than the pool has threads: every drive's hits are looked up, none named.
TEST(SearchHits, DrivesBeyondThePoolsPlacesWaitTheirTurn) {
    for (const std::size_t count : {std::size_t{24}, std::size_t{64}}) {
        HitsFixture f(with_healthy_drives(count));
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < count; ++i) paths.push_back("/mnt/h" + std::to_string(i) + "/f.txt");
        const auto written = f.write(paths);
        ASSERT_EQ(written.hits.size(), count);
        for (const Json& hit : written.hits) EXPECT_EQ(hit["size"], 7) << count << ": " << hit.dump();
        EXPECT_TRUE(written.notes.empty()) << count << ": " << written.notes.dump();
    }
}

// A drive whose look-ups found no place before the deadline (the one thread held by a stopped
// drive) is named as not looked at yet, never as not answering, and is looked up at the next
// search once a place is free.
TEST(SearchHits, ADriveGivenNoPlaceInTimeIsNamedNotLookedAtAndAskedAgain) {
    HitsFixture f(with_healthy_drives(1), 1, 1);
    f.wait_out({"/mnt/stopped/a.txt"});
    auto writing = std::async(std::launch::async, [&] { return f.write({"/mnt/h0/b.txt"}); });
    while (writing.wait_for(1ms) != std::future_status::ready) f.waiter->advance(modules::search::kHitStatDeadline);
    const auto unlooked = writing.get();
    EXPECT_EQ(names_of(unlooked.hits), std::vector<std::string>{"b.txt"});
    EXPECT_TRUE(unlooked.hits[0]["size"].is_null());
    ASSERT_EQ(unlooked.notes.size(), 1u);
    EXPECT_EQ(unlooked.notes[0]["key"], "search.drive_not_looked_at");
    EXPECT_EQ(unlooked.notes[0]["params"]["drive"], "/mnt/h0");
    EXPECT_TRUE(f.drives->answers("/mnt/h0/x")) << "a drive that found no place was taken for one that does not answer";

    f.let_go();
    const auto back = f.write({"/mnt/h0/b.txt"});
    EXPECT_EQ(back.hits[0]["size"], 7);
    EXPECT_TRUE(back.notes.empty());
}

}  // namespace
}  // namespace brisklet
