#include "platform/drive_answers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "tests/support/fake_workers.h"

namespace brisklet::platform {
namespace {

using namespace std::chrono_literals;
using Admit = BoundedWorkers::Admit;
using testing::FakeThreads;
using testing::FakeWaiter;

// "/" and two drives below home; the second is also bound, from a folder of it, at /mnt/bind.
constexpr const char* kMounts =
    "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
    "2 1 0:50 / /home/u/DriveA rw - fuseblk /dev/loop0 rw\n"
    "3 1 0:51 / /home/u/DriveB rw - fuseblk /dev/loop1 rw\n"
    "4 1 0:51 /sub /mnt/bind rw - fuseblk /dev/loop1 rw\n";

template <class Predicate>
void wait_until_true(Predicate predicate) {
    while (!predicate()) std::this_thread::sleep_for(1ms);
}

// A look that waits until the test answers it.
struct Looks {
    std::mutex lock;
    std::vector<std::string> asked;
    std::promise<bool> answer;
    std::shared_future<bool> answered = answer.get_future().share();

    std::function<bool(const std::string&)> function() {
        return [this](const std::string& mount_point) {
            {
                std::lock_guard guard(lock);
                asked.push_back(mount_point);
            }
            return answered.get();
        };
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return asked.size();
    }
    void give(bool value) {
        try {
            answer.set_value(value);
        } catch (const std::future_error&) {
        }
    }
};

struct Fixture {
    FakeThreads threads;
    std::shared_ptr<FakeWaiter> waiter = std::make_shared<FakeWaiter>();
    std::string mounts = kMounts;
    std::atomic<int> mount_reads = 0;
    Looks looks;
    std::vector<std::vector<std::string>> probes;
    std::vector<bool> probe_answers;  // for each mount point asked, in order; true when short

