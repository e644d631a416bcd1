/*
 * Tests the disk-usage snapshot store: how an id maps to a file path, the exact JSON written and
 * which texts parse back, listing, saving and pruning in a folder, building a snapshot from a scan
 * tree, and comparing two snapshots against the current tree. The helper snapshot_of derives
 * total_size from the time the snapshot was taken, so each figure shows which snapshot it came
 * from. Tree-based tests build their trees with the fixture helpers folder, file and with_own.
 */
#include "modules/disk_usage/snapshots.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/scan/scan_fixture.h"
#include "tests/modules/disk_usage/disk_fixture.h"

using namespace brisklet;
using namespace brisklet::testing;
using namespace brisklet::modules::disk_usage;
namespace fs = std::filesystem;

namespace {

// Decimal megabytes, so the 100 MB change threshold and the cut between the 19 MB and 21 MB
// folders fall on round numbers.
constexpr std::uint64_t kMB = 1'000'000;

// For example, taken_at 30 gives total_size 1030, which the listing test checks, and a diff of
// snapshots taken at 1 and 2 has totals 1001 and 1002.
Snapshot snapshot_of(std::string target, std::uint64_t taken_at, std::map<std::string, std::uint64_t> dirs = {}) {
    Snapshot s;
    s.target = std::move(target);
    s.taken_at = taken_at;
    s.total_size = 1000 + taken_at;
    s.dirs = std::move(dirs);
    return s;
}

// Plants a file the snapshot code did not write, creating its parent folders first; the text is
// written as given, so it can be invalid JSON.
void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(Snapshots, FileNamesAndIds) {
    const fs::path folder = "/data/snapshots";
    struct Case {
        std::string_view id;
        bool accepted;
    };
    // Every accepted id uses only letters, digits, '_' and '-'; each refused id is empty or holds
    // a '/', a '.', a space or non-ASCII bytes.
    const Case cases[] = {{"home-1700000000", true}, {"folder_a2190541574b-5", true}, {"A-Z_09", true},
                          {"", false},               {"../x", false},              {"a/b", false},
                          {"a.b", false},            {"a b", false},               {"caf\xC3\xA9", false}};
    for (const auto& c : cases) {
        const auto path = snapshot_file_path(folder, c.id);
        EXPECT_EQ(path.has_value(), c.accepted) << c.id;
        if (path) {
            // An accepted id becomes the folder plus the id plus ".json", with nothing else added.
            EXPECT_EQ(*path, folder / (std::string(c.id) + ".json"));
        }
    }
}

TEST(Snapshots, FileTextAndReading) {
    const Snapshot s = snapshot_of("home", 5, {{"b", 30 * kMB}, {"a/c", 25 * kMB}});
    const std::string text = write_snapshot(s);
    // The key order is fixed, dirs keys come out sorted ("a/c" before "b"), and the version
    // written by default is 2.
    EXPECT_EQ(text, R"({"version":2,"target":"home","taken_at":5,"total_size":1005,"dirs":{"a/c":25000000,"b":30000000}})");
    EXPECT_EQ(parse_snapshot(text), s);
    // The positional array form [version, target, taken_at, total_size, dirs] parses to the same
    // snapshot, with surrounding whitespace allowed.
    EXPECT_EQ(parse_snapshot(R"( [2, "home", 5, 1005, {"a/c": 25000000, "b": 30000000}] )"), s);
    // Unknown keys and any key order are accepted, and a version above 2 still parses.
    EXPECT_EQ(parse_snapshot(R"({"dirs":{},"x":[1],"total_size":1005,"taken_at":5,"target":"home","version":7})")
                  .value()
                  .version,
              7u);
    // Refused in turn: dirs missing, a duplicate key at the top or in dirs, a negative time, a
    // version past 32 bits, a fractional size, a string size, an array that is too short, text
    // after the object, and empty text.
    const char* refused[] = {
        R"({"version":1,"target":"home","taken_at":5,"total_size":1005})",
        R"({"version":1,"version":1,"target":"home","taken_at":5,"total_size":1005,"dirs":{}})",
        R"({"version":1,"target":"home","taken_at":5,"total_size":1005,"dirs":{"a":1,"a":2}})",
        R"({"version":1,"target":"home","taken_at":-5,"total_size":1005,"dirs":{}})",
        R"({"version":4294967296,"target":"home","taken_at":5,"total_size":1005,"dirs":{}})",
        R"({"version":1,"target":"home","taken_at":5,"total_size":1.5,"dirs":{}})",
        R"({"version":1,"target":"home","taken_at":5,"total_size":1005,"dirs":{"a":"1"}})",
        R"([1,"home",5,1005])",
        R"({"version":1,"target":"home","taken_at":5,"total_size":1005,"dirs":{}} x)",
        "",
    };
    for (const char* text : refused) EXPECT_FALSE(parse_snapshot(text).has_value()) << text;
}

TEST(Snapshots, ListingSavingAndPruning) {
    TempDir dir;
    const fs::path folder = dir / "snapshots";
    EXPECT_TRUE(list_snapshots(folder, "home").empty());
    // The snapshots are saved out of order with a keep of 10, so none is pruned yet.
    for (std::uint64_t t : {10, 30, 20}) ASSERT_TRUE(save_snapshot(folder, snapshot_of("home", t), 10).ok());
    // The returned id is the target and the time joined by '-'.
    ASSERT_EQ(save_snapshot(folder, snapshot_of("cloud_onedrive", 1), 10).value(), "cloud_onedrive-1");
    // Strangers: another target that begins with this id, a non-numeric stem, a file that is not
    // a snapshot, a leftover temporary file.
    put(folder / "cloud_onedrive_-5.json", write_snapshot(snapshot_of("cloud_onedrive_", 5)));
    put(folder / "home-x.json", write_snapshot(snapshot_of("home", 6)));
    put(folder / "home-7.json", "not json");
    put(folder / "home-8.json.tmp", write_snapshot(snapshot_of("home", 8)));
    // The stem "-9" reads as time -9, while the size 1009 comes from the content: the listing
    // takes its time from the name and its size from the file.
    put(folder / "home--9.json", write_snapshot(snapshot_of("home", 9)));

    const auto rows = list_snapshots(folder, "home");
    // Four are listed, newest first: 30, 20, 10 and -9. Skipped are another target that merely
    // shares the prefix, a non-numeric stem, unparsable text and a ".tmp" file.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (SnapshotInfo{"home-30", 30, 1030}));
    EXPECT_EQ(rows[1].id, "home-20");
    EXPECT_EQ(rows[2].id, "home-10");
    EXPECT_EQ(rows[3], (SnapshotInfo{"home--9", -9, 1009}));
    EXPECT_EQ(list_snapshots(folder, "cloud_onedrive").size(), 1u);

    // Keep 2: the oldest of this target go, others stay.
    ASSERT_TRUE(save_snapshot(folder, snapshot_of("home", 40), 2).ok());
    const auto kept = list_snapshots(folder, "home");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].id, "home-40");
    EXPECT_EQ(kept[1].id, "home-30");
    EXPECT_EQ(list_snapshots(folder, "cloud_onedrive").size(), 1u);
    EXPECT_TRUE(fs::exists(folder / "home-8.json.tmp"));
    // Keep 0 keeps one.
    ASSERT_TRUE(save_snapshot(folder, snapshot_of("home", 50), 0).ok());
    EXPECT_EQ(list_snapshots(folder, "home").size(), 1u);

    // Every ".json" goes, of every target; the temporary file stays.
    const std::uint64_t left = std::distance(fs::directory_iterator(folder), fs::directory_iterator()) - 1;
    EXPECT_EQ(delete_snapshot_files(folder), left);
    EXPECT_TRUE(fs::exists(folder / "home-8.json.tmp"));
    // A missing folder deletes nothing and returns 0.
    EXPECT_EQ(delete_snapshot_files(dir / "missing"), 0u);
}

