// Files other programs leave are read once through one descriptor: special files and links where
// none is meant are refused without waiting, a /proc file that fails its read is a refusal, and a
// FIFO swapped in for a file between any look and the open is never waited on.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "tests/support/temp_dir.h"

using namespace brisklet::platform;
namespace fs = std::filesystem;
using brisklet::testing::TempDir;

namespace {

void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(LeftFile, WhatIsThereDecidesTheAnswer) {
    TempDir dir;
    write(dir / "small", "[Desktop Entry]\n");
    write(dir / "huge", std::string((1u << 20) + 1, 'x'));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "small", dir / "to-small");
    fs::create_symlink("/proc/self/pagemap", dir / "pagemap");
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink("/dev/random", dir / "random");
    fs::create_symlink(dir / "fifo", dir / "to-fifo");
    fs::create_symlink(dir / "loop", dir / "loop");
    fs::create_symlink(dir / "nothing", dir / "dangling");
    fs::create_directory(dir / "folder");

    struct Case {
        std::string name;
        bool follow;
        std::optional<LeftFileRefusal> refusal;  // none: read
    } cases[] = {
        {"small", false, std::nullopt},
        {"to-small", true, std::nullopt},
        {"to-small", false, LeftFileRefusal::link},
        {"huge", false, LeftFileRefusal::too_large},
        {"fifo", false, LeftFileRefusal::not_regular},
        {"to-fifo", true, LeftFileRefusal::not_regular},
        {"pagemap", true, LeftFileRefusal::unreadable},  // size 0, then EINVAL from read
        {"zero", true, LeftFileRefusal::not_regular},
        {"random", true, LeftFileRefusal::not_regular},
        {"loop", true, LeftFileRefusal::link},
        {"dangling", true, LeftFileRefusal::missing},
        {"absent", false, LeftFileRefusal::missing},
        {"folder", false, LeftFileRefusal::not_regular},
    };
    for (const auto& c : cases) {
        const LeftFile read = read_left_file(dir / c.name, LeftFileRead{.follow_link = c.follow});
        if (!c.refusal) {
            ASSERT_TRUE(read.bytes) << c.name;
            EXPECT_EQ(*read.bytes, "[Desktop Entry]\n") << c.name;
        } else {
            EXPECT_FALSE(read.bytes) << c.name;
            EXPECT_EQ(left_file_refusal_name(read.refusal), left_file_refusal_name(*c.refusal)) << c.name;
        }
    }
}

TEST(LeftFile, AProcFileLargerThanTheCapIsRefusedByWhatItGives) {
    // /proc/self/maps says size 0 and gives far more than 16 bytes.
    const LeftFile read = read_left_file("/proc/self/maps", LeftFileRead{.cap = 16});
    EXPECT_FALSE(read.bytes);
    EXPECT_EQ(read.refusal, LeftFileRefusal::too_large);
}

TEST(LeftFile, ALinkSwappedBetweenAFileAndAFifoNeverHoldsTheReader) {
    TempDir dir;
    write(dir / "small", "x");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::atomic<bool> stop{false};
    // Each swap renames a ready link over the name, so the name always exists.
    std::thread swapper([&] {
        for (unsigned i = 0; !stop.load(); ++i) {
            const fs::path next = dir / "next";
            std::error_code ec;
            fs::remove(next, ec);
            fs::create_symlink(i % 2 ? dir / "fifo" : dir / "small", next, ec);
            fs::rename(next, dir / "entry", ec);
        }
    });
    int read = 0, refused = 0;
    for (int i = 0; i < 2000; ++i) {
        const LeftFile got = read_left_file(dir / "entry", LeftFileRead{.follow_link = true});
        if (got.bytes) {
            EXPECT_EQ(*got.bytes, "x");
            ++read;
        } else {
            ++refused;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(read + refused, 2000);  // every call came back
}
