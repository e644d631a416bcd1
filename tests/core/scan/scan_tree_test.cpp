/*
 * Tests building a `ScanTree` from nested RawFolder records and every query on it. Intake gives
 * ids in pre-order and listing order, and sorts each folder's children by size, largest first,
 * with ties kept in order. Small files become one bucket, sums saturate, and narrow fields are
 * clamped. Intake is refused whole when there are too many nodes or a name is too long, and deep
 * chains need no deep stack. Later tests cover paths, lookup, file lists, the subtree ring,
 * directory snapshots, and detach, which shrinks ancestors and re-sorts them. The helpers build a
 * tree rooted at id 0 and read children by name.
 */
#include "core/scan/scan_tree.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "tests/core/scan/scan_fixture.h"

namespace brisklet::scan {
namespace {

using testing::chain;
using testing::file;
using testing::folder;
using testing::with_own;
using testing::with_small;

// Checks that the first folder added always gets id 0, which every test treats as the root.
ScanTree build(RawFolder top, std::filesystem::path root = "/scan") {
    ScanTree tree(std::move(root));
    auto id = tree.add_folder(std::move(top));
    EXPECT_TRUE(id.ok());
    EXPECT_EQ(*id, 0u);
    return tree;
}

// Buckets have an empty name, so they are shown as "<bucket>" to keep them apart from real names.
std::vector<std::string> child_names(const ScanTree& tree, std::uint32_t id) {
    std::vector<std::string> out;
    for (std::uint32_t child : tree.node(id).children) {
        const ScanNode node = tree.node(child);
        out.push_back(node.kind == kKindBucket ? "<bucket>" : std::string(node.name));
    }
    return out;
}

// On a miss this records a failure but returns 0, the root, so the test can go on running.
std::uint32_t id_of(const ScanTree& tree, std::string_view path) {
    auto id = tree.find_by_path(path);
    EXPECT_TRUE(id.has_value()) << path;
    return id.value_or(0);
}

// The child of `id` with this name (files included).
std::uint32_t child_named(const ScanTree& tree, std::uint32_t id, std::string_view name) {
    // Matches any kind of child by exact name; on a miss the failure is recorded and the root id
    // is returned.
    for (std::uint32_t child : tree.node(id).children)
        if (tree.node(child).name == name) return child;
    ADD_FAILURE() << "no child " << name;
    return 0;
}

TEST(ScanTreeIntake, EqualSizesKeepFilesThenBucketThenFoldersInListedOrder) {
    ScanTree tree = build(with_small(
        folder("top", {file("a", 5), file("big", 10), file("b", 5)},
               {folder("s", {file("x", 5)}), folder("t", {file("y", 5)})}),
        5, 2));
    // Sorted by size, largest first. On equal sizes (5), the files keep listing order, then comes
    // the bucket, then the folders in listing order.
    EXPECT_EQ(child_names(tree, 0), (std::vector<std::string>{"big", "a", "b", "<bucket>", "s", "t"}));
    const ScanNode root = tree.node(0);
    // 10+5+5 from the files, 5 from the bucket, and 5 each from s and t.
    EXPECT_EQ(root.size, 35u);
    EXPECT_EQ(root.items, 7u);  // 3 files, 2 small, x, y; folders are not counted
    EXPECT_FALSE(root.parent.has_value());
    // Pre-order ids: the folder, its files, its bucket, then each subfolder with its contents.
    EXPECT_EQ(tree.node(1).name, "a");
    EXPECT_EQ(tree.node(4).kind, kKindBucket);
    EXPECT_EQ(tree.node(5).name, "s");
    EXPECT_EQ(tree.node(6).name, "x");
    EXPECT_EQ(tree.node(7).name, "t");
    // 9 nodes: top, 3 files, the bucket, s, x, t and y.
    EXPECT_EQ(tree.node_count(), 9u);
}

TEST(ScanTreeIntake, LongListsUseTheSameStableOrderAsShortOnes) {
    // Counts from tiny to a few hundred, each compared with a stable sort by size, largest first,
    // so equal sizes must keep listing order at every length.
    for (std::size_t count : {2u, 5u, 20u, 21u, 64u, 65u, 300u}) {
        std::vector<RawFile> files;
        // Sizes modulo 13 give values 0..12 with many ties.
        for (std::size_t i = 0; i < count; ++i) files.push_back(file("f" + std::to_string(i), (i * 7919) % 13));
        std::vector<std::pair<std::uint64_t, std::string>> want;
        for (const RawFile& f : files) want.emplace_back(f.size, f.name);
        std::stable_sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.first > b.first; });