TEST(Snapshots, BuiltFromTheLargeFoldersOfATree) {
    scan::ScanTree tree("/r");
    // Two names that are not UTF-8 become equal: the first (larger) is kept.
    auto raw = folder("/r", {}, {folder("a\xFF", {file("f", 50 * kMB)}), folder("a\xFE", {file("f", 30 * kMB)}),
                                 folder("big", {file("f", 25 * kMB)}, {folder("deep", {file("g", 21 * kMB)})}),
                                 folder("small", {file("f", 19 * kMB)})});
    ASSERT_TRUE(tree.add_folder(std::move(raw)).ok());
    const Snapshot s = build_snapshot(tree, "home", 77);
    EXPECT_EQ(s.taken_at, 77u);
    // 50 + 30 + 25 + 21 + 19 MB = 145 MB, counting every file in the tree.
    EXPECT_EQ(s.total_size, 145 * kMB);
    // Both invalid names become "a" plus U+FFFD and the 50 MB one wins. big is 25 + 21 = 46 MB
    // with its subfolder, deep at 21 MB is kept, and small at 19 MB is left out.
    const std::map<std::string, std::uint64_t> want = {
        {"a\xEF\xBF\xBD", 50 * kMB}, {"big", 46 * kMB}, {"big/deep", 21 * kMB}};
    EXPECT_EQ(s.dirs, want);
    // Because names are made valid UTF-8, the written text parses as JSON.
    EXPECT_NO_THROW(Json::parse(write_snapshot(s)));
}

