#include <fcntl.h>
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "core/disk/targets.h"
#include "tests/modules/disk_usage/disk_fixture.h"
#include "tests/support/duplicate_tools.h"
#include "tests/support/scoped_env.h"

using namespace brisklet;
using namespace brisklet::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1 << 20;

// Scans run inline; "duplicates" runs inline or waits in `held` until the test runs it; the
// progress ticker runs for real.
struct Starter {
    bool hold_searches = false;
    std::deque<std::function<void()>> held;

    platform::ThreadStarter starter() {
        return [this](std::string name, std::function<void()> body) -> SysResult<platform::WorkerThread> {
            const bool search = is_thread(name, "duplicates");
            if (is_thread(name, "disk-scan") || (search && !hold_searches)) {
                body();
            } else if (search) {
                held.push_back(std::move(body));
            } else {
                return platform::start_thread(std::move(name), std::move(body));
            }
            return platform::WorkerThread();
        };
    }
};

// A tree made as a person would, with dd, cp, truncate and ln.
struct DupTree {
    TempDir dir;
    fs::path root = dir / "tree";
    fs::path keep = root / "keep";
    ScopedEnv data_home{"XDG_DATA_HOME", (dir / "data").string()};

    DupTree() {
        const std::string k = keep.string();
        const std::string r = root.string();
        const std::string script =
            "set -e; mkdir -p '" + k + "/x' '" + k + "/y' '" + k + "/NODE_MODULES' '" + r + "/node_modules' '" + r +
            "/.Trash-1000' '" + k + "/gone';"
            "cd '" + k + "';"
            "dd if=/dev/urandom of=a1 bs=1024 count=1100 status=none;"
            "cp a1 x/a2; cp a1 y/a3; cp a1 NODE_MODULES/a4; cp a1 '" + r + "/node_modules/a5'; cp a1 '" + r +
            "/.Trash-1000/a6'; ln a1 a-link;"
            // equal but for the last 64 KiB, or for a middle block
            "cp a1 a-last; dd if=/dev/urandom of=a-last bs=1024 seek=1090 count=1 conv=notrunc status=none;"
            "cp a1 a-middle; dd if=/dev/urandom of=a-middle bs=1024 seek=500 count=1 conv=notrunc status=none;"
            "dd if=/dev/urandom of=b1 bs=1024 count=2048 status=none; cp b1 b2;"
            // same size as b, other content
            "truncate -s 2M b-zero;"
            "cp b1 gone/b3; cp b1 gone/b4; cp b1 gone/b5";
        EXPECT_TRUE(shell(script));
    }
    std::string id() const { return disk::folder_target_id(root.native()); }
};

// Groups as sets of inodes: the scan lists one name of a hard-linked file, the tools all names.
using InodeGroups = std::set<std::set<std::uint64_t>>;

std::uint64_t inode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

InodeGroups inodes(const PathGroups& groups) {
    InodeGroups out;
    for (const auto& g : groups) {
        std::set<std::uint64_t> ids;
        for (const auto& p : g) ids.insert(inode_of(p));
        out.insert(ids);
    }
    return out;
}

PathGroups status_groups(const Json& status, const fs::path& root) {
    PathGroups out;
    for (const auto& g : status["groups"]) {
        std::set<std::string> paths;
        for (const auto& f : g["files"]) paths.insert((root / f["path"].get<std::string>()).string());
        out.insert(paths);
    }
    return out;
}

std::uint32_t node_of(const Json& status, std::string_view path) {
    for (const auto& g : status["groups"])
        for (const auto& f : g["files"])
            if (f["path"] == path) return f["id"].get<std::uint32_t>();
    ADD_FAILURE() << "no row for " << path;
    return 0;
}

