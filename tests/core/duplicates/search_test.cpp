#include "core/duplicates/search.h"
#include "tests/support/duplicate_tools.h"
#include "tests/support/private_mounts.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using brisklet::duplicates::Candidate;
using brisklet::duplicates::SearchProgress;
using brisklet::duplicates::Stage;

constexpr std::size_t kMiB = 1 << 20;

class DuplicateSearch : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dupes-search-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string write(const std::string& name, std::vector<char> bytes) {
        fs::path p = root_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    std::vector<char> random_bytes(std::size_t n) {
        std::vector<char> v(n);
        for (auto& c : v) c = static_cast<char>(rng_());
        return v;
    }
    std::vector<Candidate> all_files() {
        std::vector<std::string> paths;
        for (const auto& e : fs::recursive_directory_iterator(root_))
            if (e.is_regular_file() && !e.is_symlink()) paths.push_back(e.path().string());
        std::sort(paths.begin(), paths.end());
        std::vector<Candidate> out;
        for (std::size_t i = 0; i < paths.size(); ++i) out.push_back({paths[i], fs::file_size(paths[i]), static_cast<std::uint32_t>(i)});
        return out;
    }

    fs::path root_;
    std::mt19937 rng_{16};
};

using brisklet::testing::PathGroups;

PathGroups groups_of(const std::vector<brisklet::duplicates::DuplicateGroup>& groups, const std::vector<Candidate>& c) {
    PathGroups out;
    for (const auto& g : groups) {
        std::set<std::string> paths;
        for (const auto& f : g.files) paths.insert(c[f.node].path);
        out.insert(paths);
    }
    return out;
}

TEST_F(DuplicateSearch, GroupsMatchJdupesAndFdupes) {
    const auto a = random_bytes(kMiB + 4096);
    write("a1", a);
    write("x/a2", a);
    write("y/z/a3", a);  // three copies
    auto last = a;
    last[last.size() - 10] ^= 1;
    write("a-last", last);  // equal but for its last 64 KiB: parted by the samples
    auto middle = a;
    middle[middle.size() / 2] ^= 1;
    write("a-middle", middle);  // equal but for a middle block: parted by the whole digest
    const auto b = random_bytes(2 * kMiB);
    const auto b1 = write("b1", b);
    fs::create_hard_link(b1, root_ / "b-link");  // one file by two names
    write("b2", b);
    write("c", random_bytes(3 * kMiB));

    const auto candidates = all_files();
    SearchProgress progress;
    std::atomic<bool> cancel{false};
    auto found = brisklet::duplicates::find_duplicate_groups(candidates, progress, cancel);
    ASSERT_TRUE(found);
    // a-last and a-middle match nothing: two groups, the three copies of a first (2 × 1 MiB + 8 KiB
    // wasted), then b, whose hard link shares one storage (1 × 2 MiB wasted).
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ(found->at(0).files.size(), 3u);
    EXPECT_EQ(brisklet::duplicates::group_wasted_bytes(found->at(0).length, found->at(0).files), 2 * (kMiB + 4096));
    EXPECT_EQ(found->at(1).length, 2 * kMiB);
    EXPECT_EQ(found->at(1).files.size(), 3u);
    EXPECT_EQ(brisklet::duplicates::group_wasted_bytes(found->at(1).length, found->at(1).files), 2 * kMiB);
    EXPECT_EQ(progress.stage.load(), Stage::hashing);
    EXPECT_EQ(progress.files_done.load(), progress.files_total.load());
    EXPECT_EQ(progress.bytes_done.load(), progress.bytes_total.load());

    const PathGroups ours = groups_of(*found, candidates);
    for (const char* tool : {"jdupes", "fdupes"}) {
        if (std::system((std::string(tool) + " --version >/dev/null 2>&1").c_str()) != 0) {
            std::printf("%s is not installed: not compared\n", tool);
            continue;
        }
        // -H: both tools otherwise leave hard links out; -q: no progress lines.
        EXPECT_EQ(brisklet::testing::duplicate_tool_groups(std::string(tool) + " -r -H -q " + root_.string() + " 2>/dev/null"), ours) << tool;
    }
}

