// Process records read from stat lines, and which processes count as busy or large.
#include "platform/process_usage.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace brisklet::platform;

TEST(ProcessUsage, ReadsStatLines) {
    // A name with a space and a ")" in it; utime 150, stime 50, 12 threads, rss 2560 pages.
    const std::string line =
        "4242 (Web Proc) x) S 4000 4242 4242 0 -1 4194560 100 0 0 0 150 50 0 0 20 0 12 0 777 1000000 2560 "
        "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
    const auto sample = parse_process_stat(line, 4096);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->pid, 4242);
    EXPECT_EQ(sample->name, "Web Proc) x");
    EXPECT_EQ(sample->parent, 4000);
    EXPECT_EQ(sample->cpu_ticks, 200u);
    EXPECT_EQ(sample->resident_bytes, 2560u * 4096);
    EXPECT_EQ(sample->threads, 12u);
    for (const char* bad : {"", "12 (x S 1", "x (y) S 1 2 3", "12 (x) S 1 2 3 4 5"})
        EXPECT_FALSE(parse_process_stat(bad, 4096)) << bad;
}

TEST(ProcessUsage, BusyOrLarge) {
    const std::uint64_t mib = 1 << 20;
    const std::vector<ProcessSample> before = {{1, "a", 0, 1000, mib}, {2, "b", 0, 1000, mib}, {3, "c", 0, 1000, mib}};
    const std::vector<ProcessSample> after = {
        {1, "a", 0, 1060, mib},        // 0.6 of a core over a second: busy
        {2, "b", 0, 1040, mib},        // 0.4: not
        {3, "c", 0, 1000, 2048 * mib},  // idle but over the limit
        {4, "d", 0, 9999, mib},        // new since the first look: its time is not counted
    };
    EXPECT_EQ(busy_or_large(before, after, std::chrono::milliseconds(1000), 100, 0.5, 1024 * mib),
              (std::vector<int>{1, 3}));
    // Over two seconds the same ticks are 0.3 of a core.
    EXPECT_EQ(busy_or_large(before, after, std::chrono::milliseconds(2000), 100, 0.5, 1024 * mib), (std::vector<int>{3}));

    // On a machine whose processors are all busy: 0.2 of a core used and 0.4 waited for is busy;
    // waits lost with ended threads count as none.
    const std::vector<ProcessSample> loaded_before = {{1, "a", 0, 1000, mib, 5'000'000'000}, {2, "b", 0, 1000, mib, 9'000'000'000}};
    const std::vector<ProcessSample> loaded_after = {{1, "a", 0, 1020, mib, 5'400'000'000}, {2, "b", 0, 1020, mib, 1'000'000'000}};
    EXPECT_EQ(busy_or_large(loaded_before, loaded_after, std::chrono::milliseconds(1000), 100, 0.5, 1024 * mib),
              (std::vector<int>{1}));
}

TEST(ProcessUsage, FindsItsOwnBusyChild) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) {
        }
    }
    // The child has this program's short name.
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    std::vector<ProcessSample> seen;
    // Sampled until the child shows (up to a minute on a loaded machine).
    for (int i = 0; i < 6000 && seen.empty(); ++i) {
        for (const auto& sample : sample_descendants(name))
            if (sample.pid == child) seen.push_back(sample);
        if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].parent, getpid());
    EXPECT_GT(seen[0].resident_bytes, 0u);
}

TEST(ProcessUsage, RecordsKeptOpenReadFreshAndAnEndedProcessStaysGone) {
    ProcessRecords records;
    const auto before = records.sample(getpid());
    ASSERT_TRUE(before);
    EXPECT_EQ(before->pid, getpid());
    // The same descriptor read again shows what changed since.
    std::vector<char> grown(std::size_t{64} << 20);
    for (std::size_t i = 0; i < grown.size(); i += 4096) grown[i] = 1;
    const auto after = records.sample(getpid());
    ASSERT_TRUE(after);
    EXPECT_GE(after->resident_bytes, before->resident_bytes + (std::uint64_t{48} << 20));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    // Asleep in pause(): it uses no more processor time until it is ended.
    const auto asleep = [child] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        std::getline(stat, line);
        return line.find(") S ") != std::string::npos;
    };
    for (int i = 0; i < 3000 && !asleep(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(asleep());
    const auto alive = records.sample(child);
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->pid, child);
    EXPECT_FALSE(records.did_not_run(child)) << "a first sample has nothing to compare with";
    ASSERT_TRUE(records.sample(child));
    EXPECT_TRUE(records.did_not_run(child)) << "asleep between two samples";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(records.sample(child)) << "an ended process";
    EXPECT_FALSE(records.did_not_run(child)) << "an ended process";
    EXPECT_FALSE(records.sample(child)) << "and still, whatever later takes its number";
    records.keep_only({getpid()});
    EXPECT_TRUE(records.sample(getpid()));
    EXPECT_FALSE(records.sample(-1));
}