        ScanTree tree = build(folder("top", files));
        const auto names = child_names(tree, 0);
        ASSERT_EQ(names.size(), count);
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(names[i], want[i].second) << count << " at " << i;
    }
}

TEST(ScanTreeIntake, SmallFilesBecomeOneBucketOnlyWhenCounted) {
    // "only_small" gets a bucket for its 4 files. "uncounted" has bytes but a count of 0, so it
    // gets no bucket and its 50 bytes vanish: the root is 300, not 350.
    ScanTree tree = build(folder("top", {}, {with_small(folder("only_small"), 300, 4), with_small(folder("uncounted"), 50, 0)}));
    const std::uint32_t only_small = id_of(tree, "only_small");
    EXPECT_EQ(child_names(tree, only_small), (std::vector<std::string>{"<bucket>"}));
    const NodeSummary summary = tree.summary(only_small);
    EXPECT_TRUE(summary.has_children);
    EXPECT_EQ(summary.items, 4u);
    EXPECT_EQ(summary.size, 300u);
    const ScanNode bucket = tree.node(tree.node(only_small).children[0]);
    // The bucket has no name and no modification time.
    EXPECT_EQ(bucket.name, "");
    EXPECT_EQ(bucket.items, 4u);
    EXPECT_EQ(bucket.modified, 0u);

    const NodeSummary uncounted = tree.summary(id_of(tree, "uncounted"));
    EXPECT_FALSE(uncounted.has_children);
    EXPECT_EQ(uncounted.size, 0u);
    EXPECT_EQ(tree.node(0).size, 300u);
}

TEST(ScanTreeIntake, DeniedFoldersAreCountedAndMarked) {
    RawFolder locked = folder("locked");
    locked.denied = true;
    RawFolder also = folder("also");
    also.denied = true;
    // "also" is nested under "open" and still counted, so the total is 2. The denied mark stays on
    // each folder and is not passed to its parent.
    ScanTree tree = build(folder("top", {file("f", 1, 77)}, {locked, folder("open", {}, {also})}));
    EXPECT_EQ(tree.denied_dirs(), 2u);
    EXPECT_TRUE(tree.summary(id_of(tree, "locked")).denied);
    EXPECT_FALSE(tree.summary(id_of(tree, "open")).denied);
    // A file's modification time comes through intake unchanged.
    EXPECT_EQ(tree.summary(child_named(tree, 0, "f")).modified, 77u);
}

TEST(ScanTreeIntake, SumsSaturateInsteadOfWrapping) {
    // (2^64-2) + 5 clamps at UINT64_MAX rather than wrapping to 3.
    ScanTree tree = build(folder("top", {file("a", UINT64_MAX - 1), file("b", 5)}));
    EXPECT_EQ(tree.node(0).size, UINT64_MAX);
    EXPECT_EQ(child_names(tree, 0), (std::vector<std::string>{"a", "b"}));
}