TEST(Snapshots, Comparison) {
    const std::uint64_t kGB = 1000 * kMB;
    scan::ScanTree tree("/r");
    ASSERT_TRUE(tree.add_folder(folder("/r", {}, {folder("kept", {file("f", 7 * kGB)})})).ok());

    struct Case {
        std::string name;
        std::map<std::string, std::uint64_t> before, after;
        std::vector<ChangedPath> grew, shrank;
    };
    // Each change is {path, before, after}. Growth of 99,999,999 bytes is not listed but 100 MB
    // is. When A/B carries 8 of A's 10 GB, only A/B is listed; when it carries 5 GB, both are
    // listed.
    const Case cases[] = {
        {"new folder", {}, {{"n", 150 * kMB}}, {{"n", 0, 150 * kMB}}, {}},
        {"vanished", {{"v", 150 * kMB}}, {}, {}, {{"v", 150 * kMB, 0}}},
        {"below the threshold", {{"x", kMB}}, {{"x", kMB + 99'999'999}}, {}, {}},
        {"at the threshold", {{"x", kMB}}, {{"x", 101 * kMB}}, {{"x", kMB, 101 * kMB}}, {}},
        {"deeper explains", {{"A", 0}, {"A/B", 0}}, {{"A", 10 * kGB}, {"A/B", 8 * kGB}}, {{"A/B", 0, 8 * kGB}}, {}},
        {"deeper does not", {{"A", 0}, {"A/B", 0}}, {{"A", 10 * kGB}, {"A/B", 5 * kGB}},
         {{"A", 0, 10 * kGB}, {"A/B", 0, 5 * kGB}}, {}},
        // No longer among the snapshot's folders but still in the tree: its tree size counts.
        {"still in the tree", {{"kept", 9 * kGB}}, {}, {}, {{"kept", 9 * kGB, 7 * kGB}}},
    };
    for (const auto& c : cases) {
        Snapshot old = snapshot_of("home", 1, c.before);
        Snapshot now = snapshot_of("home", 2, c.after);
        // The diff's taken_at is the old snapshot's, and its totals are each snapshot's
        // total_size.
        const SnapshotDiff diff = compare_snapshot(old, now, tree);
        EXPECT_EQ(diff.grew, c.grew) << c.name;
        EXPECT_EQ(diff.shrank, c.shrank) << c.name;
        EXPECT_EQ(diff.taken_at, 1u);
        EXPECT_EQ(diff.total_before, 1001u);
        EXPECT_EQ(diff.total_after, 1002u);
    }

    // Only the 20 largest changes, largest first.
    std::map<std::string, std::uint64_t> many;
    // Twenty-five new folders of 200 to 224 MB: d124 is largest and d105 is the twentieth, so d100
    // to d104 are dropped.
    for (int i = 0; i < 25; ++i) many["d" + std::to_string(100 + i)] = (200 + i) * kMB;
    const SnapshotDiff diff = compare_snapshot(snapshot_of("home", 1), snapshot_of("home", 2, many), tree);
    ASSERT_EQ(diff.grew.size(), 20u);
    EXPECT_EQ(diff.grew.front().path, "d124");
    EXPECT_EQ(diff.grew.back().path, "d105");
    const Json out = snapshot_compare_json(diff);
    EXPECT_EQ(out["grew"][0], (Json{{"path", "d124"}, {"before", 0}, {"after", 224 * kMB}}));
}

