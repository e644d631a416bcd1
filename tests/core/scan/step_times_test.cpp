/*
 * Checks StepTimes: record turns a start instant into whole milliseconds and returns the instant
 * it measured against, append adds ready-made name and value pairs, and snapshot lists every entry
 * in the order added, also when four threads record at once.
 */
#include "core/scan/step_times.h"

#include <gtest/gtest.h>

#include <thread>

namespace brisklet::scan {
namespace {

using namespace std::chrono_literals;

TEST(StepTimes, RecordsWholeMillisecondsAndAnswersTheInstantItTook) {
    StepTimes times;
    const auto before = StepTimes::Clock::now();
    const auto now = times.record("walk", before - 1500ms);
    EXPECT_GE(now, before);
    const auto next = times.record("future", now + 1h);  // a start after now is stored as 0
    EXPECT_GE(next, now);
    times.append({{"count_files", 7}, {"count_dirs", 2}});

    const auto steps = times.snapshot();
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].first, "walk");
    // The start lies 1500 ms before `before` and the end is read no earlier, so the step took at
    // least 1500 ms.
    EXPECT_GE(steps[0].second, 1500u);
    EXPECT_LT(steps[0].second, 60'000u);
    EXPECT_EQ(steps[1], (StepTime{"future", 0}));
    EXPECT_EQ(steps[2], (StepTime{"count_files", 7}));
    EXPECT_EQ(steps[3], (StepTime{"count_dirs", 2}));
}

TEST(StepTimes, ThreadsOfOneScanRecordIntoOneList) {
    StepTimes times;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) times.record("step", StepTimes::Clock::now());
        });
    for (auto& thread : threads) thread.join();
    // 4 threads times 250 records give 1000 entries, none lost.
    EXPECT_EQ(times.snapshot().size(), 1000u);
}

}  // namespace
}  // namespace brisklet::scan