// Trashing a copy of a group checks the copies that stay: with b2 turned into a link to b1 after the
// search, b1 is the last real copy and stays; with b2 a real copy again, b1 goes.
TEST(DuplicateFinder, ACopyGoesOnlyWhileAnotherRealCopyStays) {
    DupTree tree;
    Starter threads;
    DiskHost host(threads.starter());
    host.save_folders({tree.root.native()});
    host.start();
    ASSERT_TRUE(host.call("start_scan", Json{{"target", tree.id()}}).ok());
    ASSERT_TRUE(host.call("find_duplicates").ok());
    const Json status = host.call("duplicates").value();
    const std::string b1 = (tree.keep / "b1").string();
    const std::string b2 = (tree.keep / "b2").string();
    const std::uint32_t node = node_of(status, "keep/b1");
    // The group of b also holds gone/b3..b5: those go first, so that only b2 is left to keep.
    for (const char* name : {"gone/b3", "gone/b4", "gone/b5"})
        ASSERT_TRUE(host.call("trash", Json{{"node", node_of(status, std::string("keep/") + name)}}).ok()) << name;

    ASSERT_TRUE(shell("cd '" + tree.keep.string() + "' && mv b2 b2.real && ln -s b1 b2"));
    const auto refused = host.call("trash", Json{{"node", node}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), Message("error.disk.trash_kept_linked").with("path", b1).with("kept", b2));
    EXPECT_TRUE(fs::is_regular_file(b1));

    ASSERT_TRUE(shell("cd '" + tree.keep.string() + "' && rm b2 && mv b2.real b2"));
    const auto moved = host.call("trash", Json{{"node", node}});
    ASSERT_TRUE(moved.ok()) << moved.error().to_json().dump();
    EXPECT_EQ(moved.value(), (Json{{"freed", 2 * kMiB}}));
    EXPECT_FALSE(fs::exists(b1));
    EXPECT_TRUE(fs::is_regular_file(b2));
}

TEST(DuplicateFinder, GroupsOfAScannedTreeMatchJdupesAndFdupes) {
    DupTree tree;
    Starter threads;
    DiskHost host(threads.starter());
    host.save_folders({tree.root.native()});
    host.start();
    ASSERT_TRUE(host.call("start_scan", Json{{"target", tree.id()}}).ok());
    // Changed after the scan: one file deleted, one now a link, one now a FIFO (which must not block).
    ASSERT_TRUE(shell("cd '" + (tree.keep / "gone").string() + "' && rm b3 && rm b4 && ln -s ../b1 b4 && rm b5 && mkfifo b5"));

    ASSERT_TRUE(host.call("find_duplicates").ok());
    EXPECT_EQ(host.events.count("duplicates_finished"), 1u);
    const Json last = host.events.last("duplicates_progress");
    EXPECT_EQ(last["stage"], "hashing");
    EXPECT_EQ(last["files_done"], last["files_total"]);
    EXPECT_EQ(last["bytes_done"], last["bytes_total"]);

    const Json status = host.call("duplicates").value();
    ASSERT_EQ(status["state"], "done");
    ASSERT_EQ(status["groups"].size(), 2u);
    // a: a1 (the scan lists one name of a hard-linked file), a2, a3, a4 under NODE_MODULES.
    const Json& a = status["groups"][0];
    EXPECT_EQ(a["length"], 1100 * 1024);
    EXPECT_EQ(a["files"].size(), 4u);
    EXPECT_EQ(a["wasted"], 3 * 1100 * 1024);
    for (const auto& f : a["files"]) EXPECT_FALSE(f["shares_storage"]) << f["path"];
    EXPECT_EQ(status["total_groups"], 2);
    EXPECT_EQ(status["total_wasted"], 3 * 1100 * 1024 + 2 * kMiB);

    // The same groups as the common tools over the candidate folder (-H: they count hard links too).
    const InodeGroups ours = inodes(status_groups(status, tree.root));
    for (const char* tool : {"jdupes", "fdupes"}) {
        if (!shell(std::string(tool) + " --version >/dev/null 2>&1")) {
            std::printf("%s is not installed: not compared\n", tool);
            continue;
        }
        EXPECT_EQ(inodes(duplicate_tool_groups(std::string(tool) + " -r -H -q '" + tree.keep.string() + "' 2>/dev/null")), ours)
            << tool;
    }

    // Trash one file of the pair: the group leaves the list and the totals.
    const std::uint32_t b2 = node_of(status, "keep/b2");
    EXPECT_EQ(host.call("trash", Json{{"node", b2}}).value(), (Json{{"freed", 2 * kMiB}}));
    const Json after = host.call("duplicates").value();
    EXPECT_EQ(after["total_groups"], 1);
    EXPECT_EQ(after["total_wasted"], 3 * 1100 * 1024);

    // Cancel clears a finished result.
    EXPECT_EQ(host.call("cancel_duplicates").value(), Json::object());
    EXPECT_EQ(host.call("duplicates").value(), (Json{{"state", "idle"}}));
}