// A snapshot written before folders counted their own blocks (version 1) is compared with the
// files of the tree alone: a folder of many subfolders whose files did not change shows no
// growth, though its size with the folders' blocks is 410 MB above the old figure.
TEST(Snapshots, EarlierVersionIsComparedWithoutTheFoldersOwnBlocks) {
    std::vector<scan::RawFolder> many;
    // Each of the 100,000 subfolders holds only its own 4096-byte block.
    for (int i = 0; i < 100'000; ++i) many.push_back(with_own(folder("s" + std::to_string(i)), 4096));
    scan::ScanTree tree("/r");
    ASSERT_TRUE(tree.add_folder(with_own(folder("/r", {}, {with_own(folder("a", {file("f", 300 * kMB)}, std::move(many)), 4096),
                                                         with_own(folder("b", {file("g", 50 * kMB)}), 4096)}),
                                         4096))
                    .ok());
    // 100,000 subfolders plus a, b and /r gives 100,003 folders of 4096 bytes each.
    const std::uint64_t blocks = 100'003 * 4096ull;
    const Snapshot now = build_snapshot(tree, "home", 2);
    EXPECT_EQ(now.version, 2u);
    EXPECT_EQ(now.total_size, 350 * kMB + blocks);
    // a counts its 300 MB file and the blocks of itself and its 100,000 subfolders, 100,001 in
    // all.
    EXPECT_EQ(now.dirs.at("a"), 300 * kMB + 100'001 * 4096ull);

    Snapshot old = snapshot_of("home", 1, {{"a", 300 * kMB}, {"b", 200 * kMB}});
    old.version = 1;
    old.total_size = 500 * kMB;
    // With version 1, a is measured by files alone, 300 MB to 300 MB, so it shows no growth.
    SnapshotDiff diff = compare_snapshot(old, now, tree);
    EXPECT_EQ(diff.grew, std::vector<ChangedPath>{});
    // b shrank by its files, 150 MB, and is measured the same way.
    EXPECT_EQ(diff.shrank, (std::vector<ChangedPath>{{"b", 200 * kMB, 50 * kMB}}));
    EXPECT_EQ(diff.total_before, 500 * kMB);
    // The new total likewise drops the blocks and is files only, not now.total_size.
    EXPECT_EQ(diff.total_after, 350 * kMB);

    // The same figures in a current snapshot are taken as counted with the blocks.
    old.version = 2;
    // Read as version 2, a grows by 100,001 × 4096 = 409,604,096 bytes, above the 100 MB
    // threshold.
    diff = compare_snapshot(old, now, tree);
    ASSERT_EQ(diff.grew.size(), 1u);
    EXPECT_EQ(diff.grew[0], (ChangedPath{"a", 300 * kMB, 300 * kMB + 100'001 * 4096ull}));
    EXPECT_EQ(diff.total_after, 350 * kMB + blocks);
}

}  // namespace
