// The helper's answers for a caller over NTFS images that ntfs-3g mounts: the volume is the one
// the mount reads and one the caller could read; folders are judged by the names the volume
// gives, with read and search; a search that computes long still ends with its hits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "core/name_index/volume_indexes.h"
#include "core/ntfs/folder_scan.h"
#include "core/ntfs/ntfs_error.h"
#include "modules/fast/fast_mode.h"
#include "platform/caller_access.h"
#include "platform/disk_places.h"
#include "platform/drive_answers.h"
#include "platform/ntfs_drives.h"
#include "tests/core/name_index/mounted_volume.h"
#include "tests/support/hanging_fuse.h"

using namespace brisklet;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace nt = brisklet::names::testing;

namespace {

constexpr std::uint32_t kUser = 4321;
const platform::CallerIdentity kCaller{kUser, kUser, {}};
constexpr std::uint32_t kOtherUser = 4322;
const platform::CallerIdentity kOtherCaller{kOtherUser, kOtherUser, {}};

// Starts `argv` as `user` (its group the same, no others), its output dropped; -1 when it could
// not start.
int run_as(std::uint32_t user, const std::vector<std::string>& argv, pid_t* started) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(127);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    *started = pid;
    return 0;
}

// The stand-in users in the account files of this test's own mount namespace (copies with them
// added, bound over the system's), so that their own ntfs-3g mounts know who they are.
bool stand_in_users(const fs::path& folder) {
    for (const std::string account : {"passwd", "group"}) {
        const fs::path copy = folder / account;
        std::error_code failed;
        fs::copy_file("/etc/" + account, copy, failed);
        if (failed) return false;
        std::ofstream out(copy, std::ios::app);
        for (const std::uint32_t user : {kUser, kOtherUser}) {
            const std::string name = "standin" + std::to_string(user);
            out << name << ":x:" << user << ":" << user;
            if (account == "passwd") out << "::/nonexistent:/bin/false";
            out << (account == "passwd" ? "\n" : ":\n");
        }
        out.close();
        if (!out || ::chmod(copy.c_str(), 0644) != 0) return false;
        if (::mount(copy.c_str(), ("/etc/" + account).c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    }
    return true;
}

// A fresh NTFS image at `image`, mounted by ntfs-3g at `mount_point` (with `options`) until the end;
// with `format` false, the image there is mounted as it is. With `user`, the image and the mount
// point are that user's and so is the daemon (a FUSE mount of its own, user_id= that user).
class FreshVolume {
public:
    FreshVolume(const std::string& image, const std::string& mount_point, const std::string& options = "",
                bool format = true, std::optional<std::uint32_t> user = std::nullopt, std::uintmax_t size = 16 << 20)
        : image_(image), mount_point_(mount_point), options_(options), user_(user) {
        if (format) {
            std::ofstream(image).close();
            fs::resize_file(image, size);
        }
        formatted_ = !format || nt::run({"mkntfs", "-F", "-Q", "-q", image}) == 0;
        fs::create_directories(mount_point);
        if (user) formatted_ = formatted_ && ::chown(image.c_str(), *user, *user) == 0 &&
                               ::chown(mount_point.c_str(), *user, *user) == 0;
        if (formatted_) mount();
    }
    ~FreshVolume() { unmount(); }

    // Written out in full and mounted again, so that the image holds what was written.
    void remount() {
        unmount();
        mount();
    }
    bool mounted() const { return formatted_ && nt::is_mount_point(mount_point_); }
    pid_t daemon() const { return daemon_; }

private:
    void mount() {
        std::vector<std::string> argv{"ntfs-3g", "-o", "no_detach" + (options_.empty() ? "" : "," + options_), image_,
                                      mount_point_};
        if ((user_ ? run_as(*user_, argv, &daemon_) : nt::run(argv, &daemon_)) != 0) return;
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
        ::kill(daemon_, SIGCONT);
        // A look let go while the daemon was stopped may still be on its way out of the mount.
        if (::umount2(mount_point_.c_str(), 0) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
        ::waitpid(daemon_, nullptr, 0);
        daemon_ = 0;
    }

private:
    std::string image_;
    std::string mount_point_;
    std::string options_;
    std::optional<std::uint32_t> user_;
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
        return found.ok() ? found->paths : std::vector<std::string>{};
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
    EXPECT_EQ(paths->paths, std::vector<std::string>{(drive / "found-after-a-while.txt").native()});
}

// Waits for `work` on a thread of its own; the minute only stops a hang, which fails the test.
template <class Work>
auto within_a_minute(Work work) -> std::optional<decltype(work())> {
    auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
    auto answer = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (answer.wait_for(1min) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

// A stopped drive, B: a daemon that no longer answers, as one stopped by its user.
struct Stopped {
    explicit Stopped(pid_t pid) : pid(pid) { ::kill(pid, SIGSTOP); }
    ~Stopped() { ::kill(pid, SIGCONT); }
    pid_t pid;
};

TEST_F(HelperVolume, AStoppedDriveHoldsOnlyItsOwnSearchesAndScans) {
    const fs::path a = fs::path(scratch.path) / "a";
    const fs::path b = fs::path(scratch.path) / "b";
    FreshVolume drive_a((fs::path(scratch.path) / "a.img").native(), a.native());
    FreshVolume drive_b((fs::path(scratch.path) / "b.img").native(), b.native());
    ASSERT_TRUE(drive_a.mounted() && drive_b.mounted());
    write(a / "both-sides-61-a.txt");
    write(b / "both-sides-61-b.txt");
    drive_a.remount();
    drive_b.remount();
    ASSERT_TRUE(drive_a.mounted() && drive_b.mounted());
    // One helper's work, as one link has it, with the indexes built before B stops.
    const auto work = fast::helper_work_for(kCaller);
    const fastmode::request::Search everywhere{"both-sides-61", std::nullopt, 100};
    auto both = work.search(everywhere);
    ASSERT_TRUE(both.ok());
    ASSERT_EQ(both->paths.size(), 2u);

    Stopped stopped(drive_b.daemon());
    const std::vector<std::string> a_only{(a / "both-sides-61-a.txt").native()};
    // More searches than the caller has threads: the first finds B silent, the others are told
    // at once; A's hit comes every time, everywhere and scoped to A.
    for (int i = 0; i < 2 * static_cast<int>(platform::kCallerThreads); ++i) {
        const auto began = std::chrono::steady_clock::now();
        const auto found = within_a_minute([&] { return work.search(everywhere); });
        // The first finds B silent after a look's deadline, not after a scan's: a search beside
        // a stopped drive keeps answering as a person types.
        if (i == 0) {
            EXPECT_LT(std::chrono::steady_clock::now() - began, platform::kCallerLookDeadline);
        }
        ASSERT_TRUE(found.has_value()) << "search " << i << " did not end";
        ASSERT_TRUE(found->ok()) << i << ": " << found->error().display();
        EXPECT_EQ(found->value().paths, a_only) << i;
        const auto scoped = within_a_minute([&] { return work.search({"both-sides", a.native(), 100}); });
        ASSERT_TRUE(scoped.has_value() && scoped->ok()) << i;
        EXPECT_EQ(scoped->value().paths, a_only) << i;
    }
    // A search scoped to B names B, with no names: its caller says B's files are left out.
    const auto on_b = within_a_minute([&] { return work.search({"both-sides", b.native(), 100}); });
    ASSERT_TRUE(on_b.has_value());
    ASSERT_TRUE(on_b->ok()) << on_b->error().display();
    EXPECT_TRUE(on_b->value().paths.empty());
    EXPECT_EQ(on_b->value().not_answering, std::vector<std::string>{b.native()});

    // A scan of A still finishes, and a scan of B says B does not answer.
    const auto scanned = within_a_minute([&] {
        scan::ScanProgress progress;
        std::atomic<bool> cancel{false};
        return work.scan(a.native(), 0, progress, cancel);
    });
    ASSERT_TRUE(scanned.has_value() && scanned->ok());
    std::vector<std::string> names;
    collect(scanned->value(), names);
    EXPECT_TRUE(has(names, "both-sides-61-a.txt"));
    for (int i = 0; i < 3; ++i) {
        const auto of_b = within_a_minute([&] {
            scan::ScanProgress progress;
            std::atomic<bool> cancel{false};
            return work.scan(b.native(), 0, progress, cancel);
        });
        ASSERT_TRUE(of_b.has_value()) << "scan of B did not end";
        ASSERT_FALSE(of_b->ok());
        EXPECT_EQ(ntfs::failure_text(of_b->error()), "the drive is not answering");
    }
}

TEST_F(HelperVolume, AMountSourceLinkedIntoAStoppedDriveIsNeverFollowed) {
    const fs::path home = fs::path(scratch.path) / "home";
    fs::create_directories(home);
    own(home, kUser, 0755);
    FreshVolume second((home / "mine2.img").native(), (home / "m2").native());
    FreshVolume first((home / "mine1.img").native(), (home / "m1").native());
    // Another user's own drive, in a home of its own.
    const fs::path other_home = fs::path(scratch.path) / "other";
    fs::create_directories(other_home);
    own(other_home, kOtherUser, 0755);
    FreshVolume others((other_home / "theirs.img").native(), (other_home / "m").native());
    ASSERT_TRUE(first.mounted() && second.mounted() && others.mounted());
    write(home / "m1" / "first-own-42.txt");
    write(home / "m2" / "inner.txt");
    write(other_home / "m" / "other-own-43.txt");
    first.remount();
    others.remount();
    ASSERT_TRUE(first.mounted() && others.mounted());
    own(other_home / "theirs.img", kOtherUser, 0600);
    // The mount table names mine1.img; it now leads into m2, whose daemon stops.
    fs::rename(home / "mine1.img", home / "mine1-moved.img");
    fs::create_symlink(home / "m2" / "inner.txt", home / "mine1.img");
    Stopped stopped(second.daemon());

    const std::string m1 = (home / "m1").native();
    const auto drives = within_a_minute([] { return platform::local_ntfs_drives(); });
    ASSERT_TRUE(drives.has_value()) << "the mount table's sources were followed";
    EXPECT_NE(std::find(drives->begin(), drives->end(), m1), drives->end());
    const auto local = within_a_minute([&] {
        return std::make_pair(platform::system_places().is_local_source((home / "mine1.img").native()),
                              platform::system_places().device_label((home / "mine1.img").native()));
    });
    ASSERT_TRUE(local.has_value());
    EXPECT_TRUE(local->first);
    // Root's own search and scan of its drive, and the user's.
    const auto found = within_a_minute([&] { return fast::search_in_process("first-own-42", m1, 10); });
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, std::vector<std::string>{m1 + "/first-own-42.txt"});
    const auto scanned = within_a_minute([&] {
        scan::ScanProgress progress;
        std::atomic<bool> cancel{false};
        return ntfs::scan_folder_from_mft(m1, 0, progress, cancel);
    });
    ASSERT_TRUE(scanned.has_value());
    ASSERT_TRUE(scanned->ok()) << scanned->error().display();
    EXPECT_TRUE(has(names_in(m1), "first-own-42.txt"));

    // The other user's helper answers for its own drive, search and scan, again and again past
    // the looks at the stopped drive; a look that followed the link would never come back.
    const std::string theirs = (other_home / "m").native();
    const auto other_work = fast::helper_work_for(kOtherCaller);
    for (int round = 0; round < 3; ++round) {
        const auto began = std::chrono::steady_clock::now();
        const auto searched = within_a_minute([&] { return other_work.search({"other-own-43", std::nullopt, 10}); });
        ASSERT_TRUE(searched.has_value()) << "round " << round << ": the search did not end";
        ASSERT_TRUE(searched->ok()) << searched->error().display();
        EXPECT_EQ(searched->value().paths, std::vector<std::string>{theirs + "/other-own-43.txt"}) << round;
        const auto scanned_theirs = within_a_minute([&] {
            scan::ScanProgress progress;
            std::atomic<bool> cancel{false};
            return other_work.scan(theirs, 0, progress, cancel);
        });
        ASSERT_TRUE(scanned_theirs.has_value()) << "round " << round << ": the scan did not end";
        ASSERT_TRUE(scanned_theirs->ok()) << scanned_theirs->error().display();
        std::vector<std::string> seen;
        collect(scanned_theirs->value(), seen);
        EXPECT_TRUE(has(seen, "other-own-43.txt")) << round;
        // Neither waits on the stopped drive: a round ends well within two looks' deadlines.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 2 * platform::kCallerLookDeadline) << round;
        std::this_thread::sleep_for(platform::kLookEvery + 100ms);
    }
}

TEST_F(HelperVolume, AScanCountsOnlyTheTreeItsCallerReceives) {
    const fs::path drive = fs::path(scratch.path) / "drive";
    FreshVolume volume((fs::path(scratch.path) / "counted.img").native(), drive.native(), "permissions");
    ASSERT_TRUE(volume.mounted());
    own(drive, 0, 0755);
    // Root's folder, read before the open one: a file whose name there comes first, with another
    // name in the open folder.
    fs::create_directories(drive / "early-secret");
    std::ofstream(drive / "early-secret" / "first-name.bin", std::ios::binary) << std::string(70000, 'y');
    write(drive / "open" / "visible-1.txt");
    ASSERT_EQ(::link((drive / "early-secret" / "first-name.bin").c_str(), (drive / "open" / "second-name.bin").c_str()), 0);
    write(drive / "open" / "visible-2.txt");
    for (int i = 0; i < 37; ++i) write(drive / "secret" / ("hidden-" + std::to_string(i) + ".txt"));
    std::ofstream(drive / "secret" / "bulk", std::ios::binary) << std::string(1 << 20, 'x');
    ASSERT_EQ(::link((drive / "secret" / "hidden-0.txt").c_str(), (drive / "secret" / "hidden-pair.txt").c_str()), 0);
    // A file with three names: two in root's folder, one in the open one; and a pair both in view.
    ASSERT_EQ(::link((drive / "secret" / "hidden-1.txt").c_str(), (drive / "secret" / "hidden-trio.txt").c_str()), 0);
    ASSERT_EQ(::link((drive / "secret" / "hidden-1.txt").c_str(), (drive / "open" / "seen-of-trio.txt").c_str()), 0);
    write(drive / "open" / "pair-a.txt");
    ASSERT_EQ(::link((drive / "open" / "pair-a.txt").c_str(), (drive / "open" / "pair-b.txt").c_str()), 0);
    own(drive / "secret", 0, 0700);
    own(drive / "early-secret", 0, 0700);
    volume.remount();
    ASSERT_TRUE(volume.mounted());

    const auto work = fast::helper_work_for(kCaller);
    scan::ScanProgress progress;
    std::atomic<bool> cancel{false};
    auto tree = work.scan(drive.native(), 0, progress, cancel);
    ASSERT_TRUE(tree.ok()) << tree.error().display();
    // What the caller receives, counted here.
    std::uint64_t folders = 0, files = 0, bytes = 0;
    std::vector<const scan::RawFolder*> stack{&*tree};
    while (!stack.empty()) {
        const scan::RawFolder* f = stack.back();
        stack.pop_back();
        ++folders;
        files += f->files.size() + f->small_count;
        bytes += f->own_size + f->small_size;
        for (const auto& file : f->files) bytes += file.size;
        for (const auto& sub : f->folders) stack.push_back(&sub);
    }
    std::vector<std::string> names;
    collect(*tree, names);
    EXPECT_FALSE(has(names, "bulk"));
    EXPECT_TRUE(has(names, "visible-1.txt"));
    EXPECT_NE(has(names, "pair-a.txt"), has(names, "pair-b.txt")) << "the pair shows once, by one of its names";
    // The file counted at its name in root's folder shows, and counts, at the name the caller sees.
    EXPECT_TRUE(has(names, "second-name.bin"));
    EXPECT_FALSE(has(names, "first-name.bin"));
    EXPECT_EQ(progress.dirs.load(), folders);
    EXPECT_EQ(progress.files.load(), files);
    EXPECT_EQ(progress.bytes.load(), bytes);
    // The hard links counted are those among the names received: the visible pair alone.
    std::map<std::string, std::uint64_t> counts;
    for (const auto& [name, value] : progress.steps.snapshot())
        if (name.starts_with("count_")) counts[name] = value;
    EXPECT_EQ(counts, (std::map<std::string, std::uint64_t>{{"count_extra_hard_links", 1}}));

    // Root, with every name in view, counts the pair, the hidden pair, the trio's two others and
    // the second name.
    const auto root_work = fast::helper_work_for({0, 0, {}});
    scan::ScanProgress root_progress;
    ASSERT_TRUE(root_work.scan(drive.native(), 0, root_progress, cancel).ok());
    std::uint64_t root_links = 0;
    for (const auto& [name, value] : root_progress.steps.snapshot())
        if (name == "count_extra_hard_links") root_links = value;
    EXPECT_EQ(root_links, 5u);
}

}  // namespace

namespace {

TEST_F(HelperVolume, AScanReportsProgressOfTheCheckedTreeAsItGoesAndNeverMore) {
    // The tree root reads: folders to check in turn, the last one on a drive whose daemon stops,
    // so the check stands there while the test looks at the progress reported.
    const fs::path top = fs::path(scratch.path) / "tree";
    const fs::path stuck = top / "stuck";
    FreshVolume volume((fs::path(scratch.path) / "stuck.img").native(), stuck.native());
    ASSERT_TRUE(volume.mounted());
    scan::RawFolder tree;
    tree.name = top.native();
    tree.own_size = 4096;
    tree.folders.emplace_back().name = "stuck";
    tree.folders.back().files.push_back({"behind-the-stopped-drive.txt", 1 << 20, 0});
    std::uint64_t visible_files = 0, visible_bytes = tree.own_size;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "open-" + std::to_string(i);
        fs::create_directories(top / name);
        scan::RawFolder& folder = tree.folders.emplace_back();
        folder.name = name;
        folder.small_count = 3;
        folder.small_size = 300;
        folder.files.push_back({"file-" + std::to_string(i), 1000, 0});
        visible_files += 4;
        visible_bytes += 1300;
    }
    // Root's own, which the caller may not list: denied and empty, its folder's own size kept.
    fs::create_directories(top / "closed");
    own(top / "closed", 0, 0700);
    scan::RawFolder& closed = tree.folders.emplace_back();
    closed.name = "closed";
    closed.own_size = 512;
    closed.files.push_back({"root-only.bin", 5 << 20, 0});
    visible_bytes += 512;
    const std::uint64_t visible_dirs = tree.folders.size();  // the top and each folder but "stuck"

    const auto work = fast::helper_work_for(
        kCaller, [tree](std::string_view, std::uint64_t, scan::ScanProgress&, const std::atomic<bool>&) {
            return Result<scan::RawFolder>(tree);
        });
    Stopped stopped(volume.daemon());
    auto progress = std::make_shared<scan::ScanProgress>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const std::string path = top.native();
    auto scanned = std::async(std::launch::async, [work, progress, ended, path] {
        std::atomic<bool> cancel{false};
        auto answer = work.scan(path, 0, *progress, cancel);
        ended->store(true);
        return answer;
    });

    // Every report is at most what the caller receives; the reports reach all of it (the folder
    // behind the stopped drive aside) while the check still stands at that folder.
    bool reached_before_the_end = false;
    for (auto end = std::chrono::steady_clock::now() + 1min; !ended->load() && std::chrono::steady_clock::now() < end;) {
        const std::uint64_t dirs = progress->dirs.load(), files = progress->files.load(), bytes = progress->bytes.load();
        EXPECT_LE(dirs, visible_dirs);
        EXPECT_LE(files, visible_files);
        EXPECT_LE(bytes, visible_bytes);
        if (dirs == visible_dirs && files == visible_files && bytes == visible_bytes && !ended->load())
            reached_before_the_end = true;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(scanned.wait_for(1min), std::future_status::ready) << "the scan did not end";
    EXPECT_TRUE(reached_before_the_end);
    const auto answer = scanned.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(ntfs::failure_text(answer.error()), "the drive is not answering");
    EXPECT_LE(progress->files.load(), visible_files);
    EXPECT_LE(progress->bytes.load(), visible_bytes);
}

TEST_F(HelperVolume, AReadOfTheVolumeThatDoesNotComeBackEndsTheScanAndHoldsOnlyItsDrive) {
    // The drive's image lies on a file system whose reads by this process hang on command, while
    // its daemon's are still answered: the mount answers, the volume read as root does not.
    const fs::path image = fs::path(scratch.path) / "far.img";
    {
        FreshVolume prepared(image.native(), (fs::path(scratch.path) / "prepared").native());
        ASSERT_TRUE(prepared.mounted());
        write(fs::path(scratch.path) / "prepared" / "far-away-31.txt");
    }
    const fs::path hanging = fs::path(scratch.path) / "hanging";
    fs::create_directories(hanging);
    brisklet::testing::HangingFuse fuse;
    ASSERT_TRUE(fuse.serve(hanging.native(), "far.img", image.native()));
    const fs::path far = fs::path(scratch.path) / "far";
    FreshVolume drive((hanging / "far.img").native(), far.native(), "ro", false);
    ASSERT_TRUE(drive.mounted());
    const fs::path near = fs::path(scratch.path) / "near";
    FreshVolume other((fs::path(scratch.path) / "near.img").native(), near.native());
    ASSERT_TRUE(other.mounted());

    const auto work = fast::helper_work_for(kCaller);
    const auto scan_of = [&work](const fs::path& path) {
        return within_a_minute([&work, path] {
            scan::ScanProgress progress;
            std::atomic<bool> cancel{false};
            return work.scan(path.native(), 0, progress, cancel);
        });
    };
    auto before = scan_of(far);
    ASSERT_TRUE(before.has_value() && before->ok());
    std::vector<std::string> names;
    collect(before->value(), names);
    EXPECT_TRUE(has(names, "far-away-31.txt"));

    fuse.hold_own_reads();
    const auto stuck = scan_of(far);
    ASSERT_TRUE(stuck.has_value()) << "the scan did not end";
    ASSERT_FALSE(stuck->ok());
    EXPECT_EQ(ntfs::failure_text(stuck->error()), "the drive is not answering");
    EXPECT_GT(fuse.reads_held(), 0u);
    // The drive is silent for this caller until the read comes back; the other drive answers.
    const std::size_t held = fuse.reads_held();
    const auto again = scan_of(far);
    ASSERT_TRUE(again.has_value() && !again->ok());
    EXPECT_EQ(ntfs::failure_text(again->error()), "the drive is not answering");
    EXPECT_EQ(fuse.reads_held(), held) << "the silent drive was read again";
    const auto near_scan = scan_of(near);
    ASSERT_TRUE(near_scan.has_value());
    EXPECT_TRUE(near_scan->ok());

    // Once the reads are answered, the drive answers again.
    fuse.answer_own_reads();
    std::optional<Result<scan::RawFolder>> after;
    for (auto end = std::chrono::steady_clock::now() + 1min; std::chrono::steady_clock::now() < end;) {
        after = scan_of(far);
        if (!after || after->ok() || ntfs::failure_text(after->error()) != "the drive is not answering") break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(after.has_value() && after->ok());
}

// `count` small NTFS drives of the stand-in user mounted at home/n0.., whose images lie on the
// user's own mount at home/m2; their mount points in `points`. Fewer when one failed to mount.
std::vector<std::unique_ptr<FreshVolume>> drives_on_own_mount(const std::string& scratch, const fs::path& home,
                                                              std::size_t count, std::vector<std::string>& points) {
    std::vector<std::unique_ptr<FreshVolume>> inner;
    const fs::path seed = fs::path(scratch) / "seed.img";
    std::ofstream(seed).close();
    fs::resize_file(seed, 2 << 20);
    if (nt::run({"mkntfs", "-F", "-Q", "-q", seed.native()}) != 0) return inner;
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path image = home / "m2" / ("n" + std::to_string(i) + ".img");
        fs::copy_file(seed, image);
        points.push_back((home / ("n" + std::to_string(i))).native());
        inner.push_back(std::make_unique<FreshVolume>(image.native(), points.back(), "", false, kUser));
        if (!inner.back()->mounted()) {
            ADD_FAILURE() << points.back() << " did not mount";
            inner.pop_back();
            points.pop_back();
            break;
        }
    }
    return inner;
}

// One user's drives whose images lie on that user's own stopped FUSE mount, more of them than a
// user's looks have threads, beside another user's healthy drive and one more of the first
// user's own: the other user is served at once every time, and the first user's drives are named
// not answering, or not looked at yet when their looks found no place, never taken for drives
// that hold no NTFS volume.
TEST_F(HelperVolume, OneUsersStuckMountsHoldOnlyThatUsersLooks) {
    ASSERT_TRUE(stand_in_users(scratch.path));
    const fs::path home = fs::path(scratch.path) / "t7";
    fs::create_directories(home);
    own(home, kUser, 0755);
    const fs::path other_home = fs::path(scratch.path) / "t8";
    fs::create_directories(other_home);
    own(other_home, kOtherUser, 0755);
    FreshVolume outer((home / "m2.img").native(), (home / "m2").native(), "", true, kUser, 64 << 20);
    ASSERT_TRUE(outer.mounted());
    std::vector<std::string> inner_points;
    const auto inner = drives_on_own_mount(scratch.path, home, platform::kMountLookThreads + 4, inner_points);
    ASSERT_EQ(inner.size(), inner_points.size());
    // The other user's drive, and one more of the first user's, whose looks come after the
    // inner drives' in the mount table.
    const fs::path theirs = other_home / "m";
    FreshVolume healthy((other_home / "m.img").native(), theirs.native(), "", true, kOtherUser);
    const fs::path mine = home / "ok";
    FreshVolume last((fs::path(scratch.path) / "ok.img").native(), mine.native(), "", true, kUser);
    ASSERT_TRUE(healthy.mounted() && last.mounted());
    write(theirs / "shared-name-91-theirs.txt");
    write(mine / "shared-name-91-mine.txt");
    own(theirs / "shared-name-91-theirs.txt", kOtherUser, 0644);
    healthy.remount();
    last.remount();
    ASSERT_TRUE(healthy.mounted() && last.mounted());
    Stopped stopped(outer.daemon());

    const auto other_work = fast::helper_work_for(kOtherCaller);
    const std::string their_hit = (theirs / "shared-name-91-theirs.txt").native();
    const std::string my_hit = (mine / "shared-name-91-mine.txt").native();
    bool mine_named = false;
    bool mine_not_looked_at = false;
    for (int round = 0; round < 6; ++round) {
        const auto began = std::chrono::steady_clock::now();
        const auto found = within_a_minute([&] { return other_work.search({"shared-name-91", std::nullopt, 100}); });
        ASSERT_TRUE(found.has_value()) << round << ": the search did not end";
        ASSERT_TRUE(found->ok()) << round << ": " << found->error().display();
        const fastmode::response::Found& answer = found->value();
        EXPECT_TRUE(has(answer.paths, their_hit)) << round;
        // The first user's drive is there or named, never dropped without a word, never refused.
        const bool unlooked = has(answer.not_looked_at, mine.native());
        const bool named = has(answer.not_answering, mine.native()) || unlooked;
        EXPECT_TRUE(named || has(answer.paths, my_hit)) << round;
        mine_named = mine_named || named;
        mine_not_looked_at = mine_not_looked_at || unlooked;
        EXPECT_FALSE(has(answer.not_answering, theirs.native())) << round;
        EXPECT_FALSE(has(answer.not_looked_at, theirs.native())) << round;
        EXPECT_TRUE(answer.refused.empty()) << round;
        for (const auto* left : {&answer.not_answering, &answer.not_looked_at})
            for (const std::string& drive : *left)
                EXPECT_TRUE(drive == mine.native() || drive == (home / "m2").native() || has(inner_points, drive))
                    << round << ": " << drive;
        const auto scoped = within_a_minute([&] { return other_work.search({"shared-name-91", theirs.native(), 10}); });
        ASSERT_TRUE(scoped.has_value() && scoped->ok()) << round;
        EXPECT_EQ(scoped->value().paths, std::vector<std::string>{their_hit}) << round;
        const auto scanned = within_a_minute([&] {
            scan::ScanProgress progress;
            std::atomic<bool> cancel{false};
            return other_work.scan(theirs.native(), 0, progress, cancel);
        });
        ASSERT_TRUE(scanned.has_value()) << round << ": the scan did not end";
        ASSERT_TRUE(scanned->ok()) << round << ": " << scanned->error().display();
        std::vector<std::string> names;
        collect(scanned->value(), names);
        EXPECT_TRUE(has(names, "shared-name-91-theirs.txt")) << round;
        // Neither waits on the stopped drives past one look's deadline and a check's.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 2 * platform::kCallerLookDeadline) << round;
        // Root's own search and scan of the other user's drive.
        const auto root_found = within_a_minute([&] { return fast::search_in_process("shared-name-91", theirs.native(), 10); });
        ASSERT_TRUE(root_found.has_value()) << round;
        EXPECT_EQ(*root_found, std::vector<std::string>{their_hit}) << round;
        const auto root_scan = within_a_minute([&] {
            scan::ScanProgress progress;
            std::atomic<bool> cancel{false};
            return ntfs::scan_folder_from_mft(theirs.native(), 0, progress, cancel);
        });
        ASSERT_TRUE(root_scan.has_value() && root_scan->ok()) << round;
    }
    // The first user's looks are held full by its stuck drives: its healthy drive is named, as
    // not looked at yet (its look found no place), which says nothing of the drive.
    EXPECT_TRUE(mine_named);
    EXPECT_TRUE(mine_not_looked_at);
    // A scan of one of the first user's drives whose look does not answer is never told it holds
    // no NTFS volume.
    const auto work = fast::helper_work_for(kCaller);
    for (const std::string& drive : {mine.native(), inner_points.back()}) {
        const auto scanned = within_a_minute([&] {
            scan::ScanProgress progress;
            std::atomic<bool> cancel{false};
            return work.scan(drive, 0, progress, cancel);
        });
        ASSERT_TRUE(scanned.has_value()) << drive << ": the scan did not end";
        if (scanned->ok()) continue;
        const std::optional<platform::Refusal> refusal = ntfs::refusal_of(scanned->error());
        EXPECT_NE(refusal, std::optional<platform::Refusal>(platform::Refusal::not_ntfs)) << drive;
        EXPECT_TRUE(!refusal || *refusal == platform::Refusal::not_answering ||
                    *refusal == platform::Refusal::not_looked_at)
            << drive << ": " << scanned->error().display();
    }
}

// A user's drives whose images lie on that user's own mount, stopped for one search and then
// continued: every look that was given up or never began ends, and the user's healthy drive is
// back (its hits, nothing named, its scan) without a restart, well within a minute.
TEST_F(HelperVolume, ADriveThatStalledOnceIsBackOnceItAnswers) {
    ASSERT_TRUE(stand_in_users(scratch.path));
    const fs::path home = fs::path(scratch.path) / "t7";
    fs::create_directories(home);
    own(home, kUser, 0755);
    FreshVolume outer((home / "m2.img").native(), (home / "m2").native(), "", true, kUser, 48 << 20);
    ASSERT_TRUE(outer.mounted());
    std::vector<std::string> inner_points;
    const auto inner = drives_on_own_mount(scratch.path, home, 12, inner_points);
    ASSERT_EQ(inner.size(), 12u);
    const fs::path healthy = home / "h";
    FreshVolume last((fs::path(scratch.path) / "h.img").native(), healthy.native(), "", true, kUser);
    ASSERT_TRUE(last.mounted());
    write(healthy / "stall-once-97.txt");
    own(healthy / "stall-once-97.txt", kUser, 0644);
    last.remount();
    ASSERT_TRUE(last.mounted());
    const std::string hit = (healthy / "stall-once-97.txt").native();
    const auto work = fast::helper_work_for(kCaller);
    const fastmode::request::Search everywhere{"stall-once-97", std::nullopt, 10};
    {
        Stopped stopped(outer.daemon());
        const auto during = within_a_minute([&] { return work.search(everywhere); });
        ASSERT_TRUE(during.has_value()) << "the search did not end";
        ASSERT_TRUE(during->ok());
    }
    // Continued: the next searches find the healthy drive again and name nothing.
    std::optional<fastmode::response::Found> back;
    for (auto end = std::chrono::steady_clock::now() + 1min; std::chrono::steady_clock::now() < end;) {
        const auto found = within_a_minute([&] { return work.search(everywhere); });
        ASSERT_TRUE(found.has_value() && found->ok());
        if (has(found->value().paths, hit) && found->value().not_answering.empty()) {
            back = found->value();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(platform::kLookEvery) / 4);
    }
    ASSERT_TRUE(back.has_value()) << "the healthy drive stayed left out after the stall";
    const auto scanned = within_a_minute([&] {
        scan::ScanProgress progress;
        std::atomic<bool> cancel{false};
        return work.scan(healthy.native(), 0, progress, cancel);
    });
    ASSERT_TRUE(scanned.has_value() && scanned->ok()) << (scanned && !scanned->ok() ? scanned->error().display() : "");
}

// A drive stopped before its index was built: a search everywhere names it beside the other
// drive's hits, for the user's helper and for root's own search.
TEST_F(HelperVolume, ADriveStoppedBeforeItsBuildIsNamed) {
    const fs::path a = fs::path(scratch.path) / "early-a";
    const fs::path b = fs::path(scratch.path) / "early-b";
    FreshVolume drive_a((fs::path(scratch.path) / "early-a.img").native(), a.native());
    FreshVolume drive_b((fs::path(scratch.path) / "early-b.img").native(), b.native());
    ASSERT_TRUE(drive_a.mounted() && drive_b.mounted());
    write(a / "before-build-91-a.txt");
    write(b / "before-build-91-b.txt");
    drive_a.remount();
    drive_b.remount();
    ASSERT_TRUE(drive_a.mounted() && drive_b.mounted());
    Stopped stopped(drive_b.daemon());
    const std::string hit_a = (a / "before-build-91-a.txt").native();
    const std::string hit_b = (b / "before-build-91-b.txt").native();
    const auto work = fast::helper_work_for(kCaller);
    for (int round = 0; round < 3; ++round) {
        const auto found = within_a_minute([&] { return work.search({"before-build-91", std::nullopt, 100}); });
        ASSERT_TRUE(found.has_value() && found->ok()) << round;
        EXPECT_EQ(found->value().paths, std::vector<std::string>{hit_a}) << round;
        EXPECT_EQ(found->value().not_answering, std::vector<std::string>{b.native()}) << round;
        // Root reads B's image itself: its hit, or B named.
        const auto as_root = within_a_minute([&] { return fast::search_in_process_found("before-build-91", std::nullopt, 100); });
        ASSERT_TRUE(as_root.has_value() && as_root->ok()) << round;
        EXPECT_TRUE(has(as_root->value().paths, hit_a)) << round;
        EXPECT_TRUE(has(as_root->value().paths, hit_b) || has(as_root->value().not_answering, b.native())) << round;
        std::this_thread::sleep_for(platform::kLookEvery);
    }
}

}  // namespace
