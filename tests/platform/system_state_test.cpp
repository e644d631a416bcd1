/*
 * Tests the system-state readers: CPU ticks from the aggregate line of /proc/stat, reads that fill
 * a buffer from a descriptor, desktop state without a display, and the OS label. The parsers get
 * fixed text so their arithmetic can be checked exactly, and the live readers are called once on
 * this system where only loose bounds hold.
 */
#include "platform/system_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

using namespace brisklet::platform;

TEST(CpuTimes, BusyIsTotalLessIdleAndNeverBelowZero) {
    struct Case {
        std::uint64_t idle, total, busy;
    };
    // {150, 100, 0}: idle above total would make busy negative, so busy is expected to be 0 rather
    // than an unsigned wrap.
    const Case cases[] = {{30, 100, 70}, {100, 100, 0}, {150, 100, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        const CpuTimes t = cpu_times_from(c.idle, c.total);
        EXPECT_EQ(t.busy, c.busy) << c.idle << "/" << c.total;
        EXPECT_EQ(t.total, c.total);
    }
}

TEST(CpuTimes, ReadsTheAggregateLineOfProcStat) {
    // user nice system idle iowait irq softirq steal guest guest_nice
    const auto ticks = parse_proc_stat_cpu("cpu  10 2 3 40 5 1 1 1 7 7\ncpu0 1 1 1 1\n");
    ASSERT_TRUE(ticks.has_value());
    EXPECT_EQ(ticks->idle, 45u);
    EXPECT_EQ(ticks->total, 63u) << "guest time is already inside user time";
    // Only the line named plain "cpu" is read: a per-core line, a line too short for its fields,
    // or empty text all give no value.
    EXPECT_FALSE(parse_proc_stat_cpu("cpu0 1 2 3 4").has_value());
    EXPECT_FALSE(parse_proc_stat_cpu("cpu  1 2").has_value());
    EXPECT_FALSE(parse_proc_stat_cpu("").has_value());

    const auto now = cpu_times();
    ASSERT_TRUE(now.has_value());
    EXPECT_GE(now->total, now->busy);
}

TEST(ReadExact, FillsAsFarAsTheFileGoes) {
    char name[] = "/tmp/brisklet-read-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "hello", 5), 5);
    struct Case {
        std::size_t buffer;
        bool ok;
        std::size_t bytes;
    };
    // A zero-length buffer succeeds with 0 bytes; a 16-byte buffer stops at the file's 5 bytes and
    // is still ok.
    const Case cases[] = {{0, true, 0}, {3, true, 3}, {5, true, 5}, {16, true, 5}};
    for (const auto& c : cases) {
        lseek(fd, 0, SEEK_SET);
        std::array<std::byte, 16> buffer{};
        const ReadExact r = read_exact(fd, std::span(buffer.data(), c.buffer));
        EXPECT_EQ(r.ok, c.ok) << c.buffer;
        EXPECT_EQ(r.bytes, c.bytes) << c.buffer;
    }
    close(fd);
    unlink(name);

    std::array<std::byte, 4> buffer{};
    // Reading a directory descriptor fails, and that must come back as not ok rather than as a
    // short read that looks like the end of a file.
    const int dir = open("/tmp", O_RDONLY | O_DIRECTORY);
    const ReadExact r = read_exact(dir, buffer);
    EXPECT_FALSE(r.ok) << "a read error is not the end of the file";
    EXPECT_EQ(r.bytes, 0u);
    close(dir);
}

TEST(DesktopState, IsAbsentWithoutADisplay) {
    if (std::getenv("DISPLAY") != nullptr) GTEST_SKIP() << "a display is present";
    EXPECT_FALSE(notification_state().has_value());
    EXPECT_FALSE(idle_seconds().has_value());
}

TEST(OsLabel, NamesThisSystem) {
    const std::string label = os_label();
    EXPECT_TRUE(label.starts_with("linux-")) << label;
}
