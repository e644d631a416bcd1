#include "platform/mount_looks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_workers.h"

namespace brisklet::platform {
namespace {

using namespace std::chrono_literals;
using testing::FakeThreads;
using testing::FakeWaiter;

// A look that hangs until the test lets it go, saying when it has begun.
struct Stall {
    std::function<bool()> look() {
        return [this] {
            began.count_down();
            opened.wait();
            return true;
        };
    }
    std::latch began{1};
    std::promise<void> release;
    std::shared_future<void> opened = release.get_future().share();
};

struct Fixture {
    Fixture(std::size_t workers, std::size_t threads)
        : looks(MountLooks::Limits{.thread_name = "mount-look", .workers = workers, .threads = threads},
                threads_.starter(), waiter) {}
    // Far enough that only an answer ends the wait: the fake clock moves only when told.
    MountLooks::Clock::time_point far() { return looks.now() + 1h; }

    FakeThreads threads_;
    std::shared_ptr<FakeWaiter> waiter = [] {
        auto w = std::make_shared<FakeWaiter>();
        w->patient = true;
        return w;
    }();
    MountLooks looks;
};

// The answer of a look at `key` once its mount's late look has come back (asked until then).
MountLooks::Answer<bool> once_back(MountLooks& looks, const std::string& key) {
    MountLooks::Answer<bool> back;
    do {
        back = looks.within<bool>(key, 0, 1h, [] { return true; });
    } while (back.end == LookEnd::still_out);
    return back;
}

// A look still waiting for a place at its deadline never runs, and its mount is looked at again
// at the next ask; a look that began and is late keeps its mount's looks out until it ends, and
// then the mount is looked at again.
TEST(MountLooks, ALookGivenUpBeforeItBeganEndsAndOnlyALateOneHoldsItsMount) {
    Fixture f(1, 2);
    Stall stall;
    auto late = f.looks.start<bool>("a", 0, stall.look());
    stall.began.wait();
    std::atomic<int> queued_ran = 0;
    auto queued = f.looks.start<bool>("b", 0, [&] {
        ++queued_ran;
        return true;
    });
    EXPECT_EQ(f.looks.finish(queued, f.looks.now()).end, LookEnd::not_started);
    EXPECT_EQ(f.looks.finish(late, f.looks.now()).end, LookEnd::late);

    // The late look's thread is let go: another takes the place, and "b" is looked at now.
    const auto again = f.looks.within<int>("b", 0, 1h, [] { return 7; });
    EXPECT_EQ(again.end, LookEnd::answered);
    EXPECT_EQ(again.value, std::optional<int>(7));
    EXPECT_EQ(queued_ran.load(), 0) << "a look given up before it began ran after all";

    std::atomic<int> asked_a = 0;
    const auto while_out = f.looks.within<bool>("a", 0, 1h, [&] { return ++asked_a > 0; });
    EXPECT_EQ(while_out.end, LookEnd::still_out);
    EXPECT_EQ(asked_a.load(), 0);

    stall.release.set_value();
    const MountLooks::Answer<bool> back = once_back(f.looks, "a");
    EXPECT_EQ(back.end, LookEnd::answered);
    EXPECT_EQ(back.value, std::optional<bool>(true));
}

// Two askers look at the same mount at once while it hangs: the second look waits behind the
// first, which began, so it waited on the mount and says its look is still out; a look at another
// mount with a place free answers, and one with none said not to have begun.
TEST(MountLooks, ALookWaitingBehindItsMountsOwnLookIsStillOutNotUnstarted) {
    Fixture f(2, 2);
    Stall stall;
    auto first = f.looks.start<bool>("a", 0, stall.look());
    stall.began.wait();
    auto second = f.looks.start<bool>("a", 0, [] { return true; });
    EXPECT_EQ(f.looks.finish(second, f.looks.now()).end, LookEnd::still_out);
    EXPECT_EQ(f.looks.within<int>("b", 0, 1h, [] { return 1; }).end, LookEnd::answered);
    EXPECT_EQ(f.looks.finish(first, f.looks.now()).end, LookEnd::late);
    Stall other;
    auto held = f.looks.start<bool>("c", 0, other.look());
    other.began.wait();
    EXPECT_EQ(f.looks.finish(held, f.looks.now()).end, LookEnd::late);
    EXPECT_EQ(f.looks.within<int>("d", 0, 0s, [] { return 1; }).end, LookEnd::not_started)
        << "every thread held by late looks at other mounts";
    stall.release.set_value();
    other.release.set_value();
    const MountLooks::Answer<bool> back = once_back(f.looks, "a");
    EXPECT_EQ(back.end, LookEnd::answered);
}

// More looks than the owner's workers and threads, all asked together: each waits its turn and
// answers; none is taken for a mount that did not answer.
TEST(MountLooks, LooksBeyondThePoolsPlacesWaitTheirTurn) {
    for (const std::size_t mounts : {24u, 64u}) {
        Fixture f(4, 16);
        std::vector<MountLooks::Pending<std::size_t>> pending;
        for (std::size_t i = 0; i < mounts; ++i)
            pending.push_back(f.looks.start<std::size_t>("m" + std::to_string(i), 1000, [i] { return i; }));
        const auto until = f.far();
        for (std::size_t i = 0; i < mounts; ++i) {
            const auto answer = f.looks.finish(pending[i], until);
            EXPECT_EQ(answer.end, LookEnd::answered) << mounts << " mounts, look " << i;
            EXPECT_EQ(answer.value, std::optional<std::size_t>(i));
        }
    }
}

// One owner's mounts that never answer fill only that owner's threads: another owner's look
// answers, and a look of the full owner is said not to have begun, never late.
TEST(MountLooks, OneOwnersStuckLooksHoldOnlyThatOwnersPlaces) {
    Fixture f(1, 2);
    Stall first, second;
    for (const auto& [stall, key] : {std::pair{&first, "s1"}, std::pair{&second, "s2"}}) {
        auto pending = f.looks.start<bool>(key, 7, stall->look());
        stall->began.wait();
        EXPECT_EQ(f.looks.finish(pending, f.looks.now()).end, LookEnd::late) << key;
    }
    EXPECT_EQ(f.looks.within<bool>("root's", 0, 1h, [] { return true; }).end, LookEnd::answered);
    EXPECT_EQ(f.looks.within<bool>("healthy of 7", 7, 0s, [] { return true; }).end, LookEnd::not_started);
    first.release.set_value();
    second.release.set_value();
    MountLooks::Answer<bool> back;
    do {
        back = f.looks.within<bool>("healthy of 7", 7, 1h, [] { return true; });
    } while (back.end != LookEnd::answered);
    EXPECT_EQ(back.value, std::optional<bool>(true));
}

// A look that throws holds nothing: its mount is looked at again at once.
TEST(MountLooks, ALookThatThrowsDoesNotHoldItsMount) {
    Fixture f(1, 2);
    const auto threw = f.looks.within<bool>("t", 0, 1h, []() -> bool { throw std::runtime_error("look failed"); });
    EXPECT_NE(threw.end, LookEnd::answered);
    const auto again = f.looks.within<bool>("t", 0, 1h, [] { return true; });
    EXPECT_EQ(again.end, LookEnd::answered);
}

}  // namespace
}  // namespace brisklet::platform
