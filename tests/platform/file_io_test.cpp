// write_file_atomically leaves no temporary file behind: not after a failure, and not after a
// process killed mid-write (its leftover goes at the next write into that folder).

#include "platform/file_io.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"

using namespace brisklet::platform;
namespace fs = std::filesystem;
using brisklet::testing::TempDir;

namespace {

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

void put(const fs::path& path, const std::string& data) { ASSERT_TRUE(write_file_atomically(path, data).ok()); }

// A file as a write left it; `old`: last written an hour ago, by an earlier process.
void leave(const fs::path& path, bool old, std::size_t bytes = 3) {
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        const std::string data(bytes, 'x');
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    if (old) fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

}  // namespace

TEST(FileIoTemporaries, AFailedRenameRemovesTheTemporaryFile) {
    TempDir dir;
    // A folder holding a file cannot be replaced by a rename, whoever runs the test.
    fs::create_directories(dir / "state.json" / "inside");
    const auto written = write_file_atomically(dir / "state.json", "{}");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().call, "rename");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"state.json"});
}

TEST(FileIoTemporaries, OnlyOurTemporariesFromBeforeThisProcessGoAtTheNextWrite) {
    TempDir dir;
    struct Case {
        std::string name;
        bool old;
        bool removed;
    };
    // A process killed mid-write moments ago: its temporary is as new as this process.
    const pid_t killed = fork();
    if (killed == 0) _exit(0);
    ASSERT_EQ(waitpid(killed, nullptr, 0), killed);
    const std::string me = std::to_string(getpid());
    const std::string parent = std::to_string(getppid());
    const Case cases[] = {
        {"state.json.brisklet-4242-1.tmp", true, true},    // a write of this target, killed
        {"config.toml.brisklet-17-230.tmp", true, true},   // of another file of the folder
        {"state.json.brisklet-" + me + "-1.tmp", false, false},  // a write in flight in this process
        {"state.json.brisklet-" + std::to_string(killed) + "-3.tmp", false, true},  // killed just before this process
        {"state.json.brisklet-" + parent + "-2.tmp", false, false},  // in flight in another process that runs
        {"state.json.tmp", true, false},
        {"notes.tmp", true, false},
        {".brisklet-1-1.tmp", true, false},
        {"state.json.brisklet-12.tmp", true, false},
        {"state.json.brisklet-1-x.tmp", true, false},
        {"state.json.brisklet-1-1.tmp.bak", true, false},
        {"state.json.brisklet--1.tmp", true, false},
    };
    for (const auto& c : cases) leave(dir / c.name, c.old);
    // A folder with our pattern is not a file we wrote.
    fs::create_directory(dir / "other.json.brisklet-9-9.tmp");
    fs::last_write_time(dir / "other.json.brisklet-9-9.tmp", fs::file_time_type::clock::now() - std::chrono::hours(1));

    put(dir / "state.json", "{}");
    const std::set<std::string> left = names_in(dir.path());
    EXPECT_TRUE(left.contains("state.json"));
    EXPECT_TRUE(left.contains("other.json.brisklet-9-9.tmp"));
    for (const auto& c : cases) EXPECT_EQ(!left.contains(c.name), c.removed) << c.name;
    EXPECT_EQ(left.size(), 2 + std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return !c.removed; }));
}

TEST(FileIoTemporaries, ConcurrentWritersInOneFolderAllLand) {
    TempDir dir;
    constexpr int kWriters = 8, kWrites = 40;
    std::vector<std::thread> writers;
    std::vector<int> failures(kWriters, 0);
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            const std::string own = "own-" + std::to_string(w) + ".json";
            for (int i = 0; i < kWrites; ++i) {
                const std::string data(1000 + w, static_cast<char>('a' + w));
                failures[w] += !write_file_atomically(dir / own, data).ok();
                failures[w] += !write_file_atomically(dir / "shared.json", data).ok();
            }
        });
    for (auto& t : writers) t.join();
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failures[w], 0) << "writer " << w;
    std::set<std::string> want{"shared.json"};
    for (int w = 0; w < kWriters; ++w) want.insert("own-" + std::to_string(w) + ".json");
    EXPECT_EQ(names_in(dir.path()), want);
    const auto shared = read_file(dir / "shared.json");
    ASSERT_TRUE(shared);
    ASSERT_GE(shared->size(), 1000u);
    EXPECT_EQ(*shared, std::string(shared->size(), static_cast<char>('a' + (shared->size() - 1000))))
        << "one writer's whole text";
}

TEST(FileIoTemporaries, AFullOrReadOnlyFileSystemFailsTheWriteAndKeepsNothing) {
    if (!brisklet::testing::in_private_mounts()) {
        if (const std::string why = brisklet::testing::private_mounts_unavailable(); !why.empty()) GTEST_SKIP() << why;
        EXPECT_EQ(brisklet::testing::rerun_in_private_mounts(), 0) << "the test failed in its mount namespace";
        return;
    }
    TempDir dir;
    const fs::path full = dir / "full", locked = dir / "locked";
    fs::create_directories(full);
    fs::create_directories(locked);
    ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    ASSERT_EQ(::mount("tmpfs", locked.c_str(), "tmpfs", MS_RDONLY, "size=64k"), 0) << std::strerror(errno);
    struct Unmount {
        std::vector<fs::path> points;
        ~Unmount() {
            for (const auto& p : points) ::umount2(p.c_str(), MNT_DETACH);
        }
    } unmount{{full, locked}};

    // Full: the old file stays whole and the part written goes.
    put(full / "state.json", "old");
    const auto too_big = write_file_atomically(full / "state.json", std::string(1 << 20, 'x'));
    ASSERT_FALSE(too_big.ok());
    EXPECT_EQ(too_big.error().code, ENOSPC);
    EXPECT_EQ(read_file(full / "state.json"), "old");
    EXPECT_EQ(names_in(full), std::set<std::string>{"state.json"});

    // A killed write that filled the disk: its leftover goes first, so the next write fits.
    leave(full / "state.json.brisklet-4242-1.tmp", true, 200 << 10);
    put(full / "state.json", std::string(150 << 10, 'y'));
    EXPECT_EQ(names_in(full), std::set<std::string>{"state.json"});

    // Read-only: an unwritable folder, even for root.
    const auto refused = write_file_atomically(locked / "state.json", "{}");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, EROFS);
    EXPECT_TRUE(names_in(locked).empty());
}
