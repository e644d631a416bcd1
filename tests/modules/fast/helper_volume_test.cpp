// The helper's answers for a caller over NTFS images that ntfs-3g mounts: the volume is the one
// the mount reads and one the caller could read; folders are judged by the names the volume
// gives, with read and search; a search that computes long still ends with its hits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "core/name_index/volume_indexes.h"
#include "core/ntfs/ntfs_error.h"
#include "modules/fast/fast_mode.h"
#include "platform/caller_access.h"
#include "tests/core/name_index/mounted_volume.h"

using namespace brisklet;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace nt = brisklet::names::testing;

namespace {

constexpr std::uint32_t kUser = 4321;
const platform::CallerIdentity kCaller{kUser, kUser, {}};

// A fresh NTFS image at `image`, mounted by ntfs-3g at `mount_point` (with `options`) until the end.
class FreshVolume {
public:
    FreshVolume(const std::string& image, const std::string& mount_point, const std::string& options = "")
        : image_(image), mount_point_(mount_point), options_(options) {
        std::ofstream(image).close();
        fs::resize_file(image, 16 << 20);
        formatted_ = nt::run({"mkntfs", "-F", "-Q", "-q", image}) == 0;
        fs::create_directories(mount_point);
        if (formatted_) mount();
    }
    ~FreshVolume() { unmount(); }