// The bytes a file takes on disk: what a scan records.
std::uint64_t allocated(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// Runs `body` with the effective user a stand-in one when the test runs as root (so that a 0600
// file of root's cannot be read), as the test's own user otherwise.
template <class Body>
void as_stand_in_user(Body body) {
    const bool root = ::geteuid() == 0;
    if (root) ASSERT_EQ(::seteuid(65534), 0);
    body();
    if (root) ASSERT_EQ(::seteuid(0), 0);
}

// Copies of the same bytes are one group whatever they take on disk: two sparse (64 MiB long, a
// few blocks written) and one written out in full; what could be freed is counted in bytes on disk.
// A copy that cannot be read is named as not compared.
TEST_F(DuplicateSearch, SparseAndFullCopiesAreOneGroupAndAnUnreadableCopyIsNamed) {
    constexpr std::size_t kLength = 64 * kMiB;
    const auto head = random_bytes(64 * 1024);
    for (const char* name : {"sparse1", "sparse2"}) {
        write(name, head);
        fs::resize_file(root_ / name, kLength);
    }
    std::vector<char> full(kLength, 0);
    std::copy(head.begin(), head.end(), full.begin());
    write("full", full);
    write("locked", full);
    ::chmod((root_ / "locked").c_str(), 0600);
    if (::geteuid() != 0) ::chmod((root_ / "locked").c_str(), 0);
    ::chmod(root_.c_str(), 0755);
    // Written out first: a file's blocks can grow at writeback (an extent's own block), after a
    // scan recorded them.
    ::sync();
    ASSERT_LT(allocated((root_ / "sparse1").string()), kLength / 2) << "the file system keeps no holes";

    std::vector<Candidate> candidates = all_files();
    for (auto& c : candidates) c.recorded_size = allocated(c.path);  // what a scan records
    SearchProgress progress;
    std::atomic<bool> cancel{false};
    std::optional<std::vector<brisklet::duplicates::DuplicateGroup>> found;
    std::vector<std::uint32_t> not_compared;
    as_stand_in_user([&] { found = brisklet::duplicates::find_duplicate_groups(candidates, progress, cancel, &not_compared); });
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    const std::string base = root_.string() + "/";
    const PathGroups expected{{base + "full", base + "sparse1", base + "sparse2"}};
    EXPECT_EQ(groups_of(*found, candidates), expected);
    const std::uint64_t sparse = allocated(base + "sparse1");
    EXPECT_EQ(brisklet::duplicates::group_wasted_bytes(found->at(0).length, found->at(0).files),
              allocated(base + "sparse2") + allocated(base + "full"))
        << "one sparse copy kept";
    EXPECT_LT(sparse, allocated(base + "full"));
    ASSERT_EQ(not_compared.size(), 1u);
    EXPECT_EQ(candidates[not_compared[0]].path, base + "locked");

    // jdupes, as the same user, groups the same files.
    if (std::system("jdupes --version >/dev/null 2>&1") == 0) {
        const std::string command = std::string(::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                                    "jdupes -r -q " + root_.string() + " 2>/dev/null";
        EXPECT_EQ(brisklet::testing::duplicate_tool_groups(command), expected);
    } else {
        std::printf("jdupes is not installed: not compared\n");
    }
}

TEST_F(DuplicateSearch, FilesChangedSinceTheScanDropOut) {
    const auto a = random_bytes(kMiB);
    for (const char* name : {"keep1", "keep2", "deleted", "to-link", "to-fifo"}) write(name, a);
    const auto candidates = all_files();
    // What the recheck saw before the files were swapped.
    std::map<std::string, brisklet::platform::FileIdentity> seen;
    for (const auto& c : candidates) seen[c.path] = *brisklet::platform::regular_file_identity(c.path);

    fs::remove(root_ / "deleted");
    fs::remove(root_ / "to-link");
    fs::create_symlink(root_ / "keep1", root_ / "to-link");
    fs::remove(root_ / "to-fifo");
    ASSERT_EQ(::mkfifo((root_ / "to-fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        bool readable;
    };
    constexpr Case kCases[] = {{"keep1", true}, {"deleted", false}, {"to-link", false}, {"to-fifo", false}};
    std::vector<std::uint8_t> buffer(kMiB);
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> bytes{0};
    for (const auto& c : kCases) {
        const std::string path = (root_ / c.name).string();
        EXPECT_EQ(brisklet::platform::regular_file_identity(path).has_value(), c.readable) << c.name;
        // A FIFO must not block the open, a link must not be followed to the file it names.
        EXPECT_EQ(brisklet::duplicates::sample_file(path, seen[path]).has_value(), c.readable) << c.name;
        EXPECT_EQ(brisklet::duplicates::hash_whole_file(path, seen[path], buffer, cancel, bytes).has_value(), c.readable)
            << c.name;
    }
    // A device at the path: never the file the recheck saw.
    EXPECT_FALSE(brisklet::duplicates::sample_file("/dev/zero", seen[candidates[0].path]));

    SearchProgress progress;
    auto found = brisklet::duplicates::find_duplicate_groups(candidates, progress, cancel);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->at(0).files.size(), 2u);
}

TEST_F(DuplicateSearch, SamplesOfSmallFilesCoverTheMiddleAndCancelEndsTheSearch) {
    auto a = random_bytes(100000);
    const auto p1 = write("s1", a);
    a[50000] ^= 1;
    const auto p2 = write("s2", a);
    auto d1 = brisklet::duplicates::sample_file(p1, *brisklet::platform::regular_file_identity(p1));
    auto d2 = brisklet::duplicates::sample_file(p2, *brisklet::platform::regular_file_identity(p2));
    ASSERT_TRUE(d1 && d2);
    EXPECT_NE(*d1, *d2);

    SearchProgress progress;
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(brisklet::duplicates::find_duplicate_groups(all_files(), progress, cancel));
    EXPECT_EQ(progress.files_done.load(), 0u);  // cancelled files are not counted
}

// On a file system whose files share blocks, a reflinked copy's figure leaves out what it shares:
// the group of a reflinked pair and a copy of its own frees the one copy's bytes, not two.
TEST_F(DuplicateSearch, AReflinkedCopysSharedBlocksAreNotCountedAsFreed) {
    if (brisklet::testing::ran_in_private_mounts()) return;
    if (::access("/usr/sbin/mkfs.btrfs", X_OK) != 0) GTEST_SKIP() << "needs mkfs.btrfs";
    const fs::path image = root_ / "btrfs.img";
    const fs::path mount = root_ / "mnt";
    fs::create_directories(mount);
    std::ofstream(image).close();
    fs::resize_file(image, 160 * kMiB);
    ASSERT_EQ(brisklet::testing::run_program({"/usr/sbin/mkfs.btrfs", "-q", "-f", image.native()}), 0);
    if (brisklet::testing::run_program({"/usr/bin/mount", "-o", "loop", image.native(), mount.native()}) != 0)
        GTEST_SKIP() << "cannot mount a loop device here";
    const fs::path scanned = root_;
    root_ = mount;
    const std::vector<char> bytes = random_bytes(8 * kMiB);
    write("original.bin", bytes);
    write("own-copy.bin", bytes);
    ASSERT_EQ(brisklet::testing::run_program(
                  {"/usr/bin/cp", "--reflink=always", (mount / "original.bin").native(), (mount / "reflink.bin").native()}),
              0);
    ::sync();
    std::vector<Candidate> candidates = all_files();
    for (Candidate& c : candidates) {
        struct stat st {};
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
        c.recorded_size = static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    SearchProgress progress;
    std::atomic<bool> cancel{false};
    const auto found = brisklet::duplicates::find_duplicate_groups(candidates, progress, cancel, nullptr);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    const auto& group = found->at(0);
    ASSERT_EQ(group.files.size(), 3u);
    EXPECT_EQ(brisklet::duplicates::group_wasted_bytes(group.length, group.files), 8 * kMiB);
    for (const auto& f : group.files) {
        const bool reflinked = candidates[f.node].path != (mount / "own-copy.bin").native();
        EXPECT_EQ(brisklet::duplicates::shares_storage(f, group.files), reflinked) << candidates[f.node].path;
    }
    root_ = scanned;
    ::umount2(mount.c_str(), MNT_DETACH);
}

TEST_F(DuplicateSearch, AllSizesDifferEndsHashingNothing) {
    write("one", random_bytes(1000));
    write("two", random_bytes(2000));
    SearchProgress progress;
    std::atomic<bool> cancel{false};
    auto found = brisklet::duplicates::find_duplicate_groups(all_files(), progress, cancel);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(progress.stage.load(), Stage::hashing);
    EXPECT_EQ(progress.files_total.load(), 0u);
}

// Files in a trash never join a group; they only tell a file outside whose sole copies they are
// (another name of that same file is no copy), and are read only while a file outside has their
// length and samples.
TEST_F(DuplicateSearch, CopiesInATrashOnlyTellALoneFileOutsideTheyAreThere) {
    const auto pair = random_bytes(300000);
    const auto lone = random_bytes(200000);
    const auto linked = random_bytes(150000);
    const auto trash_only = random_bytes(100000);
    write("out/pair1", pair);
    write("out/pair2", pair);
    write("trash/pair3", pair);
    write("out/lone", lone);
    write("trash/lone-copy", lone);
    write("out/linked", linked);
    write("trash/t1", trash_only);
    write("trash/t2", trash_only);
    write("out/differs", random_bytes(120000));
    write("trash/differs", random_bytes(120000));
    fs::create_hard_link(root_ / "out/lone", root_ / "trash/lone-link");
    fs::create_hard_link(root_ / "out/linked", root_ / "trash/linked");

    std::vector<Candidate> candidates = all_files();
    const std::string trash = (root_ / "trash").string() + "/";
    for (auto& c : candidates) c.in_trash = c.path.starts_with(trash);
    SearchProgress progress;
    std::atomic<bool> cancel{false};
    std::vector<std::uint32_t> not_compared;
    std::vector<brisklet::duplicates::DuplicateGroup> in_trash;
    const auto found = brisklet::duplicates::find_duplicate_groups(candidates, progress, cancel, &not_compared, &in_trash);
    ASSERT_TRUE(found);

    const std::string out = (root_ / "out").string() + "/";
    EXPECT_EQ(groups_of(*found, candidates), (PathGroups{{out + "pair1", out + "pair2"}}));
    EXPECT_EQ(brisklet::duplicates::group_wasted_bytes(found->at(0).length, found->at(0).files), 300000u);
    ASSERT_EQ(in_trash.size(), 1u);
    ASSERT_EQ(in_trash[0].files.size(), 2u);
    EXPECT_EQ(candidates[in_trash[0].files[0].node].path, out + "lone");
    EXPECT_EQ(candidates[in_trash[0].files[1].node].path, trash + "lone-copy");
    EXPECT_EQ(in_trash[0].length, 200000u);
    EXPECT_TRUE(not_compared.empty());
    // Hashed: the pair and its copy in the trash, the lone file, its copy and its second name, the
    // linked file and its second name; never the two that lie in the trash alone.
    EXPECT_EQ(progress.files_total.load(), 8u);
}

// Set by the test below: the file to write to after the first piece of its whole read.
std::string g_write_to;
std::atomic<bool> g_written{false};

void flip_first_byte(const std::string& path, std::uint64_t) {
    if (path != g_write_to || g_written.exchange(true)) return;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const char first = static_cast<char>(file.get());
    file.seekp(0);
    file.put(static_cast<char>(first ^ 1));
}

// A byte the read had already passed changes while the rest is read: the digest is of neither
// content, so the file is left out and named as not compared, never grouped with its old twin.
TEST_F(DuplicateSearch, AFileWrittenToWhileItIsReadIsLeftOutAsNotCompared) {
    const auto bytes = random_bytes(4 * 64 * 1024);
    const std::string changing = write("changing", bytes);
    write("twin", bytes);
    // The write must move the change time: wait until the clock that stamps it has passed the
    // file's own stamp.
    const auto stamp = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    };
    const auto stamped = stamp(changing);
    const std::string probe = (root_ / "probe").string();
    do std::ofstream(probe) << 'p';
    while (stamp(probe) <= stamped);
    fs::remove(root_ / "probe");

    const std::vector<Candidate> candidates = all_files();
    g_write_to = changing;
    g_written = false;
    brisklet::duplicates::set_whole_read_hook(flip_first_byte);
    SearchProgress progress;
    std::atomic<bool> cancel{false};
    std::vector<std::uint32_t> not_compared;
    const auto found = brisklet::duplicates::find_duplicate_groups(candidates, progress, cancel, &not_compared);
    brisklet::duplicates::set_whole_read_hook(nullptr);
    ASSERT_TRUE(g_written);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    ASSERT_EQ(not_compared.size(), 1u);
    EXPECT_EQ(candidates[not_compared[0]].path, changing);
}

}  // namespace
