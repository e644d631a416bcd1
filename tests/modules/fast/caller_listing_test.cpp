// What the helper answers is what its caller could list: checked with the caller's identity on
// the file system, over a tree in a temporary folder (the scan as root is stood in for).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/fastmode/listing_filter.h"
#include "core/ntfs/ntfs_error.h"
#include "modules/fast/fast_mode.h"
#include "platform/caller_access.h"
#include "tests/support/temp_dir.h"

using namespace brisklet;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kNobody = 65534;
constexpr std::uint32_t kSecretGroup = 4242;

// The whole tree below `path` as root reads it: what the volume's table would give.
scan::RawFolder read_as_root(const fs::path& path, std::string name) {
    scan::RawFolder folder;
    folder.name = std::move(name);
    for (const auto& entry : fs::directory_iterator(path)) {
        const std::string child = entry.path().filename().native();
        if (entry.is_directory()) {
            folder.folders.push_back(read_as_root(entry.path(), child));
        } else {
            folder.files.push_back({child, entry.file_size(), 0});
        }
    }
    folder.small_count = 1;  // as if one small file were summed in
    return folder;
}

void write(const fs::path& path) { std::ofstream(path) << "text"; }

void set_mode(const fs::path& path, mode_t mode, gid_t group = 0) {
    ASSERT_EQ(::chown(path.c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The names anywhere in a tree, folders as "name/".
void collect(const scan::RawFolder& folder, std::vector<std::string>& out) {
    for (const auto& file : folder.files) out.push_back(file.name);
    for (const auto& sub : folder.folders) {
        out.push_back(sub.name + "/");
        collect(sub, out);
    }
}

const scan::RawFolder* child(const scan::RawFolder& folder, std::string_view name) {
    for (const auto& sub : folder.folders)
        if (sub.name == name) return &sub;
    return nullptr;
}

class CallerListing : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "switching to the caller's identity needs root, like CI";
        // top/open/{a.txt, sub/b.txt}, top/secret/inner/payroll.xlsx, top/team/plan.txt
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        fs::create_directories(top / "open" / "sub");
        fs::create_directories(top / "secret" / "inner");
        fs::create_directories(top / "team");
        write(top / "open" / "a.txt");
        write(top / "open" / "sub" / "b.txt");
        write(top / "secret" / "inner" / "payroll.xlsx");
        write(top / "team" / "plan.txt");
        set_mode(top, 0755);
        set_mode(top / "open", 0755);
        set_mode(top / "open" / "sub", 0755);
        set_mode(top / "secret", 0700);
        set_mode(top / "secret" / "inner", 0755);
        set_mode(top / "team", 0750, kSecretGroup);
    }

    Result<scan::RawFolder> scan_as(const platform::CallerIdentity& caller, const fs::path& path) {
        const auto work = fast::helper_work_for(
            caller, [](std::string_view p, std::uint64_t, scan::ScanProgress&, const std::atomic<bool>&) {
                return Result<scan::RawFolder>(read_as_root(fs::path(p), std::string(p)));
            });
        scan::ScanProgress progress;
        std::atomic<bool> cancel{false};
        return work.scan(path.native(), 4096, progress, cancel);
    }

    brisklet::testing::TempDir dir;
    fs::path top = dir / "top";
};

TEST_F(CallerListing, AScanShowsNothingInsideAFolderItsCallerCannotList) {
    const platform::CallerIdentity root{0, 0, {}};
    const platform::CallerIdentity nobody{kNobody, kNobody, {}};
    const platform::CallerIdentity team_member{kNobody, kNobody, {kSecretGroup}};

    // Root lists everything.
    auto all = scan_as(root, top);
    ASSERT_TRUE(all.ok());
    std::vector<std::string> names;
    collect(*all, names);
    EXPECT_NE(std::find(names.begin(), names.end(), "payroll.xlsx"), names.end());

    struct Case {
        const char* what;
        platform::CallerIdentity caller;
        bool sees_team;
    };
    for (const Case& c : {Case{"another user", nobody, false}, Case{"a member of the folder's group", team_member, true}}) {
        SCOPED_TRACE(c.what);
        auto tree = scan_as(c.caller, top);
        ASSERT_TRUE(tree.ok()) << tree.error().display();
        std::vector<std::string> seen;
        collect(*tree, seen);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), "inner/"), seen.end());
        EXPECT_EQ(std::find(seen.begin(), seen.end(), "payroll.xlsx"), seen.end());
        EXPECT_NE(std::find(seen.begin(), seen.end(), "b.txt"), seen.end());
        // The folder's own name shows, as a listing of its parent would; it comes back denied and empty.
        const scan::RawFolder* secret = child(*tree, "secret");
        ASSERT_NE(secret, nullptr);
        EXPECT_TRUE(secret->denied);
        EXPECT_TRUE(secret->folders.empty() && secret->files.empty() && secret->small_count == 0);
        const scan::RawFolder* team = child(*tree, "team");
        ASSERT_NE(team, nullptr);
        EXPECT_EQ(team->denied, !c.sees_team);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), "plan.txt") != seen.end(), c.sees_team);
    }

    // Asked for directly, a folder the caller cannot reach is denied and empty, whether or not
    // it is there, and a missing one it could reach is not found.
    for (const fs::path& path : {top / "secret", top / "secret" / "inner", top / "secret" / "nothing"}) {
        auto tree = scan_as(nobody, path);
        ASSERT_TRUE(tree.ok()) << path;
        EXPECT_TRUE(tree->denied) << path;
        EXPECT_TRUE(tree->folders.empty() && tree->files.empty()) << path;
    }
    auto missing = scan_as(nobody, top / "nothing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(ntfs::failure_text(missing.error()), "folder not found");
}

