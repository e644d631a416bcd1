#include "modules/disk_usage/walk.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>

#include "tests/modules/disk_usage/disk_fixture.h"
#include "tests/support/private_mounts.h"

using namespace brisklet;
using namespace brisklet::testing;
using namespace brisklet::modules::disk_usage;
namespace fs = std::filesystem;

namespace {

struct Totals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t dirs = 0;
    std::uint64_t denied = 0;
    std::set<std::string> listed;  // relative paths of the listed files
};

// `names`: also collect the listed paths (their text grows with the depth).
Totals totals_of(const scan::RawFolder& top, bool names = true) {
    Totals out;
    std::vector<std::pair<const scan::RawFolder*, std::string>> stack{{&top, ""}};
    while (!stack.empty()) {
        auto [folder, prefix] = stack.back();
        stack.pop_back();
        out.dirs += 1;
        out.denied += folder->denied;
        out.files += folder->small_count + folder->files.size();
        out.bytes += folder->own_size + folder->small_size;
        for (const auto& file : folder->files) {
            out.bytes += file.size;
            if (names) out.listed.insert(prefix + file.name);
        }
        for (const auto& sub : folder->folders) stack.emplace_back(&sub, names ? prefix + sub.name + "/" : std::string());
    }
    return out;
}

struct Walked {
    scan::RawFolder tree;
    std::shared_ptr<scan::ScanProgress> progress = std::make_shared<scan::ScanProgress>();
};

std::unique_ptr<Walked> walk(const fs::path& root, bool logical = false, unsigned threads = 0) {
    auto out = std::make_unique<Walked>();
    WalkContext context;
    context.logical_sizes = logical;
    context.progress = out->progress;
    context.threads = threads;
    auto walked = walk_folder_tree(root, root.native(), 0, std::move(context));
    EXPECT_TRUE(walked.ok());
    if (walked.ok()) {
        EXPECT_EQ(walked->not_answering, std::vector<std::string>());
        out->tree = std::move(walked->tree);
    }
    return out;
}

// Unique (device, inode, blocks, size) of every non-folder on the file system, as find sees them.
struct Oracle {
    std::uint64_t files = 0;
    std::uint64_t allocated = 0;
    std::uint64_t logical = 0;
};

Oracle find_oracle(const fs::path& root) {
    Oracle out;
    const std::string command = "find '" + root.native() + "' -xdev ! -type d -printf '%D %i %b %s\\n' | sort -u";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    unsigned long long device, inode, blocks, size;
    while (std::fscanf(pipe, "%llu %llu %llu %llu", &device, &inode, &blocks, &size) == 4) {
        out.files += 1;
        out.allocated += blocks * 512;
        out.logical += size;
    }
    pclose(pipe);
    return out;
}

