/*
 * Tests the scan progress records and the events that carry them. `write_scan_progress` turns the
 * live counters into a three-key JSON object. `emit_progress` and `emit_duplicates_progress` send
 * such records through the context's sink, tagged with the module id and an event name.
 * `capturing_context` records every emitted event so the tests can inspect it.
 */
#include "core/scan/scan_progress.h"

#include <gtest/gtest.h>

#include "core/module.h"

namespace brisklet::scan {
namespace {

struct Emitted {
    std::string module;
    std::string name;
    Json payload;
};

// The sink captures `out` by reference, so the vector must outlive every use of the returned
// context.
ModuleContext capturing_context(std::vector<Emitted>& out) {
    ModuleContext context;
    context.module_id = "disk.usage";
    context.sink = std::make_shared<const std::function<void(std::string, std::string, Json)>>(
        [&out](std::string module, std::string name, Json payload) {
            out.push_back({std::move(module), std::move(name), std::move(payload)});
        });
    return context;
}

TEST(ScanProgress, StartsAtZeroAndWritesTheLiveCounters) {
    ScanProgress progress;
    EXPECT_EQ(write_scan_progress(progress), Json::parse(R"({"dirs":0,"files":0,"bytes":0})"));
    EXPECT_TRUE(progress.steps.snapshot().empty());
    progress.dirs += 3;
    progress.files += 12;
    // 2^40 bytes, written out as 1099511627776, shows the counter reaches JSON at full 64-bit
    // width.
    progress.bytes += 1ull << 40;
    EXPECT_EQ(write_scan_progress(progress), Json::parse(R"({"dirs":3,"files":12,"bytes":1099511627776})"));
}

TEST(ScanProgress, EventsCarryTheirRecords) {
    std::vector<Emitted> events;
    const ModuleContext context = capturing_context(events);
    ScanProgress progress;
    progress.files = 5;
    emit_progress(context, progress);
    // The positional fields map, in order, to stage, files_done, files_total, bytes_done and
    // bytes_total, as the expected payload shows.
    emit_duplicates_progress(context, DuplicatesProgress{"hashing", 1, 2, 30, 40});

    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].module, "disk.usage");
    EXPECT_EQ(events[0].name, "progress");
    EXPECT_EQ(events[0].payload, Json::parse(R"({"dirs":0,"files":5,"bytes":0})"));
    EXPECT_EQ(events[1].name, "duplicates_progress");
    EXPECT_EQ(events[1].payload, Json::parse(R"({"stage":"hashing","files_done":1,"files_total":2,"bytes_done":30,"bytes_total":40})"));
    // Exactly five keys, so no extra field leaks into the payload.
    EXPECT_EQ(events[1].payload.size(), 5u);
}

}  // namespace
}  // namespace brisklet::scan
