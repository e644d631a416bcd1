// The change follower on a live ntfs-3g mount: changes made with the usual tools, then one
// tick at a time.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/name_index/index_search.h"
#include "core/ntfs/ntfs_error.h"
#include "mounted_volume.h"

namespace brisklet::names {
namespace {

using namespace testing;

class Following : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests are skipped when skip_reason gives a reason; otherwise a fixture image is mounted
        // under the scratch folder and its mount point becomes root.
        if (const std::string reason = skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
        volume = std::make_unique<MountedVolume>("names-a.img.gz", "a", scratch.path);
        ASSERT_TRUE(volume->mounted()) << "ntfs-3g could not mount the fixture";
        root = volume->mount_point;
    }
    // Drops the mount at the end of each test, before the scratch folder that holds it is
    // destroyed.
    void TearDown() override { volume.reset(); }

    // The build's first two steps: the table read and the index made from it.
    // A look or an open that does not answer in time (a busy machine) is asked again, as the
    // program does; the minute only stops a hang.
    void read_table() {
        // Stays empty if the drive never looked like NTFS within the minute, and the assertion
        // below then reports it.
        std::optional<Result<VolumeTable>> read;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
            const platform::NtfsDriveLook looked = platform::look_for_ntfs_drive(root);
            // A look of no means the mount is not an NTFS drive and fails at once; not_known only
            // waits and looks again.
            ASSERT_NE(looked.look, platform::Look::no);
            if (looked.look == platform::Look::not_known) continue;
            read = read_volume_table(*looked.drive);
            // Stops on success or on any refusal other than not answering; a read that does not
            // answer is retried after the sleep.
            if (read->ok() || ntfs::refusal_of(read->error()) != platform::Refusal::not_answering) break;
        }
        ASSERT_TRUE(read.has_value()) << "the drive never answered";
        ASSERT_TRUE(read->ok()) << read->error().display();
        table = read->take_value();
        // Builds the index from the table's listing under the mount point; a null index fails the
        // test.
        index = index_from_listing(table.listing, root, table.top);
        ASSERT_TRUE(index);
    }
    void start(std::int64_t read_start) {
        // read_start sets from when folder changes are replayed: table.read_start catches changes
        // since the table read, and zero replays every folder.
        Result<std::unique_ptr<ChangeFollower>> started = ChangeFollower::start(index, table.listing, read_start);
        ASSERT_TRUE(started.ok()) << started.error().display();
        follower = started.take_value();
    }
    void follow() {
        ASSERT_NO_FATAL_FAILURE(read_table());
        ASSERT_NO_FATAL_FAILURE(start(table.read_start));
    }
    // Runs the command inside the mount point and fails on a non-zero exit; the path is
    // single-quoted, so it must not contain a single quote.
    void sh(const std::string& command) { ASSERT_EQ(std::system(("cd '" + root + "' && " + command).c_str()), 0) << command; }
    // More events than the system queues (two per rename), with no tick between.
    void overflow_the_queue() {
        // Reads the system's queue limit, keeping 16384 if the file cannot be read.
        std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
        std::size_t limit = 16384;
        limit_file >> limit;
        std::string from = root + "/tax.pdf";
        // Renames tax.pdf back and forth between two names limit/2+1 times; with 16384 that is
        // 8193 renames and 16386 events, two more than the queue holds.
        for (std::size_t i = 0; i <= limit / 2; ++i) {
            const std::string to = root + "/tax-" + std::to_string(i % 2) + ".pdf";
            ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0);
            from = to;
        }
    }
    // Every live name's path below the mount.
    std::set<std::string> paths() const {
        std::set<std::string> out;
        // The index lock is held while entries and names are read.
        const std::lock_guard hold(index->lock);
        for (std::uint32_t i = 0; i < index->entries.size(); ++i)
            if (index->entries[i].parent != kNone)
                if (auto p = index->path_below_top(i)) out.insert(*p);
        return out;
    }
    // What the mount shows, as find prints it.
    std::set<std::string> shown() const {
        std::set<std::string> out;
        // Strips the mount point and its slash, so the paths compare with path_below_top.
        for (const std::string& p : find_names(root, {})) out.insert(p.substr(root.size() + 1));
        return out;
    }

    ScratchFolder scratch;
    std::unique_ptr<MountedVolume> volume;
    std::string root;
    VolumeTable table;
    std::shared_ptr<VolumeIndex> index;
    std::unique_ptr<ChangeFollower> follower;
};