// The blocks a folder itself takes.
std::uint64_t own_blocks(const fs::path& folder) {
    struct stat st {};
    return lstat(folder.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// Sparse, allocated, written, not-UTF-8, hard-linked and linked files in a few folders.
void make_tree(const fs::path& root) {
    const std::string script = "set -e; cd '" + root.native() +
                               "'; truncate -s 5M sparse; fallocate -l 3M alloc; "
                               "dd if=/dev/zero of=written bs=1k count=1500 status=none; "
                               "printf 'a\\377' > \"$(printf 'bad\\377name')\"; "
                               "dd if=/dev/zero of=\"$(printf 'big\\376')\" bs=1M count=2 status=none; "
                               "mkdir -p x/y empty; ln alloc x/y/hard2; ln alloc hard1; ln -s alloc link; "
                               "ln -s /nonexistent dangling; printf abc > x/small; "
                               "head -c 1048575 /dev/zero > exact";
    ASSERT_TRUE(shell(script));
}

// Files as find lists them (each inode once); bytes as du counts them, folders included.
TEST(FolderWalk, AgreesWithFindAndDu) {
    TempDir dir;
    make_tree(dir.path());
    const Oracle oracle = find_oracle(dir.path());
    ASSERT_GT(oracle.files, 5u);
    for (const bool logical : {false, true}) {
        auto walked = walk(dir.path(), logical);
        const Totals totals = totals_of(walked->tree);
        EXPECT_EQ(totals.files, oracle.files) << logical;
        EXPECT_EQ(totals.bytes, du_bytes(dir.path(), logical)) << logical;
        if (!logical) EXPECT_EQ(walked->tree.own_size, own_blocks(dir.path()));
        EXPECT_EQ(totals.dirs, 4u);  // root, x, x/y, empty
        EXPECT_EQ(walked->progress->files.load(), totals.files);
        EXPECT_EQ(walked->progress->bytes.load(), totals.bytes);
        EXPECT_EQ(walked->progress->dirs.load(), 4u);
        // A name that is not UTF-8 keeps its bytes: the actions make the path from it.
        EXPECT_TRUE(totals.listed.count("big\xFE")) << logical;
        // The 1,048,575-byte file is compared as counted: its blocks make 1 MiB, its size less.
        EXPECT_EQ(totals.listed.count("exact"), logical ? 0u : 1u);
        // The sparse file takes no blocks: small unless logical.
        EXPECT_EQ(totals.listed.count("sparse"), logical ? 1u : 0u);
    }
}

TEST(FolderWalk, HardLinksCountOnceUnderTheSameName) {
    TempDir dir;
    make_tree(dir.path());
    std::optional<scan::RawFolder> first;
    for (const unsigned threads : {1u, 2u, 4u, 0u, 4u, 0u}) {
        auto walked = walk(dir.path(), false, threads);
        const Totals totals = totals_of(walked->tree);
        const std::size_t names = totals.listed.count("alloc") + totals.listed.count("hard1") +
                                  totals.listed.count("x/y/hard2");
        EXPECT_EQ(names, 1u) << threads;
        if (!first) {
            first = walked->tree;
        } else {
            EXPECT_TRUE(*first == walked->tree) << threads;
        }
    }
}

TEST(FolderWalk, RootsThatAreNoFolder) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    write_bytes(dir / "file", 1);
    const auto link = open_walk_root(dir / "link");
    EXPECT_EQ(link.error(), Message("error.disk.not_a_directory").with("path", (dir / "link").native()));
    EXPECT_EQ(open_walk_root(dir / "file").error().key(), "error.disk.not_a_directory");
    const auto missing = open_walk_root(dir / "missing");
    EXPECT_EQ(missing.error().key(), "error.disk.cannot_open");
    EXPECT_EQ(*missing.error().param("path"), (dir / "missing").native());
    EXPECT_NE(missing.error().param("detail")->find("(os error 2)"), std::string::npos);
    EXPECT_TRUE(open_walk_root(dir / "real").ok());
}

TEST(FolderWalk, CancelledWalkReturnsAtOnce) {
    TempDir dir;
    make_tree(dir.path());
    auto progress = std::make_shared<scan::ScanProgress>();
    WalkContext context;
    context.progress = progress;
    context.cancel = std::make_shared<std::atomic<bool>>(true);
    const scan::RawFolder top = walk_folder_tree(dir.path(), "top", 7, std::move(context)).value().tree;
    EXPECT_EQ(top.name, "top");
    EXPECT_EQ(top.modified, 7u);
    EXPECT_TRUE(top.files.empty() && top.folders.empty() && !top.denied);
    EXPECT_EQ(progress->dirs.load(), 0u);
}

// A folder the walking user may not list is marked denied and counts nothing below it; its own
// blocks, read where its parent lists it, are still its size. As root the walk runs with the
// effective user nobody.
TEST(FolderWalk, DeniedFolders) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    write_bytes(dir / "open/f", 2 * 1048576);
    write_bytes(dir / "closed/secret", 2 * 1048576);
    chmod((dir / "open").c_str(), 0755);
    chmod((dir / "open/f").c_str(), 0644);
    chmod((dir / "closed").c_str(), 0700);
    const bool root = geteuid() == 0;
    if (!root) chmod((dir / "closed").c_str(), 0);
    if (root) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    auto walked = walk(dir.path());
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    chmod((dir / "closed").c_str(), 0700);
    const Totals totals = totals_of(walked->tree);
    EXPECT_EQ(totals.denied, 1u);
    EXPECT_EQ(totals.listed, (std::set<std::string>{"open/f"}));
    EXPECT_EQ(walked->progress->dirs.load(), 2u);  // the root and open/
    const auto& closed = walked->tree.folders;
    const bool found = std::any_of(closed.begin(), closed.end(), [&](const scan::RawFolder& f) {
        return f.name == "closed" && f.denied && f.files.empty() && f.small_count == 0 &&
               f.own_size == own_blocks(dir / "closed");
    });
    EXPECT_TRUE(found);
}