    DriveAnswers::Seams seams() {
        return DriveAnswers::Seams{
            .mountinfo =
                [this] {
                    ++mount_reads;
                    return mounts;
                },
            .probe =
                [this](const std::vector<std::string>& mount_points) {
                    probes.push_back(mount_points);
                    std::vector<bool> out;
                    for (std::size_t i = 0; i < mount_points.size(); ++i)
                        out.push_back(i < probe_answers.size() ? probe_answers[i] : true);
                    return out;
                },
            .look = looks.function(),
            .starter = threads.starter(),
            .waiter = waiter,
        };
    }
    // A look still out ends before what it reads goes.
    ~Fixture() {
        looks.give(false);
        threads.wait_alive(0);
    }
};

TEST(DriveAnswers, APathBelongsToTheMountHoldingItAndBindMountsShareTheirDrive) {
    Fixture f;
    DriveAnswers drives(f.seams());
    struct Case {
        const char* path;
        const char* key;
        const char* mount_point;
    };
    for (const Case& c : {
             Case{"/home/u/notes.txt", "drive 8:1", "/"},
             Case{"/home/u/DriveA/x/y.txt", "drive 0:50", "/home/u/DriveA"},
             Case{"/home/u/DriveA", "drive 0:50", "/home/u/DriveA"},
             Case{"/home/u/DriveAB/x", "drive 8:1", "/"},
             Case{"/home/u/DriveB/sub/z", "drive 0:51", "/home/u/DriveB"},
             Case{"/mnt/bind/z", "drive 0:51", "/mnt/bind"},
         }) {
        const Drive drive = drives.drive_of(c.path);
        EXPECT_EQ(drive.key, c.key) << c.path;
        EXPECT_EQ(drive.mount_point, c.mount_point) << c.path;
    }
    EXPECT_EQ(f.mount_reads, 1) << "the table is read once while fresh";

    // A drive mounted later is seen once the table is read again.
    f.mounts += "5 1 0:60 / /media/stick rw - vfat /dev/sdb1 rw\n";
    EXPECT_EQ(drives.key("/media/stick/a"), "drive 8:1");
    f.waiter->advance(kMountsFresh);
    EXPECT_EQ(drives.key("/media/stick/a"), "drive 0:60");
    EXPECT_EQ(f.mount_reads, 2);
}

TEST(DriveAnswers, ADriveThatStopsAnsweringIsRecordedForItselfAndComesBackWhenALookAnswers) {
    Fixture f;
    DriveAnswers drives(f.seams());
    EXPECT_TRUE(drives.answers("/home/u/DriveB/a.txt")) << "a drive answers until told otherwise";

    drives.not_answering("/home/u/DriveB/sub/a.txt");
    EXPECT_FALSE(drives.answers("/home/u/DriveB/other.txt"));
    EXPECT_FALSE(drives.answers("/mnt/bind/c.txt")) << "the same file system bound elsewhere";
    EXPECT_TRUE(drives.answers("/home/u/DriveA/a.txt"));
    EXPECT_TRUE(drives.answers("/home/u/notes.txt"));
    EXPECT_EQ(drives.not_answering_drives(), std::vector<std::string>{"/home/u/DriveB"});
    EXPECT_EQ(f.looks.count(), 0u) << "no look before kLookEvery has passed";

    // Asked after kLookEvery: one look goes out, and however often it is asked while the look is
    // out, no other.
    f.waiter->advance(kLookEvery);
    EXPECT_FALSE(drives.answers("/home/u/DriveB/a.txt"));
    wait_until_true([&] { return f.looks.count() == 1; });
    EXPECT_EQ(f.looks.asked.front(), "/home/u/DriveB");
    for (int i = 0; i < 5; ++i) {
        f.waiter->advance(kLookEvery);
        EXPECT_FALSE(drives.answers("/home/u/DriveB/a.txt"));
    }
    EXPECT_EQ(f.looks.count(), 1u);

    // The look comes back: the drive answers again.
    f.looks.give(true);
    wait_until_true([&] { return drives.answers("/mnt/bind/c.txt"); });
    EXPECT_TRUE(drives.not_answering_drives().empty());
    EXPECT_EQ(f.looks.count(), 1u);
}

TEST(DriveAnswers, WorkPastItsDeadlineStopsTheDriveAndItsReturnBringsItBack) {
    Fixture f;
    DriveAnswers drives(f.seams());
    FakeThreads pool_threads;
    BoundedWorkers pool(BoundedWorkers::Limits{.thread_name = "", .workers = 2, .cap = 4}, pool_threads.starter(),
                        f.waiter);

    // The waits move on only when the test moves the clock.
    f.waiter->patient = true;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::latch began(1);
    auto waiting = std::async(std::launch::async, [&] {
        return drives.run_within<int>(pool, "/home/u/DriveB/a.txt", Admit::kRefuseWhenFull, 2s, [&began, released] {
            began.count_down();
            released.wait();
            return 1;
        });
    });
    began.wait();
    // Moved on until the wait, which may read the clock only now, has passed its deadline.
    while (waiting.wait_for(1ms) != std::future_status::ready) f.waiter->advance(2s);
    const auto stuck = waiting.get();
    EXPECT_EQ(stuck.reach, DriveReach::kNotAnswering);
    EXPECT_FALSE(stuck.value);
    EXPECT_FALSE(drives.answers("/home/u/DriveB/b.txt"));

    // Later work for the stopped drive is answered at once and never runs; other drives work.
    std::atomic<int> ran = 0;
    const auto later = drives.run_within<int>(pool, "/home/u/DriveB/b.txt", Admit::kRefuseWhenFull, 2s, [&] {
        ++ran;
        return 2;
    });
    EXPECT_EQ(later.reach, DriveReach::kNotAnswering);
    const auto home = drives.run_within<int>(pool, "/home/u/notes.txt", Admit::kRefuseWhenFull, 2s, [&] {
        ++ran;
        return 3;
    });
    EXPECT_EQ(home.reach, DriveReach::kAnswered);
    EXPECT_EQ(home.value, 3);
    EXPECT_EQ(ran, 1);

    // The stuck work comes back: so does the drive, without a look.
    release.set_value();
    wait_until_true([&] { return drives.answers("/home/u/DriveB/b.txt"); });
    const auto again = drives.run_within<int>(pool, "/home/u/DriveB/b.txt", Admit::kRefuseWhenFull, 2s, [] { return 4; });
    EXPECT_EQ(again.reach, DriveReach::kAnswered);
    EXPECT_EQ(again.value, 4);
}

TEST(DriveAnswers, EachDriveHasItsOwnShareOfPasses) {
    Fixture f;
    DriveAnswers drives(f.seams());
    auto first = drives.enter("/home/u/DriveB/a", 2);
    auto second = drives.enter("/mnt/bind/b", 2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->key(), "drive 0:51");
    EXPECT_EQ(second->mount_point(), "/mnt/bind");
    EXPECT_FALSE(drives.enter("/home/u/DriveB/c", 2)) << "the drive's share is out";
    EXPECT_TRUE(drives.enter("/home/u/DriveA/c", 2)) << "another drive's share is its own";
    EXPECT_TRUE(drives.enter("/home/u/notes.txt", 2));

    const auto gate = drives.gate("/home/u/DriveB/x", 2);
    const std::uint64_t given_back = gate.passes_given_back();
    first.reset();
    EXPECT_EQ(gate.passes_given_back(), given_back + 1) << "the drive tells that its work comes back";
    auto third = drives.enter("/home/u/DriveB/c", 2);
    EXPECT_TRUE(third) << "a pass given back frees its place";

    drives.not_answering("/home/u/DriveA/x");
    EXPECT_FALSE(drives.enter("/home/u/DriveA/c", 2)) << "no pass for a drive that does not answer";
    third->came_back();
    EXPECT_TRUE(drives.answers("/home/u/DriveB/c"));
}

TEST(DriveAnswers, CheckProbesEachAnsweringDriveOnceAndRecordsWhatItLearns) {
    Fixture f;
    DriveAnswers drives(f.seams());
    drives.not_answering("/home/u/DriveA");
    f.probe_answers = {true, false};

    const std::vector<bool> got =
        drives.check({"/home/u/DriveA/docs", "/home/u/notes", "/home/u/DriveB/x", "/home/u", "/mnt/bind/y"});
    EXPECT_EQ(got, (std::vector<bool>{false, true, false, true, false}));
    ASSERT_EQ(f.probes.size(), 1u) << "asked together";
    EXPECT_EQ(f.probes.front(), (std::vector<std::string>{"/", "/home/u/DriveB"}))
        << "a drive known not to answer is not probed; each other drive once, by its mount point";
    EXPECT_FALSE(drives.answers("/mnt/bind/y")) << "what the probe learned is recorded";
    EXPECT_EQ(drives.not_answering_drives(), (std::vector<std::string>{"/home/u/DriveA", "/home/u/DriveB"}));
}

TEST(DriveAnswers, ACheckOfAStoppedDriveWaitsABoundedTimeForItsLookAndIsServedOnceTheDriveAnswers) {
    Fixture f;
    DriveAnswers drives(f.seams());
    f.waiter->patient = true;  // the waits move on only when the test moves the clock
    drives.not_answering("/home/u/DriveB/a.txt");
    f.waiter->advance(kLookEvery);

    // The look does not come back: the check waits for it no longer than kLookWait.
    auto stuck = std::async(std::launch::async, [&] { return drives.check({"/home/u/DriveB/x", "/home/u/notes"}); });
    while (stuck.wait_for(1ms) != std::future_status::ready) f.waiter->advance(kLookWait);
    EXPECT_EQ(stuck.get(), (std::vector<bool>{false, true}));
    // The check may return before the look's thread has begun it.
    wait_until_true([&] { return f.looks.count() != 0; });
    EXPECT_EQ(f.looks.count(), 1u);
    EXPECT_EQ(f.probes, (std::vector<std::vector<std::string>>{{"/"}})) << "the stopped drive is not probed";

    // The drive answers again, and nothing looked at it since: the first check after its last
    // look is old is served, by the look it starts.
    f.looks.give(true);
    wait_until_true([&] { return drives.not_answering_drives().empty(); });
    drives.not_answering("/home/u/DriveB/a.txt");
    f.waiter->advance(kLookEvery);
    EXPECT_EQ(drives.check({"/mnt/bind/y"}), std::vector<bool>{true});
    EXPECT_EQ(f.looks.count(), 2u);
    EXPECT_TRUE(drives.answers("/home/u/DriveB/a.txt"));
}

TEST(DriveAnswers, ARecordWhoseMountIsGoneNoLongerSpeaksForItsPlace) {
    struct Case {
        const char* name;
        const char* mounts;  // after DriveB (0:51) was recorded as not answering
        std::vector<bool> check;  // of /home/u/DriveB/x and /mnt/bind/z
        std::vector<std::string> not_answering;
    };
    const Case cases[] = {
        {"another drive mounted at its place, the old one gone",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "7 1 0:70 / /home/u/DriveB rw - fuseblk /dev/loop2 rw\n",
         {true, true},
         {}},
        {"another drive at its place, the old one still bound elsewhere",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "4 1 0:51 /sub /mnt/bind rw - fuseblk /dev/loop1 rw\n"
         "7 1 0:70 / /home/u/DriveB rw - fuseblk /dev/loop2 rw\n",
         {true, false},
         {"/mnt/bind"}},
        {"nothing mounted at its place any more",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n",
         {true, true},
         {}},
    };
    for (const Case& c : cases) {
        Fixture f;
        DriveAnswers drives(f.seams());
        drives.not_answering("/home/u/DriveB/a.txt");
        ASSERT_FALSE(drives.answers("/home/u/DriveB/x"));
        f.mounts = c.mounts;
        // A check reads the mount table now: the new drive is asked about at once.
        EXPECT_EQ(drives.check({"/home/u/DriveB/x", "/mnt/bind/z"}), c.check) << c.name;
        EXPECT_EQ(drives.not_answering_drives(), c.not_answering) << c.name;
        EXPECT_EQ(drives.answers("/home/u/DriveB/x"), c.check[0]) << c.name;
        EXPECT_TRUE(drives.enter("/home/u/DriveB/x")) << c.name;
        EXPECT_EQ(f.looks.count(), 0u) << c.name << ": the new drive is no look's business";
    }
}

TEST(DriveAnswers, EachKindOfWorkHasItsOwnShareOfADrive) {
    Fixture f;
    DriveAnswers drives(f.seams());
    auto reading = drives.enter("/home/u/DriveA/a", 1, "content");
    ASSERT_TRUE(reading);
    EXPECT_FALSE(drives.enter("/home/u/DriveA/b", 1, "content"));
    auto answer = drives.enter("/home/u/DriveA/b", 1);
    EXPECT_TRUE(answer) << "content readings hold no place of the drive's other work";
    reading.reset();
    EXPECT_TRUE(drives.enter("/home/u/DriveA/b", 1, "content"));
}

// A gate, found once, shares its drive's record with the passes taken by path: one share per
// drive and kind, one answer, and a record in use that outlives its mount's leaving the table.
TEST(DriveAnswers, AGateTakesTheSamePassesAsItsDrivesPathsAndSpeaksForItWhileHeld) {
    Fixture f;
    DriveAnswers drives(f.seams());
    const DriveAnswers::Gate gate = drives.gate("/home/u/DriveB/a", 2, "content");
    EXPECT_EQ(gate.key(), "drive 0:51");
    EXPECT_EQ(gate.mount_point(), "/home/u/DriveB");
    auto first = gate.enter();
    auto second = drives.enter("/mnt/bind/x", 2, "content");
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(gate.enter()) << "the share is counted once, whichever way a pass was taken";
    EXPECT_TRUE(drives.enter("/home/u/DriveB/a", 2)) << "another kind's share is its own";
    second.reset();
    auto third = gate.enter();
    ASSERT_TRUE(third) << "a pass given back frees its place";

    gate.not_answering();
    EXPECT_FALSE(drives.answers("/mnt/bind/y")) << "what the gate records is the drive's";
    EXPECT_FALSE(gate.answers());
    EXPECT_FALSE(gate.enter());
    third->came_back();
    EXPECT_TRUE(gate.answers()) << "a pass that comes back brings the drive back";
    EXPECT_TRUE(drives.answers("/home/u/DriveB/x"));

    // The drive leaves the table while the gate is held: the record stays the gate's.
    gate.not_answering();
    f.mounts = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
    drives.read_mounts();
    EXPECT_FALSE(gate.answers());
    EXPECT_FALSE(gate.enter());
}

}  // namespace
}  // namespace brisklet::platform