    // Written out in full and mounted again, so that the image holds what was written.
    void remount() {
        unmount();
        mount();
    }
    bool mounted() const { return formatted_ && nt::is_mount_point(mount_point_); }

private:
    void mount() {
        std::vector<std::string> argv{"ntfs-3g", "-o", "no_detach" + (options_.empty() ? "" : "," + options_), image_,
                                      mount_point_};
        if (nt::run(argv, &daemon_) != 0) return;
        const auto end = std::chrono::steady_clock::now() + 2min;  // stops a hang only
        while (!nt::is_mount_point(mount_point_) && std::chrono::steady_clock::now() < end) {
            if (::waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
                daemon_ = 0;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    void unmount() {
        if (daemon_ <= 0) return;
        ::umount2(mount_point_.c_str(), 0);
        ::waitpid(daemon_, nullptr, 0);
        daemon_ = 0;
    }

private:
    std::string image_;
    std::string mount_point_;
    std::string options_;
    bool formatted_ = false;
    pid_t daemon_ = 0;
};

void write(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "some text\n";
}

void own(const fs::path& path, std::uint32_t user, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), user, user), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Every name in a tree, folders as "name/", files with their sizes.
void collect(const scan::RawFolder& folder, std::vector<std::string>& out) {
    for (const auto& file : folder.files) out.push_back(file.name);
    for (const auto& sub : folder.folders) {
        out.push_back(sub.name + "/");
        collect(sub, out);
    }
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

class HelperVolume : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = nt::skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
        if (::access("/usr/sbin/mkntfs", X_OK) != 0 && ::access("/sbin/mkntfs", X_OK) != 0)
            GTEST_SKIP() << "mkntfs is not installed";
        ASSERT_EQ(::chmod(scratch.path.c_str(), 0755), 0);
    }

    Result<scan::RawFolder> scan(const std::string& path) {
        const auto work = fast::helper_work_for(kCaller);
        scan::ScanProgress progress;
        std::atomic<bool> cancel{false};
        // Every file is named: none is summed in with the small ones.
        return work.scan(path, 0, progress, cancel);
    }
    std::vector<std::string> names_in(const std::string& path) {
        auto tree = scan(path);
        EXPECT_TRUE(tree.ok()) << path << ": " << (tree.ok() ? "" : tree.error().display());
        std::vector<std::string> names;
        if (tree.ok()) collect(*tree, names);
        return names;
    }
    std::vector<std::string> search(const std::string& query) {
        const auto work = fast::helper_work_for(kCaller);
        auto found = work.search({query, std::nullopt, 100});
        EXPECT_TRUE(found.ok()) << query;
        return found.ok() ? *found : std::vector<std::string>{};
    }

    nt::ScratchFolder scratch;
};

TEST_F(HelperVolume, AMountIsReadFromTheImageItsDaemonHoldsAndOnlyWhenItsCallerCouldReadIt) {
    // Root's own image, in a folder only root may enter, never mounted while the test asks.
    const fs::path vault = fs::path(scratch.path) / "vault";
    fs::create_directories(vault);
    own(vault, 0, 0700);
    {
        FreshVolume secret((vault / "secret.img").native(), (vault / "fill").native());
        ASSERT_TRUE(secret.mounted());
        write(vault / "fill" / "topsecret-name-123.txt");
        write(vault / "fill" / "hr" / "salaries-2027.xlsx");
    }
    own(vault / "secret.img", 0, 0600);

    // The caller's own image, mounted in its home; then the image is moved away and a link to
    // root's image put in its place: the mount table still names that place.
    const fs::path home = fs::path(scratch.path) / "home";
    fs::create_directories(home);
    own(home, kUser, 0755);
    const fs::path mine = home / "mine.img";
    FreshVolume own_volume(mine.native(), (home / "m1").native());
    ASSERT_TRUE(own_volume.mounted());
    write(home / "m1" / "own-notes-77.txt");
    own_volume.remount();
    ASSERT_TRUE(own_volume.mounted());
    own(mine, kUser, 0600);
    fs::rename(mine, home / "moved.img");
    fs::create_symlink(vault / "secret.img", mine);

    const std::vector<std::string> seen = names_in((home / "m1").native());
    EXPECT_TRUE(has(seen, "own-notes-77.txt"));
    EXPECT_FALSE(has(seen, "topsecret-name-123.txt"));
    EXPECT_FALSE(has(seen, "hr/"));
    EXPECT_EQ(search("own-notes-77"), std::vector<std::string>{(home / "m1" / "own-notes-77.txt").native()});
    for (const char* query : {"topsecret", "salaries"}) EXPECT_TRUE(search(query).empty()) << query;

    // An image the caller could not open is not read for it, though its mount lists for anyone.
    const fs::path theirs = fs::path(scratch.path) / "theirs.img";
    FreshVolume other(theirs.native(), (home / "m2").native());
    ASSERT_TRUE(other.mounted());
    write(home / "m2" / "not-for-you-55.txt");
    other.remount();
    ASSERT_TRUE(other.mounted());
    own(theirs, 0, 0600);
    auto tree = scan((home / "m2").native());
    ASSERT_TRUE(tree.ok()) << tree.error().display();
    EXPECT_TRUE(tree->denied);
    EXPECT_TRUE(tree->files.empty() && tree->folders.empty());
    EXPECT_TRUE(search("not-for-you").empty());
    // Readable by the caller, the same image is read for it.
    own(theirs, kUser, 0600);
    EXPECT_TRUE(has(names_in((home / "m2").native()), "not-for-you-55.txt"));
}

TEST_F(HelperVolume, FoldersAreJudgedByTheNamesTheVolumeGivesWithReadAndSearch) {
    const fs::path image = fs::path(scratch.path) / "shared.img";
    const fs::path drive = fs::path(scratch.path) / "drive";
    FreshVolume volume(image.native(), drive.native(), "permissions");
    ASSERT_TRUE(volume.mounted());
    own(drive, 0, 0755);
    // shared/ for everyone; shared/secret/ root's alone; shared/SECRET/inner/ the caller's.
    write(drive / "shared" / "secret" / "alice-payroll-2026.xlsx");
    write(drive / "shared" / "secret" / "inner" / "deep-name-99.txt");
    own(drive / "shared", 0, 01777);
    own(drive / "shared" / "secret", 0, 0700);
    fs::create_directories(drive / "shared" / "SECRET" / "inner");
    own(drive / "shared" / "SECRET", kUser, 0755);
    own(drive / "shared" / "SECRET" / "inner", kUser, 0755);
    // listed/ may be read but not searched; its file's name is known only by listing it.
    write(drive / "shared" / "listed" / "sized-88.txt");
    own(drive / "shared" / "listed", 0, 0744);
    volume.remount();
    ASSERT_TRUE(volume.mounted());

    // The caller's own folder is the one read, however the other one is spelled.
    std::vector<std::string> seen = names_in((drive / "shared" / "SECRET").native());
    EXPECT_TRUE(has(seen, "inner/"));
    for (const char* secret : {"alice-payroll-2026.xlsx", "deep-name-99.txt"}) EXPECT_FALSE(has(seen, secret)) << secret;
    // A spelling that only the volume's case-blind lookup finds is not there for the caller.
    auto other_case = scan((drive / "shared" / "Secret").native());
    ASSERT_FALSE(other_case.ok());
    EXPECT_EQ(ntfs::failure_text(other_case.error()), "folder not found");

    // From above, root's folder and the read-only one show by name, denied and empty.
    auto tree = scan((drive / "shared").native());
    ASSERT_TRUE(tree.ok()) << tree.error().display();
    std::map<std::string, const scan::RawFolder*> folders;
    for (const auto& sub : tree->folders) folders[sub.name] = &sub;
    for (const char* name : {"secret", "listed"}) {
        ASSERT_TRUE(folders.count(name)) << name;
        EXPECT_TRUE(folders[name]->denied) << name;
        EXPECT_TRUE(folders[name]->files.empty() && folders[name]->folders.empty()) << name;
    }
    ASSERT_TRUE(folders.count("SECRET"));
    EXPECT_FALSE(folders["SECRET"]->denied);
    for (const char* query : {"alice-payroll", "deep-name", "sized-88"}) EXPECT_TRUE(search(query).empty()) << query;
    EXPECT_EQ(search("inner"), std::vector<std::string>{(drive / "shared" / "SECRET" / "inner").native()});
}

TEST_F(HelperVolume, ASearchThatComputesPastTheLookDeadlineEndsWithItsHits) {
    const fs::path drive = fs::path(scratch.path) / "drive";
    FreshVolume volume((fs::path(scratch.path) / "long.img").native(), drive.native());
    ASSERT_TRUE(volume.mounted());
    write(drive / "found-after-a-while.txt");
    volume.remount();
    ASSERT_TRUE(volume.mounted());
    const auto indexes = names::ensure_volume_indexes();
    const auto index = std::find_if(indexes.begin(), indexes.end(), [&](const auto& i) { return i->root == drive.native(); });
    ASSERT_NE(index, indexes.end());

    // The search waits for the index's lock past the look deadline: it is busy, not stuck in a
    // file system, and its caller waits for it.
    std::unique_lock held((*index)->lock);
    const auto work = fast::helper_work_for(kCaller);
    auto found = std::async(std::launch::async, [&] { return work.search({"found-after", std::nullopt, 10}); });
    std::this_thread::sleep_for(platform::kCallerLookDeadline + 1s);
    held.unlock();
    auto paths = found.get();
    ASSERT_TRUE(paths.ok()) << paths.error().display();
    EXPECT_EQ(*paths, std::vector<std::string>{(drive / "found-after-a-while.txt").native()});
}

}  // namespace