TEST_F(Following, RenamesHardLinksAndFilledFoldersKeepTheIndexAsTheMountShowsIt) {
    ASSERT_NO_FATAL_FAILURE(follow());
    // Right after starting, the index matches the mount exactly.
    EXPECT_EQ(paths(), shown());

    sh("mv report.txt 'renamed report.txt' && mv memo notes");
    // tick is given a wait of 1000 and reports whether following goes on.
    EXPECT_EQ(follower->tick(1000), FollowState::following);
    EXPECT_TRUE(paths().contains("renamed report.txt"));
    EXPECT_FALSE(paths().contains("report.txt"));
    EXPECT_TRUE(paths().contains("notes/notes-3.txt")) << "a moved folder carries its names";

    // copy report.doc is one of several hard links to one record, so renaming it must keep the
    // others.
    sh("mv 'links/copy report.doc' links/moved.doc");
    EXPECT_EQ(follower->tick(1000), FollowState::following);
    EXPECT_TRUE(paths().contains("links/original report.doc")) << "the other names of the record stay";
    EXPECT_TRUE(paths().contains("docs/third report.doc"));
    EXPECT_TRUE(paths().contains("links/moved.doc"));
    EXPECT_FALSE(paths().contains("links/copy report.doc"));

    sh("rm 'docs/third report.doc' && ln links/moved.doc 'docs/fourth.doc'");
    EXPECT_EQ(follower->tick(1000), FollowState::following);
    EXPECT_FALSE(paths().contains("docs/third report.doc"));
    EXPECT_TRUE(paths().contains("docs/fourth.doc"));
    EXPECT_TRUE(paths().contains("links/original report.doc"));

    // Folders made and filled before a watch could reach them.
    sh("mkdir -p deep/a/b/c && touch deep/a/b/c/leaf && cp -r Users 'Users Copy' && rm -r span");
    EXPECT_EQ(follower->tick(1000), FollowState::following);
    sh("touch deep/a/b/c/later 'Users Copy/Ann/new.txt'");
    EXPECT_EQ(follower->tick(1000), FollowState::following);
    EXPECT_EQ(paths(), shown());
    // Search results are full paths, joined to the mount point.
    EXPECT_EQ(search_indexes({index}, "later", std::nullopt, 10), (std::vector<std::string>{root + "/deep/a/b/c/later"}));
    // With nothing queued and no wait, the tick still reports following.
    EXPECT_EQ(follower->tick(0), FollowState::following) << "nothing waiting";
}

TEST_F(Following, ReplayedNamesChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(read_table());
    const std::size_t entries = index->entries.size();
    // A start time before every folder's change lists every folder again.
    ASSERT_NO_FATAL_FAILURE(start(0));
    // Names replayed that are already present add no entries and leave no gone bytes.
    EXPECT_EQ(index->entries.size(), entries);
    EXPECT_EQ(index->gone_bytes, 0u);
    EXPECT_EQ(paths(), shown());
}

TEST_F(Following, ChangesBetweenTheTableReadAndTheWatchesAreFound) {
    ASSERT_NO_FATAL_FAILURE(read_table());
    // A freed record comes back as a new folder; a folder moves to another.
    sh("mv tax.pdf tax-old.pdf && rm 'old report.txt' && mkdir -p later/inner && touch later/inner/file.txt && "
       "mv Users/Ann 'Users Old/Ann'");
    // The changes came after the table read but before the watches, and starting from read_start
    // must still catch them.
    ASSERT_NO_FATAL_FAILURE(start(table.read_start));
    EXPECT_EQ(paths(), shown());
    sh("touch later/inner/after.txt 'Users Old/Ann/after.txt'");
    EXPECT_EQ(follower->tick(1000), FollowState::following);
    EXPECT_TRUE(paths().contains("later/inner/after.txt"));
    EXPECT_TRUE(paths().contains("Users Old/Ann/after.txt"));
}

