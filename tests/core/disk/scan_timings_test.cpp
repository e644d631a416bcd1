/*
 * Tests the scan timing log: the exact JSON layout of records, which texts parse, how writing
 * keeps only the newest twenty records, and how a damaged file is handled. parse_timing_records
 * returns an empty optional for any text it rejects.
 */
#include "core/disk/scan_timings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/core/disk/file_text.h"
#include "tests/support/temp_dir.h"

namespace brisklet::disk {
namespace {

namespace fs = std::filesystem;

using testing::file_text;

// Builds a record whose fields are all fixed except `at`, so records written in a loop differ only
// by that value.
TimingRecord record(std::uint64_t at) {
    TimingRecord r;
    r.at = at;
    r.version = "0.3.0";
    r.target = "startup_disk";
    r.dirs = 3;
    r.files = 7;
    r.nodes = 12;
    r.total_ms = 40;
    // Each step is a name paired with its milliseconds.
    r.steps = {{"walk", 30}, {"tree", 5}};
    return r;
}

TEST(ScanTimings, FileLayout) {
    TimingRecord r = record(1700000000);
    r.steps = {{"walk", 30}};
    const std::string want = R"([
  {
    "at": 1700000000,
    "version": "0.3.0",
    "build": "release",
    "os": "windows",
    "target": "startup_disk",
    "dirs": 3,
    "files": 7,
    "nodes": 12,
    "total_ms": 40,
    "steps": [
      {
        "step": "walk",
        "ms": 30
      }
    ]
  }
])";
    EXPECT_EQ(timing_records_text({r}), want);
    // Parsing the text it produced must give back a record equal to the one written.
    EXPECT_EQ(parse_timing_records(want), std::vector<TimingRecord>{r});
}

TEST(ScanTimings, Reading) {
    const std::string fields = R"("at":1,"version":"v","build":"b","os":"o","target":"t","dirs":2,"files":3,"nodes":4,"total_ms":5)";
    struct Case {
        std::string text;
        bool ok;
    };
    // Records may be objects, with keys in any order and unknown keys ignored, or arrays with
    // fields in declared order. A repeated key, a missing steps field, a step without ms, a
    // negative ms value, a short array, a top-level object or non-JSON all reject the whole text.
    const Case cases[] = {
        {"[]", true},
        {"[{" + fields + R"(,"steps":[]}])", true},
        {"[{\"steps\":[{\"ms\":1,\"step\":\"a\"}]," + fields + ",\"extra\":true}]", true},   // any key order
        {R"([[1,"v","b","o","t",2,3,4,5,[["a",1]]]])", true},                             // arrays in field order
        {"[{" + fields + R"(,"steps":[],"at":9}])", false},                                 // a key twice
        {"[{" + fields + "}]", false},                                                     // steps missing
        {"[{" + fields + R"(,"steps":[{"step":"a"}]}])", false},
        {"[{" + fields + R"(,"steps":[["a",-1]]}])", false},
        {R"([[1,"v","b","o","t",2,3,4,[]]])", false},
        {"{}", false},
        {"not json", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_timing_records(c.text).has_value(), c.ok) << c.text;
}

TEST(ScanTimings, NewestFirstKeepsTwenty) {
    testing::TempDir dir;
    const fs::path file = dir / "scan-timings.json";
    // Twenty-one writes with at values 1 to 21 leave twenty records with the newest first, so at=1
    // is dropped: the front is 21 and the back is 2.
    for (std::uint64_t at = 1; at <= 21; ++at) write_timing_record(file, record(at));
    const auto records = parse_timing_records(file_text(file));
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 20u);
    EXPECT_EQ(records->front().at, 21u);
    EXPECT_EQ(records->back().at, 2u);
}

TEST(ScanTimings, DamagedFileIsReplacedByOneRecord) {
    testing::TempDir dir;
    const fs::path file = dir / "scan-timings.json";
    // A file that does not parse is not an error for the writer: it is replaced by a list holding
    // only the new record.
    std::ofstream(file) << "[{\"at\": broken";
    write_timing_record(file, record(5));
    const auto records = parse_timing_records(file_text(file));
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front(), record(5));
}

}  // namespace
}  // namespace brisklet::disk