// Narrow fields keep the wide values they can meet: item counts beyond 32 bits, a bucket's count
// held at the 32-bit top, times after 2106 held at the top, names of any length up to the limit.
TEST(ScanTreeIntake, WideCountsAndTimes) {
    // 4e9 still fits in 32 bits, but two of them do not.
    constexpr std::uint64_t kFour = 4'000'000'000;
    ScanTree tree = build(folder("top", {file("late", 1, std::uint64_t{1} << 40)},
                                 {with_small(folder("a"), 10, kFour), with_small(folder("b"), 10, kFour),
                                  with_small(folder("c"), 10, std::uint64_t{1} << 40)}));
    // Root items = 4e9 + 4e9 + c's bucket clamped to 0xFFFFFFFF + the file "late", kept beyond 32
    // bits.
    EXPECT_EQ(tree.node(0).items, 2 * kFour + 0xFFFF'FFFFull + 1);
    // Node 1 is "late", the first file in intake order; its time of 2^40 is held at 0xFFFFFFFF.
    EXPECT_EQ(tree.node(1).modified, 0xFFFF'FFFFull);
    const auto a = tree.find_by_path("a").value();
    const auto c = tree.find_by_path("c").value();
    EXPECT_EQ(tree.node(c).items, 0xFFFF'FFFFull);
    ASSERT_TRUE(tree.detach(a).first);
    ASSERT_TRUE(tree.detach(c).first);
    // Detaching a and c subtracts 4e9 and 0xFFFFFFFF, leaving b's 4e9 plus "late".
    EXPECT_EQ(tree.node(0).items, kFour + 1);
    EXPECT_EQ(tree.summary(0).items, kFour + 1);
}

TEST(ScanTreeIntake, RefusesMoreNodesThanIdsCanAddress) {
    // 1 folder + 3 files + 1 bucket = 5 nodes.
    RawFolder top = with_small(folder("top", {file("a", 1), file("b", 1), file("c", 1)}), 9, 3);
    // The second constructor argument caps the node count; 5 fits this folder exactly.
    ScanTree fits("/r", 5);
    EXPECT_TRUE(fits.add_folder(top).ok());

    ScanTree too_small("/r", 4);
    auto refused = too_small.add_folder(top);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().key(), "error.disk.scan_too_large");
    // A refused intake adds no nodes at all, rather than a partial tree.
    EXPECT_EQ(too_small.node_count(), 0u);
}

TEST(ScanTreeIntake, RefusesNamesLongerThanTheLimit) {
    ScanTree tree("/r");
    // One byte over `kMaxNameBytes` is refused and leaves the tree empty; exactly `kMaxNameBytes`
    // is accepted.
    auto refused = tree.add_folder(folder("top", {file(std::string(ScanTree::kMaxNameBytes + 1, 'n'), 1)}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(tree.node_count(), 0u);
    ScanTree fits("/r");
    EXPECT_TRUE(fits.add_folder(folder("top", {file(std::string(ScanTree::kMaxNameBytes, 'n'), 1)})).ok());
}

TEST(ScanTreeIntake, AHundredThousandLevelChainNeedsNoDeepStack) {
    constexpr std::size_t kLevels = 100'000;
    RawFolder raw = chain(kLevels, 3);
    ScanTree tree("/scan");
    // Intake and the release of the raw folders run on a small stack.
    ASSERT_TRUE(testing::run_on_small_stack([&] { ASSERT_TRUE(tree.add_folder(std::move(raw)).ok()); }));
    // The top folder plus, at each level, one folder and its one file.
    ASSERT_EQ(tree.node_count(), 1 + 2 * kLevels);
    // 3 bytes per level, and one item per level, since folders are not items.
    EXPECT_EQ(tree.node(0).size, 3 * kLevels);
    EXPECT_EQ(tree.node(0).items, kLevels);

    const std::uint32_t deepest = tree.node_count() - 2;  // the last folder, then its file
    ASSERT_EQ(tree.node(deepest).name, "d" + std::to_string(kLevels - 1));
    testing::run_on_small_stack([&] {
        // The top plus all 100000 chain folders; the chain includes the node itself.
        EXPECT_EQ(tree.ancestors(deepest).size(), kLevels + 1);
        // Worked length: the digits of 0..99999 sum to 488890, plus 100000 "d" letters and 99999
        // slashes, giving 688889.
        EXPECT_EQ(tree.display_path(deepest)->size(), 688'889u);  // "d0/d1/..." without the root
        EXPECT_TRUE(tree.path_of(deepest).has_value());
        EXPECT_EQ(tree.find_by_path(*tree.display_path(deepest)), deepest);
        EXPECT_EQ(tree.files().size(), kLevels);
        // Even with 100000 files, `largest_files` is cut at its limit.
        EXPECT_EQ(tree.largest_files().size(), ScanTree::kLargestFilesLimit);
        std::vector<std::string> names;
        std::vector<std::pair<std::string, std::uint64_t>> dirs;
        tree.snapshot_dirs(0, UINT32_MAX, names, dirs);
        EXPECT_TRUE(dirs.empty());  // all below the snapshot threshold
        // Detaching the deepest file must walk and shrink all 100000 ancestors on the small stack.
        EXPECT_TRUE(tree.detach(tree.node_count() - 1).first);
    });
    // That file's 3 bytes and 1 item are gone from the root.
    EXPECT_EQ(tree.node(0).size, 3 * kLevels - 3);
    EXPECT_EQ(tree.node(0).items, kLevels - 1);
}

TEST(RawFolderRelease, AHundredThousandLevelChainIsFreedWithoutDeepStack) {
    RawFolder deep = chain(100'000, 1);
    // The moved-to local is destroyed at the end of the lambda on the small stack; the moved-from
    // chain is left empty.
    EXPECT_TRUE(testing::run_on_small_stack([&] { RawFolder gone = std::move(deep); }));
    EXPECT_TRUE(deep.folders.empty());
}

TEST(RawFolderCopy, AHundredThousandLevelChainIsCopiedAndComparedWithoutDeepStack) {
    const RawFolder deep = chain(100'000, 1);
    ASSERT_TRUE(testing::run_on_small_stack([&] {
        RawFolder copy = deep;
        // Copying and `==` over the 100000-level chain both have to work without a deep stack.
        EXPECT_TRUE(copy == deep);
        RawFolder* bottom = &copy;
        while (!bottom->folders.empty()) bottom = &bottom->folders.back();
        ASSERT_EQ(bottom->name, "d99999");
        ASSERT_EQ(bottom->files.size(), 1u);
        bottom->files[0].size = 2;
        // A change at the very bottom of the chain is enough for `==` to report a difference.
        EXPECT_FALSE(copy == deep);
        // Copy-assignment over an existing deep copy restores equality.
        copy = deep;
        EXPECT_TRUE(copy == deep);
    }));
}

TEST(RawFolderCopy, CopiesEveryFieldAtEveryLevel) {
    RawFolder inner = with_small(folder("inner", {file("x", 3, 9)}), 40, 4);
    inner.denied = true;
    inner.modified = 11;
    inner.own_size = 8192;
    const RawFolder top = folder("top", {file("a", 1)}, {folder("first"), inner, folder("last", {}, {inner})});
    const RawFolder copy = top;
    // "inner" appears both at the second level and again under "last", so each field must survive
    // at more than one depth.
    EXPECT_TRUE(copy == top);
    ASSERT_EQ(copy.folders.size(), 3u);
    const RawFolder& copied = copy.folders[1];
    EXPECT_EQ(copied.name, "inner");
    EXPECT_EQ(copied.modified, 11u);
    EXPECT_EQ(copied.small_size, 40u);
    EXPECT_EQ(copied.small_count, 4u);
    EXPECT_TRUE(copied.denied);
    EXPECT_EQ(copied.own_size, 8192u);
    EXPECT_EQ(copied.files, (std::vector<RawFile>{file("x", 3, 9)}));
    EXPECT_EQ(copy.folders[2].folders[0].name, "inner");

    RawFolder other = top;
    other.folders[2].folders[0].denied = false;  // a difference two levels down
    EXPECT_FALSE(other == top);
    other = top;
    // Dropping a whole subfolder also makes the copies unequal.
    other.folders.pop_back();
    EXPECT_FALSE(other == top);
}

// A folder's size is its own blocks and everything below it, as du counts it; without the
// blocks the sizes are what the files take.
TEST(ScanTreeIntake, FoldersCountTheirOwnBlocks) {
    ScanTree tree = build(with_own(folder("top", {file("f", 100)},
                                          {with_own(folder("empty"), 4096),
                                           with_own(with_small(folder("a", {}, {with_own(folder("b", {file("g", 7)}), 4096)}), 30, 2),
                                                    12288)}),
                                   4096));
    const std::uint32_t a = *tree.find_by_path("a");
    const std::uint32_t b = *tree.find_by_path("a/b");
    const std::uint32_t empty = *tree.find_by_path("empty");
    // a = 12288 own + 30 bucket + b's (4096+7) = 16421; the root adds its own 4096, f's 100 and
    // empty's 4096.
    EXPECT_EQ(tree.node(0).size, 4096 + 100 + 4096 + 12288 + 30 + 4096 + 7);
    EXPECT_EQ(tree.node(a).size, 12288 + 30 + 4096 + 7);
    EXPECT_EQ(tree.node(empty).size, 4096u);
    EXPECT_EQ(tree.own_size(0), 4096u);
    EXPECT_EQ(tree.own_size(a), 12288u);
    EXPECT_EQ(tree.own_size(b), 4096u);
    // Root children sort as a (16421), empty (4096), f (100), so the last child is the file.
    EXPECT_EQ(tree.own_size(tree.node(0).children.back()), 0u) << "a file has none";

    const std::vector<std::uint64_t> files = tree.file_sizes();
    // `file_sizes` has one entry per node id and counts file bytes without folders' own blocks:
    // the root's 137 = 100+30+7.
    ASSERT_EQ(files.size(), tree.node_count());
    EXPECT_EQ(files[0], 137u);
    EXPECT_EQ(files[a], 37u);
    EXPECT_EQ(files[empty], 0u);

    // Trashing a folder takes its blocks along; the parent keeps its own.
    ASSERT_TRUE(tree.detach(b).first);
    // a loses b's 4103 but keeps its own 12288 and its bucket's 30.
    EXPECT_EQ(tree.node(a).size, 12288 + 30);
    EXPECT_EQ(tree.own_size(a), 12288u);
    EXPECT_EQ(tree.file_sizes()[a], 30u);
}

TEST(ScanTreePaths, DisplayPathPathOfAndAncestors) {
    ScanTree tree = build(with_small(folder("scanner's own name", {}, {folder("a", {}, {folder("b", {file("f.txt", 4)})})}), 7, 1), "/home/u");
    const std::uint32_t b = id_of(tree, "a/b");
    const std::uint32_t f = child_named(tree, b, "f.txt");
    std::uint32_t bucket = 0;
    for (std::uint32_t child : tree.node(0).children)
        if (tree.node(child).kind == kKindBucket) bucket = child;

    // The root's own name never appears in display paths, which are relative to the root.
    EXPECT_EQ(tree.display_path(0), "");
    EXPECT_EQ(tree.display_path(f), "a/b/f.txt");
    EXPECT_EQ(tree.display_path(99), std::nullopt);
    EXPECT_EQ(tree.path_of(0), std::filesystem::path("/home/u"));
    EXPECT_EQ(tree.path_of(f), std::filesystem::path("/home/u/a/b/f.txt"));
    // A bucket has no filesystem path, and neither does an id past the end.
    EXPECT_EQ(tree.path_of(bucket), std::nullopt);
    EXPECT_EQ(tree.path_of(99), std::nullopt);

    const auto chain_of_f = tree.ancestors(f);
    ASSERT_EQ(chain_of_f.size(), 4u);
    // The chain runs from the root to the node itself: root, a, b, f.txt.
    EXPECT_EQ(chain_of_f.front(), (std::pair<std::string, std::uint32_t>{"scanner's own name", 0}));
    EXPECT_EQ(chain_of_f.back(), (std::pair<std::string, std::uint32_t>{"f.txt", f}));
    EXPECT_TRUE(tree.ancestors(99).empty());

    ScanTree at_slash = build(folder("r", {file("x", 1)}), "/");
    // Under the root "/", paths are joined without a doubled slash.
    EXPECT_EQ(at_slash.path_of(1), std::filesystem::path("/x"));
}

TEST(ScanTreePaths, PathOfRefusesNamesThatAreNotOneComponent) {
    // Dot names, the empty name, names with a slash, absolute names and an embedded NUL are all
    // refused.
    for (const std::string& bad : std::vector<std::string>{"..", ".", "", "a/b", "/etc", std::string("a\0b", 3)}) {
        ScanTree tree = build(folder("top", {}, {folder(bad, {file("victim", 1)})}), "/home/u");
        const std::uint32_t victim = tree.node(tree.node(0).children[0]).children[0];
        EXPECT_EQ(tree.path_of(victim), std::nullopt) << bad;
        // The refusal covers the bad folder itself and everything below it.
        EXPECT_EQ(tree.path_of(tree.node(0).children[0]), std::nullopt) << bad;
    }
}

TEST(ScanTreePaths, FindByPathIsExactAndFindsOnlyFolders) {
    ScanTree tree = build(folder("top", {file("doc", 100)}, {folder("a", {file("b", 50)}, {folder("b"), folder("B")}), folder("doc")}));
    const std::uint32_t a = id_of(tree, "a");
    std::uint32_t ab = 0;
    for (std::uint32_t child : tree.node(a).children)
        if (tree.node(child).name == "b" && tree.node(child).kind == kKindFolder) ab = child;
    ASSERT_NE(ab, 0u);
    struct Case {
        std::string_view path;
        std::optional<std::uint32_t> want;
    };
    // Leading, trailing and repeated slashes are ignored, and every slash-only path gives the
    // root. Matching is case-sensitive, and "a/b" resolves to the folder b, not the file b beside
    // it.
    const Case cases[] = {
        {"", 0},          {"/", 0},           {"///", 0},       {"a", a},
        {"a//b/", ab},    {"/a/b", ab},       {"a/b", ab},      {"A", std::nullopt},
        {"a/c", std::nullopt}, {"a/b/c", std::nullopt}, {"doc", tree.find_by_path("doc")},
    };
    for (const Case& c : cases) EXPECT_EQ(tree.find_by_path(c.path), c.want) << c.path;
    EXPECT_EQ(tree.node(*tree.find_by_path("doc")).kind, kKindFolder);  // the file "doc" is never answered
    // A tree with nothing added has no root to answer with.
    EXPECT_EQ(ScanTree("/x").find_by_path(""), std::nullopt);
}

TEST(ScanTreePaths, NamesThatAreNotUnicodeKeepTheirBytesAndAreFoundByTheirText) {
    ScanTree tree = build(folder("top", {}, {folder("bad\xffname", {file("f\xfe", 4)}), folder("bad\uFFFDname")}), "/home/u");
    const std::uint32_t bad = tree.node(0).children[0];
    ASSERT_EQ(tree.node(bad).name, "bad\xffname");
    const std::uint32_t f = tree.node(bad).children[0];
    // Names that are not valid UTF-8 keep their raw bytes in both kinds of path.
    EXPECT_EQ(tree.path_of(f), std::filesystem::path("/home/u/bad\xffname/f\xfe"));
    EXPECT_EQ(tree.display_path(f), "bad\xffname/f\xfe");
    // Snapshots write names as lossy text: that text finds the folder unless a name is that text.
    EXPECT_EQ(tree.find_by_path("bad\xffname"), bad);
    // The replacement-character text finds the folder that really has that name, ahead of the
    // byte-named one.
    EXPECT_EQ(tree.find_by_path("bad\uFFFDname"), tree.node(0).children[1]);
    ScanTree alone = build(folder("top", {}, {folder("bad\xffname")}), "/home/u");
    // With no such folder, that text falls back to the byte-named folder.
    EXPECT_EQ(alone.find_by_path("bad\uFFFDname"), alone.node(0).children[0]);
}

TEST(ScanTreeFiles, WalkOrderAndLargestFilesStableCut) {
    // files(): a folder's file children in stored order; the folder pushed last is walked next.
    ScanTree tree = build(folder("top", {file("r1", 9), file("r2", 1)},
                                 {folder("p", {file("p1", 9)}), folder("q", {file("q1", 9), file("q2", 20)})}));
    std::vector<std::string> order;
    for (auto [id, size] : tree.files()) order.emplace_back(tree.node(id).name);
    // Sizes: q 29, r1 9, p 9, r2 1. r1 comes before p on the tie because files precede folders.
    EXPECT_EQ(child_names(tree, 0), (std::vector<std::string>{"q", "r1", "p", "r2"}));
    // The root's files in stored order (r1, r2), then p (pushed last), then q's sorted files q2
    // (20) and q1 (9).
    EXPECT_EQ(order, (std::vector<std::string>{"r1", "r2", "p1", "q2", "q1"}));

    std::vector<std::string> largest;
    for (const NodeSummary& s : tree.largest_files()) largest.push_back(s.name);
    // A stable sort, largest first, of the walk order r1 9, r2 1, p1 9, q2 20, q1 9.
    EXPECT_EQ(largest, (std::vector<std::string>{"q2", "r1", "p1", "q1", "r2"}));
}

TEST(ScanTreeFiles, LargestFilesKeepsFiveHundredInStableSortOrder) {
    std::vector<RawFile> files;
    for (int i = 0; i < 501; ++i) files.push_back(file("f" + std::to_string(i), 1000 - (i % 7)));
    // b's 5000-byte bucket is bigger than any file, but it never appears in the result: every
    // entry is a file.
    ScanTree tree = build(folder("top", {}, {folder("a", files), with_small(folder("b", {file("g", 1000)}), 5000, 9)}));

    auto all = tree.files();
    std::stable_sort(all.begin(), all.end(), [](auto& x, auto& y) { return x.second > y.second; });
    const auto largest = tree.largest_files();
    ASSERT_EQ(largest.size(), 500u);
    for (std::size_t i = 0; i < largest.size(); ++i) {
        EXPECT_EQ(largest[i].id, all[i].first) << i;
        EXPECT_EQ(largest[i].kind, kKindFile);
    }
    // An empty tree has no files to list.
    EXPECT_TRUE(ScanTree("/x").largest_files().empty());
}

TEST(ScanTreeSubtree, DepthMinimumAndAggregate) {
    ScanTree tree = build(folder("top", {file("big", 100), file("tiny1", 3), file("tiny2", 4), file("empty", 0)},
                                 {folder("dir", {file("inner", 60), file("inner_small", 2)}), folder("zero")}));
    const SubtreeNode flat = tree.subtree(0, 0, 0);
    // Depth 0 returns the node alone with its full total: 100+3+4+0+62+0 = 169.
    EXPECT_EQ(flat.size, 169u);
    EXPECT_TRUE(flat.children.empty());
    EXPECT_EQ(flat.id, 0u);

    // Depth 2, minimum 5: big 100 and dir 62 stay; tiny1 and tiny2 fold into one "others" node of
    // 7; the empty file and the "zero" folder are dropped.
    const SubtreeNode ring = tree.subtree(0, 2, 5);
    ASSERT_EQ(ring.children.size(), 3u);
    EXPECT_EQ(ring.children[0].name, "big");
    EXPECT_EQ(ring.children[1].name, "dir");
    ASSERT_EQ(ring.children[1].children.size(), 2u);
    EXPECT_EQ(ring.children[1].children[0].name, "inner");
    EXPECT_EQ(ring.children[1].children[1].kind, kKindOthers);
    // Inside dir, inner_small (2) falls below 5 and becomes dir's own "others" node.
    EXPECT_EQ(ring.children[1].children[1].size, 2u);
    const SubtreeNode& others = ring.children[2];
    EXPECT_EQ(others.kind, kKindOthers);
    EXPECT_EQ(others.size, 7u);  // zero-size children are not in the aggregate
    EXPECT_EQ(others.name, "");
    EXPECT_FALSE(others.id.has_value());
    EXPECT_TRUE(others.children.empty());

    const SubtreeNode no_small = tree.subtree(0, 1, 0);
    // With a minimum of 0 nothing is folded, but zero-size children are still dropped.
    EXPECT_EQ(no_small.children.size(), 4u);  // big, dir, tiny2, tiny1: never empty or zero
    for (const SubtreeNode& child : no_small.children) EXPECT_NE(child.size, 0u);
}

TEST(ScanTreeSubtree, AggregateSaturatesInsteadOfWrapping) {
    // Three children of 2^63 bytes: their sum would wrap round to 2^63.
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
    ScanTree tree = build(folder("top", {file("a", kHalf), file("b", kHalf), file("c", kHalf)}));
    // A minimum of UINT64_MAX folds all three children into one aggregate, which clamps instead of
    // wrapping.
    const SubtreeNode ring = tree.subtree(0, 1, UINT64_MAX);
    ASSERT_EQ(ring.children.size(), 1u);
    EXPECT_EQ(ring.children[0].kind, kKindOthers);
    EXPECT_EQ(ring.children[0].size, UINT64_MAX);
}

TEST(ScanTreeSnapshot, FoldersOverTheThresholdDownToTheDepth) {
    constexpr std::uint64_t M = 1'000'000;
    // A chain 10 deep of 25 MB folders, a big file beside it, and a small folder that stops the walk.
    RawFolder deep = chain(10, 25 * M);
    deep.name = "deep";
    ScanTree tree = build(folder("top", {file("huge", 900 * M), file("mid", 19 * M)},
                                 {deep, folder("big", {file("x", 30 * M)}), folder("after_small", {file("y", 18 * M)})}));
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::uint64_t>> dirs;
    // Depth 8 stops the chain at deep/d0/.../d6. The root and files such as "huge" and "mid" are
    // never listed. "after_small" at 18 MB falls below the cut.
    tree.snapshot_dirs(0, 8, names, dirs);
    std::vector<std::pair<std::string, std::uint64_t>> want = {{"deep", 250 * M}};
    std::string path = "deep";
    for (int i = 0; i < 7; ++i) {
        path += "/d" + std::to_string(i);
        want.emplace_back(path, (250 - 25 * i) * M);  // the top of the chain holds no file
    }
    want.emplace_back("big", 30 * M);
    EXPECT_EQ(dirs, want);
    EXPECT_TRUE(names.empty());

    // By another measure (never above the sizes): chosen and reported by it.
    std::vector<std::uint64_t> measured(tree.node_count());
    // `measured` is indexed by node id, so it must have one entry for every node.
    for (std::uint32_t id = 0; id < tree.node_count(); ++id) measured[id] = tree.node(id).size / 10;
    dirs.clear();
    tree.snapshot_dirs(0, 8, names, dirs, measured);
    EXPECT_EQ(dirs, (std::vector<std::pair<std::string, std::uint64_t>>{
                        {"deep", 25 * M}, {"deep/d0", 25 * M}, {"deep/d0/d1", 22'500'000}, {"deep/d0/d1/d2", 20 * M}}));
    EXPECT_TRUE(names.empty());
}

TEST(ScanTreeDetach, TenByteFileUnderAB) {
    ScanTree tree = build(folder("top", {file("r", 95)},
                                 {folder("a", {file("s", 96)}, {folder("b", {file("ten", 10), file("keep", 1)})}),
                                  folder("c", {file("t", 100)})}));
    const std::uint32_t a = id_of(tree, "a");
    const std::uint32_t b = id_of(tree, "a/b");
    const std::uint32_t ten = child_named(tree, b, "ten");
    // Root sizes: a 107, c 100, r 95; the tree totals 302.
    EXPECT_EQ(child_names(tree, 0), (std::vector<std::string>{"a", "c", "r"}));  // a = 107
    EXPECT_EQ(child_names(tree, a), (std::vector<std::string>{"s", "b"}));     // b = 11 below s = 96

    const auto [ok, freed] = tree.detach(ten);
    EXPECT_TRUE(ok);
    EXPECT_EQ(freed, 10u);
    EXPECT_EQ(tree.node(b).size, 1u);
    EXPECT_EQ(tree.node(b).items, 1u);
    EXPECT_EQ(tree.node(a).size, 97u);
    EXPECT_EQ(tree.node(a).items, 2u);
    // 302 - 10 = 292, and the 5 files become 4.
    EXPECT_EQ(tree.node(0).size, 292u);
    EXPECT_EQ(tree.node(0).items, 4u);
    EXPECT_EQ(child_names(tree, b), (std::vector<std::string>{"keep"}));
    // a drops to 97 and moves below c (100) but stays above r (95).
    EXPECT_EQ(child_names(tree, 0), (std::vector<std::string>{"c", "a", "r"}));  // a dropped below c
    EXPECT_FALSE(tree.node(ten).parent.has_value());
    EXPECT_EQ(tree.path_of(ten), std::nullopt);  // no longer under the root

    // A detached node has no parent, so a second detach is refused and changes no sizes.
    EXPECT_EQ(tree.detach(ten), (std::pair<bool, std::uint64_t>{false, 0}));
    EXPECT_EQ(tree.node(0).size, 292u);
}

TEST(ScanTreeDetach, ReSortKeepsEqualSizesInTheirOrder) {
    // "a" shrinks from 9 to 5: it moves past the larger "b" only, not past "c" and "d" of equal size.
    ScanTree tree = build(folder("top", {}, {folder("a", {file("x", 5), file("drop", 4)}), folder("b", {file("y", 6)}),
                                             folder("c", {file("z", 5)}), folder("d", {file("w", 5)})}));
    EXPECT_EQ(child_names(tree, 0), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(tree.detach(child_named(tree, id_of(tree, "a"), "drop")).first);
    EXPECT_EQ(child_names(tree, 0), (std::vector<std::string>{"b", "a", "c", "d"}));
}

TEST(ScanTreeDetach, RefusedCases) {
    ScanTree tree = build(with_small(folder("top", {file("f", 1)}, {folder("sub", {file("g", 2)})}), 3, 1));
    std::uint32_t bucket = 0;
    for (std::uint32_t child : tree.node(0).children)
        if (tree.node(child).kind == kKindBucket) bucket = child;
    const std::pair<bool, std::uint64_t> refused{false, 0};
    // The root, a bucket and an id past the end are all refused, and the root keeps 1 + 2 + the
    // bucket's 3 = 6.
    EXPECT_EQ(tree.detach(0), refused);
    EXPECT_EQ(tree.detach(bucket), refused);
    EXPECT_EQ(tree.detach(1000), refused);
    EXPECT_EQ(tree.node(0).size, 6u);

    const std::uint32_t sub = id_of(tree, "sub");
    EXPECT_EQ(tree.detach(sub), (std::pair<bool, std::uint64_t>{true, 2}));
    // A detached folder can no longer be found by its path.
    EXPECT_EQ(tree.find_by_path("sub"), std::nullopt);
    EXPECT_EQ(tree.detach(sub), refused);
    EXPECT_EQ(tree.node(0).size, 4u);
    // f and the bucket's one file remain as items.
    EXPECT_EQ(tree.node(0).items, 2u);
}

TEST(ScanTreeMemory, NodesStayCompact) {
    ScanTree tree = build(chain(1000, 1));
    // 2001 nodes (top plus a folder and a file per level) must average under 64 bytes each.
    EXPECT_LT(tree.memory_bytes(), 2001u * 64u);
    // Files alone: a 24-byte node, its inode (what an action checks the item by), a child slot and
    // the name.
    std::vector<RawFile> files;
    // Numbering from 100000 makes every name exactly 7 bytes, matching the 7 in the bound below.
    for (int i = 0; i < 10'000; ++i) files.push_back(file("f" + std::to_string(100'000 + i), 1));
    ScanTree flat = build(folder("top", files));
    EXPECT_LE(flat.memory_bytes(), sizeof(ScanTree) + 10'001u * (24 + 8 + 4 + 7) + 64);
}

}  // namespace
}  // namespace brisklet::scan