TEST_F(CallerListing, ANameIsShownOnlyWhenEveryFolderAboveItCanBeListed) {
    struct Case {
        fs::path path;
        bool shown;
    };
    const std::vector<Case> cases{
        {top / "open" / "sub" / "b.txt", true},
        {top / "secret", true},  // its parent lists it
        {top / "secret" / "inner", false},
        {top / "secret" / "inner" / "payroll.xlsx", false},
        {top / "team" / "plan.txt", false},
        {"relative/name", false},
    };
    const auto answer = platform::run_as_caller({kNobody, kNobody, {}}, [cases] {
        fastmode::ListableFolders folders(
            [](const std::string& f) { return platform::folder_access(f) == platform::FolderAccess::listable; });
        std::vector<bool> shown;
        for (const Case& c : cases) shown.push_back(folders.shows(c.path.native()));
        return shown;
    });
    ASSERT_TRUE(answer.value);
    const std::vector<bool>& got = *answer.value;
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].shown) << cases[i].path;
    // The thread that asked kept root's rights.
    EXPECT_EQ(platform::folder_access((top / "secret" / "inner").native()), platform::FolderAccess::listable);
}

// A read as root that stands still until it is let on, as one on a drive that stopped.
struct HeldRead {
    std::mutex lock;
    std::condition_variable changed;
    bool let_on = false;
    int started = 0;
    int ended = 0;

    void go() {
        const std::lock_guard hold(lock);
        let_on = true;
        changed.notify_all();
    }
    bool wait_ended(int count) {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, std::chrono::minutes(1), [&] { return ended >= count; });
    }
};

TEST_F(CallerListing, AReadAsRootThatStandsStillEndsTheScanAndSilencesOnlyItsDriveForItsCaller) {
    using namespace std::chrono_literals;
    auto held = std::make_shared<HeldRead>();
    const fs::path moving_top = top;
    const auto work = fast::helper_work_for(
        {kNobody, kNobody, {}},
        [held, moving_top](std::string_view p, std::uint64_t, scan::ScanProgress& progress,
                           const std::atomic<bool>&) -> Result<scan::RawFolder> {
            const fs::path path(p);
            if (path == moving_top / "open") {
                // Slow but going on: its counts move well within the deadline, for longer than it.
                for (auto end = std::chrono::steady_clock::now() + platform::kCallerLookDeadline + 2s;
                     std::chrono::steady_clock::now() < end;) {
                    progress.files.fetch_add(1);
                    std::this_thread::sleep_for(100ms);
                }
                return read_as_root(path, std::string(p));
            }
            std::unique_lock hold(held->lock);
            ++held->started;
            progress.files.store(3);
            held->changed.wait(hold, [&] { return held->let_on; });
            ++held->ended;
            held->changed.notify_all();
            return read_as_root(path, std::string(p));
        });
    const auto scan = [&work](const fs::path& path) {
        auto task = std::make_shared<std::packaged_task<Result<scan::RawFolder>()>>([&work, path] {
            scan::ScanProgress progress;
            std::atomic<bool> cancel{false};
            return work.scan(path.native(), 4096, progress, cancel);
        });
        auto answer = task->get_future();
        std::thread([task] { (*task)(); }).detach();
        // The minute only stops a hang, which fails the test.
        EXPECT_EQ(answer.wait_for(1min), std::future_status::ready) << path << " did not end";
        return answer.get();
    };

    // The read stands still past the deadline: the scan ends, saying its drive does not answer.
    auto stuck = scan(top);
    ASSERT_FALSE(stuck.ok());
    EXPECT_EQ(ntfs::failure_text(stuck.error()), "the drive is not answering");
    // Until that read comes back, the drive is silent for this caller: told at once, nothing read.
    for (const fs::path& path : {top, top / "team"}) {
        auto again = scan(path);
        ASSERT_FALSE(again.ok()) << path;
        EXPECT_EQ(ntfs::failure_text(again.error()), "the drive is not answering") << path;
    }
    EXPECT_EQ(held->started, 1);

    // Another caller's requests are its own.
    const auto root_work = fast::helper_work_for(
        {0, 0, {}}, [](std::string_view p, std::uint64_t, scan::ScanProgress&, const std::atomic<bool>&) {
            return Result<scan::RawFolder>(read_as_root(fs::path(p), std::string(p)));
        });
    scan::ScanProgress progress;
    std::atomic<bool> cancel{false};
    EXPECT_TRUE(root_work.scan(top.native(), 4096, progress, cancel).ok());

    // Once the read comes back the drive answers again; a read that keeps going is waited for.
    held->go();
    ASSERT_TRUE(held->wait_ended(1));
    // The job's own end follows its read's by a moment.
    auto slow = scan(top / "open");
    for (auto end = std::chrono::steady_clock::now() + 1min;
         !slow.ok() && ntfs::failure_text(slow.error()) == "the drive is not answering" &&
         std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(20ms);
        slow = scan(top / "open");
    }
    ASSERT_TRUE(slow.ok()) << slow.error().display();
    std::vector<std::string> names;
    collect(*slow, names);
    EXPECT_NE(std::find(names.begin(), names.end(), "b.txt"), names.end());
}