TEST(DuplicateFinder, ASecondSearchCancelsTheFirst) {
    DupTree tree;
    Starter threads;
    threads.hold_searches = true;
    DiskHost host(threads.starter());
    host.save_folders({tree.root.native()});
    host.start();
    ASSERT_TRUE(host.call("start_scan", Json{{"target", tree.id()}}).ok());
    ASSERT_TRUE(host.call("find_duplicates").ok());
    // Searching before the first stage began reads as sampling with every counter 0.
    EXPECT_EQ(host.call("duplicates").value(),
              (Json{{"state", "searching"},
                    {"progress", {{"stage", "sampling"}, {"files_done", 0}, {"files_total", 0}, {"bytes_done", 0}, {"bytes_total", 0}}}}));
    ASSERT_TRUE(host.call("find_duplicates").ok());
    ASSERT_EQ(threads.held.size(), 2u);
    threads.held[0]();  // the first, cancelled: no result, no event
    EXPECT_EQ(host.events.count("duplicates_finished"), 0u);
    EXPECT_EQ(host.call("duplicates").value()["state"], "searching");
    threads.held[1]();
    EXPECT_EQ(host.events.count("duplicates_finished"), 1u);
    EXPECT_EQ(host.call("duplicates").value()["state"], "done");
}

TEST(DuplicateFinder, StatusShowsThreeHundredGroupsAndCountsAll) {
    TempDir dir;
    ScopedEnv data_home{"XDG_DATA_HOME", (dir / "data").string()};
    const fs::path root = dir / "tree";
    // 350 pairs of 1 MiB files (allocated, so the scan lists them), each pair its own first bytes.
    fs::create_directories(root);
    for (int i = 1; i <= 350; ++i) {
        for (const char* prefix : {"p", "q"}) {
            const std::string path = (root / (prefix + std::to_string(i))).string();
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::posix_fallocate(fd, 0, kMiB), 0);
            const std::string mark = std::to_string(i);
            ASSERT_EQ(::pwrite(fd, mark.data(), mark.size(), 0), static_cast<ssize_t>(mark.size()));
            ::close(fd);
        }
    }
    Starter threads;
    DiskHost host(threads.starter());
    host.save_folders({root.native()});
    host.start();
    ASSERT_TRUE(host.call("start_scan", Json{{"target", disk::folder_target_id(root.native())}}).ok());
    ASSERT_TRUE(host.call("find_duplicates").ok());
    const Json status = host.call("duplicates").value();
    EXPECT_EQ(status["groups"].size(), 300u);
    EXPECT_EQ(status["total_groups"], 350);
    EXPECT_EQ(status["total_wasted"], 350 * kMiB);
}

}  // namespace

namespace {

TEST(DuplicateFinder, ASearchThatCannotStartLeavesNoSearchBehind) {
    TempDir dir;
    write_bytes(dir / "tree/one.bin", 1 << 20);
    DiskHost host([](std::string name, std::function<void()> body) -> SysResult<platform::WorkerThread> {
        if (is_thread(name, "duplicates")) return refused_thread("no threads left");
        // The action workers (the trash records' sweep starts one) run for real.
        if (is_thread(name, "") || is_thread(name, "disk-action"))
            return platform::start_thread(std::move(name), std::move(body));
        body();
        return platform::WorkerThread();
    });
    host.save_folders({(dir / "tree").native()});
    host.start();
    ASSERT_TRUE(host.call("start_scan", Json{{"target", disk::folder_target_id((dir / "tree").native())}}).ok());
    EXPECT_EQ(host.call("find_duplicates").error(), Message("error.disk.thread").with("detail", "no threads left"));
    EXPECT_EQ(host.call("duplicates").value(), (Json{{"state", "idle"}}));
}

}  // namespace
