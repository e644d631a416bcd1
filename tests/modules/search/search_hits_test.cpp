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

    HitsFixture() {
        waiter->patient = true;
        drives = std::make_unique<platform::DriveAnswers>(platform::DriveAnswers::Seams{
            .mountinfo = [] { return std::string(kMounts); },
            .probe = {},
            .look = [](const std::string&) { return false; },
            .starter = threads.starter(),
            .waiter = waiter,
        });
        deps.drives = drives.get();
        deps.hit_stats = std::make_shared<platform::BoundedWorkers>(
            platform::BoundedWorkers::Limits{.thread_name = "", .workers = 2, .cap = 4}, threads.starter(), waiter);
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

}  // namespace
}  // namespace brisklet