TEST_F(CallerListing, HardLinksAreCountedAmongTheNamesTheCallerReceives) {
    // As the volume's table gives them: files with other names, counted at their first name.
    const fs::path root = top;
    const auto work = fast::helper_work_for(
        {kNobody, kNobody, {}},
        [root](std::string_view p, std::uint64_t, scan::ScanProgress& progress, const std::atomic<bool>&) {
            scan::RawFolder tree = read_as_root(root, std::string(p));
            tree.small_count = 0;
            for (scan::RawFolder& sub : tree.folders) sub.small_count = 0;
            scan::RawFolder& secret = *const_cast<scan::RawFolder*>(child(tree, "secret"));
            scan::RawFolder& open = *const_cast<scan::RawFolder*>(child(tree, "open"));
            // 100 and 300 are counted in root's folder; 200 in the open one, where it has two names.
            secret.files.push_back({"big", 5000, 0});
            secret.files.push_back({"tiny", 10, 0});
            secret.links = std::make_unique<scan::LinkedNames>(scan::LinkedNames{{100, 300}, {}});
            open.files.push_back({"pair", 7, 0});
            open.links = std::make_unique<scan::LinkedNames>(scan::LinkedNames{
                {200}, {{"big-too", 5000, 0, 100}, {"pair-too", 7, 0, 200}, {"tiny-too", 10, 0, 300}}});
            progress.steps.append({{"count_extra_hard_links", 3}});
            return Result<scan::RawFolder>(std::move(tree));
        });
    scan::ScanProgress progress;
    std::atomic<bool> cancel{false};
    auto tree = work.scan(top.native(), 4096, progress, cancel);
    ASSERT_TRUE(tree.ok()) << tree.error().display();
    const scan::RawFolder* open = child(*tree, "open");
    ASSERT_NE(open, nullptr);
    std::vector<std::string> names;
    for (const auto& file : open->files) names.push_back(file.name + ":" + std::to_string(file.size));
    std::sort(names.begin(), names.end());
    // The files counted out of view are counted at the names in view; the small one with the small.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt:4", "big-too:5000", "pair:7"}));
    EXPECT_EQ(open->small_count, 1u);
    EXPECT_EQ(open->small_size, 10u);
    std::uint64_t links = 99;
    for (const auto& [name, value] : progress.steps.snapshot())
        if (name == "count_extra_hard_links") links = value;
    EXPECT_EQ(links, 1u) << "only the pair has two names the caller receives";
    // The counts reported are those of the tree received, the names added included.
    std::uint64_t files = 0, bytes = 0;
    std::vector<const scan::RawFolder*> stack{&*tree};
    while (!stack.empty()) {
        const scan::RawFolder* f = stack.back();
        stack.pop_back();
        files += f->files.size() + f->small_count;
        bytes += f->own_size + f->small_size;
        for (const auto& file : f->files) bytes += file.size;
        for (const auto& sub : f->folders) stack.push_back(&sub);
    }
    EXPECT_EQ(progress.files.load(), files);
    EXPECT_EQ(progress.bytes.load(), bytes);
}

}  // namespace
