/*
 * Checks the disk-usage view helpers: the kind a file gets from its entry type and name, whether a
 * node id still hangs from the root, the JSON rows and records built for a node, and the smallest
 * size a ring shows on its own. sample() scans a small tree rooted at "/r": one file at the top,
 * folder a with a file whose name is not UTF-8 and a subfolder b, and folder c with only
 * small-file totals. Each test builds its tree with add_folder first, then looks nodes up by path
 * or id.
 */
#include "modules/disk_usage/views.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/core/scan/scan_fixture.h"

using namespace brisklet;
using namespace brisklet::testing;
using namespace brisklet::modules::disk_usage;

namespace {

TEST(TreeViews, FileKinds) {
    struct Case {
        std::uint8_t type;
        std::string_view name;
        std::string_view kind;
    };
    const Case cases[] = {
        {scan::kKindFile, "Movie.MKV", "video"},   {scan::kKindFile, "archive.tar.gz", "archive"},
        {scan::kKindFile, "README", "other"},      {scan::kKindFile, "photo.", "other"},
        {scan::kKindFile, "a.PsD", "image"},       {scan::kKindFile, "x.logicx", "audio"},
        {scan::kKindFile, "disk.img", "installer"}, {scan::kKindFile, "notes.md", "document"},
        {scan::kKindFile, "lib.so", "program"},    {scan::kKindFile, "m.gguf", "data"},
        {scan::kKindFile, "m.ts", "video"},        {scan::kKindFile, ".bashrc", "other"},
        {scan::kKindBucket, "", "small"},          {scan::kKindBucket, "x.mp4", "small"},
    };
    // Extensions match whatever their case (Movie.MKV, a.PsD). A name with no extension, a
    // trailing dot or only a leading dot is "other". A bucket entry is "small" even when its name
    // has an extension. The streamed name points at the failing case.
    for (const auto& c : cases) EXPECT_EQ(file_kind_name(file_kind(c.type, c.name)), c.kind) << c.name;
}

scan::ScanTree sample() {
    scan::ScanTree tree("/r");
    // The 0xFF byte makes "f\xFF" invalid UTF-8, which the row tests rely on.
    auto raw = folder("/r", {file("big", 1000)},
                      {folder("a", {file("f\xFF", 500)}, {folder("b", {file("g", 300)})}), with_small(folder("c"), 7, 3)});
    EXPECT_TRUE(tree.add_folder(std::move(raw)).ok());
    return tree;
}

TEST(TreeViews, AttachedNodes) {
    scan::ScanTree tree = sample();
    const auto a = tree.find_by_path("a").value();
    const auto b = tree.find_by_path("a/b").value();
    const auto g = tree.node(b).children[0];
    // Every id below node_count is attached in a fresh tree; ids at or past the count, up to the
    // largest uint32, are not.
    for (std::uint32_t id = 0; id < tree.node_count(); ++id) EXPECT_TRUE(node_is_attached(tree, id)) << id;
    EXPECT_FALSE(node_is_attached(tree, tree.node_count()));
    EXPECT_FALSE(node_is_attached(tree, std::numeric_limits<std::uint32_t>::max()));
    // Detaching a unhooks its whole subtree, b and g included, while the root 0 stays attached.
    ASSERT_TRUE(tree.detach(a).first);
    EXPECT_FALSE(node_is_attached(tree, a));
    EXPECT_FALSE(node_is_attached(tree, b));
    EXPECT_FALSE(node_is_attached(tree, g));
    EXPECT_TRUE(node_is_attached(tree, 0));
}

TEST(TreeViews, RowsWriteNamesAsUtf8) {
    const scan::ScanTree tree = sample();
    const auto a = tree.find_by_path("a").value();
    const auto f = tree.node(a).children.front();  // f (500) before b (300)
    // Only "/r/a" is marked protected; every path gets the system label "swap".
    const PathMarks marks{[](const std::filesystem::path& p) { return p == "/r/a"; },
                          [](const std::filesystem::path&) { return std::optional<std::string>("swap"); }};
    const Json row = child_row(tree, f, marks);
    // The invalid byte is written as U+FFFD (EF BF BD), so dumping the row cannot throw.
    EXPECT_EQ(row["name"], "f\xEF\xBF\xBD");
    EXPECT_NO_THROW((void)row.dump());
    const Json record = node_record(tree, f, marks);
    // The record's path is relative to the root "/r".
    EXPECT_EQ(record["path"], "a/f\xEF\xBF\xBD");
    EXPECT_EQ(record["system"], "swap");
    EXPECT_EQ(row["system"], "swap") << "a row tells the system's own files too";
    EXPECT_EQ(record["type"], "other");
    // Protection is matched on the full path, so "/r/a" is protected and the file below it is not.
    EXPECT_TRUE(child_row(tree, a, marks)["protected"]);
    EXPECT_FALSE(child_row(tree, f, marks)["protected"]);
    EXPECT_NO_THROW((void)file_row(tree, f, marks).dump());

    // Offset and limit near the top of the range saturate instead of wrapping.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The root has three children (big, a, c): offset 1 leaves two, and offset max leaves none.
    EXPECT_EQ(children_rows(tree, 0, 1, max, marks).size(), 2u);
    EXPECT_EQ(children_rows(tree, 0, max, max, marks).size(), 0u);
    EXPECT_EQ(children_rows(tree, 0, 0, 2, marks).size(), 2u);
    // A file has no children, so it gets no rows.
    EXPECT_EQ(children_rows(tree, f, 0, 10, marks).size(), 0u);
}

TEST(TreeViews, RingMinimum) {
    EXPECT_EQ(ring_minimum(0), 0u);
    // 1000 * 0.006 = 6.
    EXPECT_EQ(ring_minimum(1000), 6u);
    EXPECT_EQ(ring_minimum(std::numeric_limits<std::uint64_t>::max()),
              static_cast<std::uint64_t>(static_cast<double>(std::numeric_limits<std::uint64_t>::max()) * 0.006));
    scan::ScanTree tree("/r");
    // Every child below 0.6%: one aggregate entry.
    std::vector<scan::RawFile> files;
    for (int i = 0; i < 200; ++i) files.push_back(file("f" + std::to_string(i), 5));
    ASSERT_TRUE(tree.add_folder(folder("/r", files)).ok());
    // 200 files of 5 bytes total 1000, giving a minimum of 6. Each file is below it, so they merge
    // into one "others" entry with no id and the full 1000 bytes.
    const Json ring = ring_json(tree.subtree(0, 3, ring_minimum(tree.node(0).size)));
    ASSERT_EQ(ring["children"].size(), 1u);
    EXPECT_EQ(ring["children"][0], (Json{{"id", nullptr}, {"name", ""}, {"kind", "others"}, {"size", 1000}, {"children", Json::array()}}));
}

}  // namespace