TEST_F(Following, AFileSystemMountedInsideIsLeftOut) {
    ASSERT_NO_FATAL_FAILURE(read_table());
    const std::string bob = root + "/Users/Bob";
    // Files made in the tmpfs over Users/Bob belong to another file system and must stay out,
    // while the volume's own notes.txt there stays in.
    ASSERT_EQ(::mount("none", bob.c_str(), "tmpfs", 0, nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(start(0));
    sh("touch Users/Bob/inside && mkdir Users/Bob/sub && touch Users/bystander");
    EXPECT_EQ(follower->tick(1000), FollowState::following);
    const std::set<std::string> now = paths();
    EXPECT_TRUE(now.contains("Users/Bob/notes.txt")) << "the covered folder keeps what the volume holds";
    EXPECT_FALSE(now.contains("Users/Bob/inside"));
    EXPECT_FALSE(now.contains("Users/Bob/sub"));
    EXPECT_TRUE(now.contains("Users/bystander"));
    ::umount2(bob.c_str(), 0);
}

TEST_F(Following, EndsOnLostEventsOnANamePastTheBoundAndOnceGoneNamesOutweighLiveOnes) {
    ASSERT_NO_FATAL_FAILURE(follow());
    ASSERT_NO_FATAL_FAILURE(overflow_the_queue());
    // Lost events end the follower rather than leave the index partly right.
    EXPECT_EQ(follower->tick(1000), FollowState::ended);

    ASSERT_NO_FATAL_FAILURE(follow());
    // A bound only eight past the stored names cannot fit the new name, so the follower ends.
    index->bound = index->names.size() + 8;
    sh("touch 'a long new name.txt'");
    EXPECT_EQ(follower->tick(1000), FollowState::ended);

    ASSERT_NO_FATAL_FAILURE(follow());
    // Each rename to a new 250-character name leaves the old one as gone bytes; within ten renames
    // the gone names outweigh the live ones and the follower ends.
    const std::string long_name(250, 'x');
    sh("touch " + long_name);
    FollowState state = follower->tick(1000);
    for (char c = 'a'; c <= 'j' && state == FollowState::following; ++c) {
        // Moves the previous letter's name to the current letter's, starting from the x name.
        sh("mv " + std::string(250, c == 'a' ? 'x' : static_cast<char>(c - 1)) + " " + std::string(250, c));
        state = follower->tick(1000);
    }
    EXPECT_EQ(state, FollowState::ended);
    EXPECT_TRUE(index->mostly_gone());
}

TEST_F(Following, AMountThatDoesNotShowTheIndexedFolderIsNotFollowed) {
    ASSERT_NO_FATAL_FAILURE(read_table());
    // Pointing the index at the scratch folder, which does not show the indexed volume, makes
    // start refuse.
    index->root = scratch.path;
    EXPECT_FALSE(ChangeFollower::start(index, table.listing, table.read_start).ok());
}

// The table with followers that the test ticks.
class FollowedTable : public Following {
protected:
    IndexOptions options() {
        IndexOptions o = options_for({root});
        // Keeps each follower run and its tag instead of running it, so the test ticks the run
        // itself; returning true reports the launch as done.
        o.launch = [this](std::shared_ptr<FollowerRun> run, const std::string& tag) {
            tags.push_back(tag);
            runs.push_back(std::move(run));
            return true;
        };
        return o;
    }
    std::vector<std::shared_ptr<FollowerRun>> runs;
    std::vector<std::string> tags;
};

TEST_F(FollowedTable, LostEventsRebuildAndNewNamesAreFound) {
    VolumeIndexes indexes(options());
    // ensure builds one index for the single mounted volume and launches its follower once.
    ASSERT_EQ(indexes.ensure().size(), 1u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(tags, (std::vector<std::string>{"a"}));
    ASSERT_NO_FATAL_FAILURE(overflow_the_queue());
    sh("touch brand-new.txt");
    // After the overflow the run's tick returns false and the follower ends; the search then finds
    // the new file through a second build.
    EXPECT_FALSE(runs[0]->tick(1000));
    EXPECT_EQ(search_volume_indexes(indexes, "brand-new", std::nullopt, 10),
              (std::vector<std::string>{root + "/brand-new.txt"}));
    EXPECT_EQ(indexes.builds(), 2u);
}

TEST_F(FollowedTable, UnmountEndsTheFollowerAndMountingAgainRebuilds) {
    VolumeIndexes indexes(options());
    ASSERT_EQ(indexes.ensure().size(), 1u);
    sh("touch 'before unmount.txt'");
    ASSERT_TRUE(runs[0]->tick(1000));
    // After unmounting, the tick returns false and ensure gives no indexes; once mounted again,
    // the search causes a second build that holds the file made before the unmount.
    volume->unmount();
    EXPECT_FALSE(runs[0]->tick(1000));
    EXPECT_TRUE(indexes.ensure().empty());
    ASSERT_TRUE(volume->mount());
    EXPECT_EQ(search_volume_indexes(indexes, "before unmount", std::nullopt, 10),
              (std::vector<std::string>{root + "/before unmount.txt"}));
    EXPECT_EQ(indexes.builds(), 2u);
}

}  // namespace
}  // namespace brisklet::names