// Mount points count as empty files and are not entered: another file system and a bind mount
// of this one.
TEST(FolderWalk, MountPointsAreNotEntered) {
    if (ran_in_private_mounts()) return;
    TempDir dir;
    write_bytes(dir / "data/big", 2 * 1048576);
    fs::create_directory(dir / "tmpfs");
    fs::create_directory(dir / "bound");
    if (mount("tmpfs", (dir / "tmpfs").c_str(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "mounting is refused here";
    write_bytes(dir / "tmpfs/inside", 2 * 1048576);
    const bool bound = mount((dir / "data").c_str(), (dir / "bound").c_str(), nullptr, MS_BIND, nullptr) == 0;
    auto walked = walk(dir.path());
    const Totals totals = totals_of(walked->tree);
    umount2((dir / "tmpfs").c_str(), MNT_DETACH);
    if (bound) umount2((dir / "bound").c_str(), MNT_DETACH);
    EXPECT_EQ(totals.listed, (std::set<std::string>{"data/big"}));
    EXPECT_EQ(totals.dirs, 2u);  // the root and data/
    EXPECT_EQ(totals.files, bound ? 3u : 2u);  // big and the mount points
    // The mount points add nothing; the two folders walked add their own blocks.
    EXPECT_EQ(totals.bytes, find_oracle(dir.path()).allocated + own_blocks(dir.path()) + own_blocks(dir / "data"));
}

// Removes a chain of folders named "d" and the file "f" at its bottom, from the bottom up, one
// descriptor at a time.
void remove_chain(const fs::path& top, std::size_t levels) {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (std::size_t i = 0; i < levels && fd >= 0; ++i) {
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    if (fd >= 0) unlinkat(fd, "f", 0);
    for (std::size_t i = 0; i < levels && fd >= 0; ++i) {
        const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY);
        close(fd);
        unlinkat(up, "d", AT_REMOVEDIR);
        fd = up;
    }
    if (fd >= 0) close(fd);
}

TEST(FolderWalk, DeepChainWithFewDescriptors) {
    constexpr std::size_t kLevels = 100'000;
    // Folders are made and removed much faster on a file system in memory; where the test can have
    // a mount namespace of its own, the chain gets one there, which unmounting removes whole.
    if (!in_private_mounts() && private_mounts_unavailable().empty()) {
        EXPECT_EQ(rerun_in_private_mounts(), 0) << "the test failed in its mount namespace";
        return;
    }
    TempDir dir;
    const bool in_memory =
        in_private_mounts() && mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64m,nr_inodes=200000") == 0;
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    for (std::size_t i = 0; i < kLevels; ++i) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    const int file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(file, "abc", 3), 3);
    close(file);
    close(fd);

    struct rlimit saved {};
    getrlimit(RLIMIT_NOFILE, &saved);
    struct rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    auto walked = walk(dir.path());
    setrlimit(RLIMIT_NOFILE, &saved);

    const Totals totals = totals_of(walked->tree, false);
    EXPECT_EQ(totals.dirs, kLevels + 1);
    EXPECT_EQ(totals.denied, 0u);
    EXPECT_EQ(totals.files, 1u);
    walked.reset();
    if (in_memory) {
        umount2(dir.path().c_str(), MNT_DETACH);
    } else {
        remove_chain(dir.path(), kLevels);
    }
}

}  // namespace

namespace {

// A walk started with a gate and shared progress, ticked by the test on its own clock.
struct HeldWalk {
    std::shared_ptr<ReadGate> gate;
    std::shared_ptr<scan::ScanProgress> progress = std::make_shared<scan::ScanProgress>();
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::optional<TreeWalk> walk;

    HeldWalk(const fs::path& root, std::function<bool(const std::string&)> picks, unsigned threads = 0,
             std::function<void()> before_close = {}, platform::DriveAnswers* drives = nullptr)
        : gate(ReadGate::holding(std::move(picks))) {
        WalkContext context{1'048'576,     false,        progress, cancel, threads, std::chrono::seconds(5),
                            gate->hook(), before_close, drives};
        walk.emplace(TreeWalk::start(root, "top", 0, std::move(context)).take_value());
    }
    // Lets the held reads go and waits until every thread of the walk has come back.
    void release() {
        std::weak_ptr<std::atomic<bool>> watch = cancel;
        cancel.reset();
        walk.reset();
        gate->release();
        wait_released(watch);
    }
};

const TreeWalk::Clock::time_point kT0{};

const scan::RawFolder* child(const scan::RawFolder& folder, std::string_view name) {
    for (const auto& sub : folder.folders)
        if (sub.name == name) return &sub;
    return nullptr;
}

}  // namespace

// A folder whose read does not answer is left out (denied) and named once no read has answered
// for the deadline; the rest is counted, and the read that comes back later changes nothing.
TEST(TreeWalk, AFolderThatDoesNotAnswerIsLeftOutAndNamed) {
    TempDir dir;
    write_bytes(dir / "a/big", 2 * 1048576);
    write_bytes(dir / "b/small", 10);
    write_bytes(dir / "slow/inner/h", 10);
    const std::string slow = (dir / "slow").native();
    HeldWalk held(dir.path(), [&](const std::string& path) { return path == slow; });
    EXPECT_EQ(held.gate->wait_held(), slow);
    while (held.progress->dirs.load() < 3) held.walk->wait(std::chrono::milliseconds(10));  // top, a, b

    EXPECT_FALSE(held.walk->tick(kT0));
    EXPECT_FALSE(held.walk->tick(kT0 + std::chrono::milliseconds(4999)));
    ASSERT_TRUE(held.walk->tick(kT0 + std::chrono::seconds(5)));
    EXPECT_EQ(held.walk->not_answering(), std::vector<std::string>{slow});
    const scan::RawFolder tree = held.walk->take_tree();
    EXPECT_FALSE(tree.denied);
    ASSERT_TRUE(child(tree, "a") && child(tree, "b") && child(tree, "slow"));
    EXPECT_EQ(child(tree, "a")->files.size(), 1u);
    EXPECT_EQ(child(tree, "b")->small_count, 1u);
    EXPECT_TRUE(child(tree, "slow")->denied);
    EXPECT_TRUE(child(tree, "slow")->folders.empty());
    const Totals before = totals_of(tree);
    const std::uint64_t dirs = held.progress->dirs.load();
    const std::uint64_t files = held.progress->files.load();

    held.release();
    EXPECT_EQ(held.progress->dirs.load(), dirs);
    EXPECT_EQ(held.progress->files.load(), files);
    EXPECT_EQ(totals_of(tree).listed, before.listed);
}

// The drives' record: a drive it knows not to answer ends the walk at the first look with no
// answer, before the deadline, naming the folder being read; a walk that passes its deadline tells
// the record that its drive does not answer.
TEST(TreeWalk, TheDrivesRecordEndsAWalkOnAStoppedDriveAndLearnsOfAWalkPastItsDeadline) {
    TempDir dir;
    write_bytes(dir / "a/f", 10);
    write_bytes(dir / "slow/f", 10);
    const std::string slow = (dir / "slow").native();
    for (const bool known_stopped : {true, false}) {
        SCOPED_TRACE(known_stopped ? "known not to answer" : "past the deadline");
        platform::DriveAnswers drives(platform::DriveAnswers::Seams{
            .mountinfo = [top = dir.path().native()] { return "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                              "2 1 0:77 / " + top + " rw - fuseblk /dev/loop7 rw\n"; },
            .probe = {},
            .look = [](const std::string&) { return false; },
        });
        HeldWalk held(dir.path(), [&](const std::string& path) { return path == slow; }, 0, {}, &drives);
        EXPECT_EQ(held.gate->wait_held(), slow);
        while (held.progress->dirs.load() < 2) held.walk->wait(std::chrono::milliseconds(10));  // top, a
        EXPECT_FALSE(held.walk->tick(kT0));
        EXPECT_FALSE(held.walk->tick(kT0 + std::chrono::milliseconds(100))) << "the drive answers until told";
        if (known_stopped) {
            drives.not_answering(slow);
            ASSERT_TRUE(held.walk->tick(kT0 + std::chrono::milliseconds(200)));
        } else {
            EXPECT_TRUE(drives.answers(dir.path().native()));
            ASSERT_TRUE(held.walk->tick(kT0 + std::chrono::seconds(5)));
            EXPECT_FALSE(drives.answers(dir.path().native())) << "the walk told the record";
        }
        EXPECT_EQ(held.walk->not_answering(), std::vector<std::string>{slow});
        const scan::RawFolder tree = held.walk->take_tree();
        ASSERT_TRUE(child(tree, "a") && child(tree, "slow"));
        EXPECT_FALSE(child(tree, "a")->denied);
        EXPECT_TRUE(child(tree, "slow")->denied);
        held.release();
    }
}

// With every worker held, folders still waiting for one are left out too (denied, not named);
// a cancel ends the walk at once, without waiting for the deadline.
TEST(TreeWalk, HeldWorkersAndCancels) {
    TempDir dir;
    for (const char* name : {"a", "b", "c"}) write_bytes(dir / name / "f", 10);
    const std::string top = dir.path().native();
    {
        HeldWalk held(dir.path(), [&](const std::string& path) { return path != top; }, 1);
        const std::string first = held.gate->wait_held();
        EXPECT_FALSE(held.walk->tick(kT0));
        ASSERT_TRUE(held.walk->tick(kT0 + std::chrono::seconds(5)));
        EXPECT_EQ(held.walk->not_answering(), std::vector<std::string>{first});
        const scan::RawFolder tree = held.walk->take_tree();
        ASSERT_EQ(tree.folders.size(), 3u);
        for (const auto& sub : tree.folders) EXPECT_TRUE(sub.denied) << sub.name;
        EXPECT_EQ(held.progress->dirs.load(), 1u);
        held.release();
    }
    {
        HeldWalk held(dir.path(), [&](const std::string& path) { return path == top; });
        held.gate->wait_held();
        EXPECT_FALSE(held.walk->tick(kT0));
        held.cancel->store(true);
        EXPECT_TRUE(held.walk->tick(kT0));
        EXPECT_TRUE(held.walk->not_answering().empty());
        EXPECT_TRUE(held.walk->take_tree().denied);
        held.release();
        EXPECT_EQ(held.progress->dirs.load(), 0u);
    }
}

namespace {

// A tree of `count` empty folders.
void make_folders(const fs::path& root, unsigned count) {
    for (unsigned i = 0; i < count; ++i) fs::create_directories(root / ("d" + std::to_string(i)));
}

// Descriptors this process holds now.
std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

}  // namespace

// A walk let go while its one reader is held (cancelled, past its deadline, or left before its
// end) closes the folders it had opened and queued at once: only the held read keeps any.
TEST(TreeWalk, AWalkLetGoClosesItsQueuedFolders) {
    constexpr unsigned kFolders = 60;
    TempDir dir;
    make_folders(dir.path(), kFolders);
    const std::string top = dir.path().native();
    enum class End { cancelled, deadline, left };
    for (const End end : {End::cancelled, End::deadline, End::left}) {
        SCOPED_TRACE(static_cast<int>(end));
        const std::size_t baseline = open_descriptors();
        HeldWalk held(dir.path(), [&](const std::string& path) { return path != top; }, 1);
        held.gate->wait_held();
        // The root's read opened every subfolder ahead of its reader.
        EXPECT_GE(open_descriptors(), baseline + kFolders / 2);
        switch (end) {
            case End::cancelled:
                held.cancel->store(true);
                EXPECT_TRUE(held.walk->tick(kT0));
                break;
            case End::deadline:
                EXPECT_FALSE(held.walk->tick(kT0));
                EXPECT_TRUE(held.walk->tick(kT0 + std::chrono::seconds(5)));
                break;
            case End::left:
                held.walk.reset();
                break;
        }
        // The held read keeps its own folder and its parent's; nothing queued stays open. (They
        // close on a worker of their own: waited for as a condition.)
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (open_descriptors() > baseline + 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_LE(open_descriptors(), baseline + 2);
        held.release();
        EXPECT_EQ(open_descriptors(), baseline);
    }
}

// The queued folders of one walk whose close hangs (a drive that stopped answering) hold no
// other walk's: those close as soon as that walk ends.
TEST(TreeWalk, AHeldCloseHoldsNoOtherWalksCloses) {
    constexpr unsigned kFolders = 60;
    TempDir first_dir, second_dir;
    make_folders(first_dir.path(), kFolders);
    make_folders(second_dir.path(), kFolders);
    const std::string first_top = first_dir.path().native();
    const std::string second_top = second_dir.path().native();
    auto close_gate = ReadGate::holding([](const std::string&) { return true; });
    const auto hook = close_gate->hook();
    const std::size_t baseline = open_descriptors();

    HeldWalk first(first_dir.path(), [&](const std::string& path) { return path != first_top; }, 1,
                   [hook] { hook("first"); });
    first.gate->wait_held();
    EXPECT_FALSE(first.walk->tick(kT0));
    ASSERT_TRUE(first.walk->tick(kT0 + std::chrono::seconds(5)));
    EXPECT_EQ(close_gate->wait_held(), "first");
    const std::size_t first_held = open_descriptors();
    EXPECT_GE(first_held, baseline + kFolders / 2) << "the first walk's folders wait for their held close";

    // Walks after it, each let go in its own way, close theirs meanwhile.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        HeldWalk second(second_dir.path(), [&](const std::string& path) { return path != second_top; }, 1);
        second.gate->wait_held();
        EXPECT_GE(open_descriptors(), first_held + kFolders / 2);
        if (round == 0) {
            second.cancel->store(true);
            EXPECT_TRUE(second.walk->tick(kT0));
        } else if (round == 1) {
            EXPECT_FALSE(second.walk->tick(kT0));
            EXPECT_TRUE(second.walk->tick(kT0 + std::chrono::seconds(5)));
        } else {
            second.walk.reset();
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (open_descriptors() > first_held + 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_LE(open_descriptors(), first_held + 2) << "closed beside the held close";
        second.release();
    }
    close_gate->release();
    first.release();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (open_descriptors() > baseline && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(open_descriptors(), baseline);
}

namespace {

// Counts the reads of a walk under way at once: each read but the root's waits until `want`
// are in together (or ten seconds after the first came), so a walk short of readers shows as fewer.
struct ReadsAtOnce {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t inside = 0;
    std::size_t most = 0;
    std::size_t want = 0;
    std::optional<std::chrono::steady_clock::time_point> until;

    static std::function<void(const std::string&)> hook(const std::shared_ptr<ReadsAtOnce>& reads,
                                                         std::string root) {
        return [reads, root = std::move(root)](const std::string& path) {
            if (path == root) return;
            std::unique_lock guard(reads->lock);
            reads->most = std::max(reads->most, ++reads->inside);
            if (!reads->until) reads->until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            reads->changed.notify_all();
            reads->changed.wait_until(guard, *reads->until, [&] { return reads->most >= reads->want; });
            --reads->inside;
        };
    }
};

// Walks `root` (made of `count` folders) with one reader per processor; how many of its reads
// were under way at once.
std::size_t reads_at_once(const fs::path& root, unsigned count) {
    auto reads = std::make_shared<ReadsAtOnce>();
    reads->want = count;
    WalkContext context;
    context.deadline = std::chrono::seconds(60);  // a read waiting for the others is no stuck read
    context.before_read = ReadsAtOnce::hook(reads, root.native());
    auto walked = walk_folder_tree(root, "second", 0, std::move(context));
    EXPECT_TRUE(walked.ok());
    if (walked.ok()) {
        EXPECT_EQ(walked->tree.folders.size(), count);
        EXPECT_EQ(totals_of(walked->tree).denied, 0u);
    }
    std::lock_guard guard(reads->lock);
    return reads->most;
}

}  // namespace

// Reads that never come back hold readers of their own walk only: once that walk has ended, the
// next walk still reads with one reader per processor.
TEST(TreeWalk, ReadsThatNeverComeBackLeaveTheNextWalkAllItsReaders) {
    const unsigned processors = std::max(1u, platform::available_processors());
    TempDir stuck, other;
    make_folders(stuck.path(), processors);
    make_folders(other.path(), processors);
    const std::string top = stuck.path().native();
    HeldWalk held(stuck.path(), [&](const std::string& path) { return path != top; });
    held.gate->wait_held(processors);  // every reader of the first walk is held
    EXPECT_FALSE(held.walk->tick(kT0));
    ASSERT_TRUE(held.walk->tick(kT0 + std::chrono::seconds(5)));
    EXPECT_EQ(held.walk->not_answering().size(), processors);

    EXPECT_EQ(reads_at_once(other.path(), processors), processors);
    held.release();
}

// Readers held in the kernel are capped over every walk: past the cap a walk fails at its start
// rather than take another thread, and walks start again once the held reads come back.
TEST(TreeWalk, HeldReadersAreCapped) {
    constexpr unsigned kPerWalk = 64;
    static_assert(kReaderCap % kPerWalk == 0);
    TempDir dir;
    make_folders(dir.path(), kPerWalk);
    const std::string top = dir.path().native();
    std::vector<std::unique_ptr<HeldWalk>> held;
    for (unsigned n = 0; n < kReaderCap / kPerWalk; ++n) {
        held.push_back(std::make_unique<HeldWalk>(dir.path(), [&](const std::string& path) { return path != top; },
                                                  kPerWalk));
        held.back()->gate->wait_held(kPerWalk);
        ASSERT_TRUE(held.back()->walk->tick(kT0) || held.back()->walk->tick(kT0 + std::chrono::seconds(5)));
    }
    WalkContext context;
    context.threads = 1;
    Result<TreeWalk> refused = TreeWalk::start(dir.path(), "top", 0, std::move(context));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().key(), "error.disk.thread");

    for (auto& walk : held) walk->release();
    auto walked = walk(dir.path());
    EXPECT_EQ(walked->tree.folders.size(), kPerWalk);
}

// A drive whose file system stops answering mid-walk (its ntfs-3g daemon stopped) holds readers
// in the kernel; that walk ends at its deadline, and a walk elsewhere still has one reader per
// processor.
TEST(TreeWalk, AStoppedDriveHoldsNoReaderOfTheNextWalk) {
    if (!in_private_mounts()) {
        if (const std::string why = private_mounts_unavailable(); !why.empty()) GTEST_SKIP() << why;
        if (!shell("command -v ntfs-3g mkntfs >/dev/null")) GTEST_SKIP() << "ntfs-3g is not installed";
        EXPECT_EQ(rerun_in_private_mounts(), 0) << "the test failed in its mount namespace";
        return;
    }
    const unsigned processors = std::max(1u, platform::available_processors());
    TempDir dir, other;
    make_folders(other.path(), processors);
    const fs::path image = dir / "stuck.img";
    const fs::path mount_point = dir / "mnt";
    fs::create_directory(mount_point);
    ASSERT_TRUE(shell("truncate -s 64M '" + image.native() + "' && mkntfs -q -F -f '" + image.native() +
                      "' >/dev/null 2>&1"));
    NtfsMount mount(image, mount_point);
    ASSERT_TRUE(mount.mounted());
    const pid_t daemon = mount.daemon();
    make_folders(mount_point, processors);

    // The daemon stops as the first folder below the root is read: every read after it waits in the kernel.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    WalkContext context;
    context.deadline = std::chrono::milliseconds(500);
    context.before_read = [stopped, daemon, root = mount_point.native()](const std::string& path) {
        if (path == root || stopped->exchange(true)) return;
        kill(daemon, SIGSTOP);
        const std::string stat = "/proc/" + std::to_string(daemon) + "/stat";
        while (!shell("grep -q '^[0-9]* ([^)]*) T' " + stat)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    auto walked = walk_folder_tree(mount_point, "stuck", 0, std::move(context));
    const std::size_t at_once = reads_at_once(other.path(), processors);
    kill(daemon, SIGCONT);
    mount.unmount();

    ASSERT_TRUE(walked.ok());
    EXPECT_FALSE(walked->not_answering.empty());
    EXPECT_EQ(at_once, processors);
}
