#include "app/shell/main_loop_release.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <thread>

namespace {

using brisklet::shell::released_on_main_loop;

// Records the thread that deleted it.
struct Marked {
    std::atomic<bool>* deleted;
    std::thread::id* by;
    ~Marked() {
        *by = std::this_thread::get_id();
        deleted->store(true);
    }
};

// The test's thread owns the default main context, as GTK's main thread does while its loop runs.
class MainLoopRelease : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(g_main_context_acquire(g_main_context_default())); }
    void TearDown() override {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_main_context_release(g_main_context_default());
    }
    std::atomic<bool> deleted{false};
    std::thread::id by;
};

TEST_F(MainLoopRelease, LetGoOfOnTheLoopsThreadItIsDeletedAtOnce) {
    auto held = released_on_main_loop(new Marked{&deleted, &by});
    held.reset();
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(by, std::this_thread::get_id());
}

// A worker that answered a page holds the reply last: the reply goes on the loop's thread, when
// the loop turns, never on the worker's.
TEST_F(MainLoopRelease, LetGoOfLastOnAnotherThreadItIsDeletedByTheLoop) {
    auto held = released_on_main_loop(new Marked{&deleted, &by});
    std::thread worker([last = std::move(held)]() mutable { last.reset(); });
    worker.join();
    EXPECT_FALSE(deleted.load());
    while (!deleted.load()) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(by, std::this_thread::get_id());
}

}  // namespace
