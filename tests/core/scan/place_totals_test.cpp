/*
 * Tests how a scan tree's bytes are split into per-place totals. Each node gets its place from an
 * exact match in the known-places list, from a dev folder name such as ".git", or from its parent.
 * `sample` builds one fixed tree that several tests share. `sizes_by_place` and `sizes_by_kind`
 * add into a map the caller passes in, and they start from any node with an inherited type and
 * that node's path. The last test checks the per-child rule `child_place_type` directly against a
 * table of cases.
 */
#include <gtest/gtest.h>

#include "core/scan/scan_tree.h"
#include "tests/core/scan/scan_fixture.h"

namespace brisklet::scan {
namespace {

using testing::file;
using testing::folder;
using testing::with_own;
using testing::with_small;

using Totals = std::map<PlaceType, std::uint64_t>;

// The sample tree has 7693 bytes in all. The root holds notes 1. "Documents" holds song 40, letter
// 2, ".git" (300 plus "objects" 200), ".GIT" (g 100 plus a 50-byte bucket of 2 files) and "empty"
// (z 0). The chain a/b/c holds deep.mkv 7000.
ScanTree sample() {
    ScanTree tree("/home/u");
    auto id = tree.add_folder(folder(
        "u", {file("notes.txt", 1)},
        {folder("Documents", {file("song.mp3", 40), file("letter", 2)},
                {folder(".git", {file("pack", 300)}, {folder("objects", {file("o", 200)})}),
                 with_small(folder(".GIT", {file("g", 100)}), 50, 2), folder("empty", {file("z", 0)})}),
         folder("a", {}, {folder("b", {}, {folder("c", {file("deep.mkv", 7000)})})})}));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(id.ok());
    return tree;
}

TEST(PlaceTotals, FilesAndBucketsAddToTheirPlaces) {
    const ScanTree tree = sample();
    const KnownPlaces places = {{"/home/u/Documents", PlaceType::documents},
                                {"/home/u/Documents/song.mp3", PlaceType::media},
                                {"/home/u/a/b/c/deep.mkv", PlaceType::media}};
    Totals totals;
    // Worked totals: other gets notes 1 only. Documents gets letter 2, plus ".GIT"'s 100 and its
    // bucket 50, since ".GIT" does not match ".git" and so inherits documents. Dev gets 300+200
    // from ".git". Media gets song 40 and deep.mkv 7000, each an exact path match.
    tree.sizes_by_place(0, PlaceType::other, "/home/u", places, totals);
    const Totals want = {{PlaceType::other, 1},
                         {PlaceType::documents, 2 + 100 + 50},
                         {PlaceType::dev, 500},
                         {PlaceType::media, 7040}};
    EXPECT_EQ(totals, want);

    Totals same;
    // With the same arguments on this tree, `sizes_by_kind` yields the same map as
    // `sizes_by_place`.
    tree.sizes_by_kind(0, PlaceType::other, "/home/u", places, same);
    EXPECT_EQ(same, want);
}

TEST(PlaceTotals, StartsFromTheShownNodeAndAddsToGivenTotals) {
    const ScanTree tree = sample();
    const std::uint32_t docs = *tree.find_by_path("Documents");
    Totals totals = {{PlaceType::apps, 5}};
    // Starting at Documents with downloads inherited and no known places: song 40, letter 2 and
    // ".GIT" 150 become downloads (192), and ".git" stays dev. The apps entry already in the map
    // is kept, so results add to what is there.
    tree.sizes_by_place(docs, PlaceType::downloads, "/home/u/Documents", {}, totals);
    const Totals want = {{PlaceType::apps, 5}, {PlaceType::downloads, 40 + 2 + 150}, {PlaceType::dev, 500}};
    EXPECT_EQ(totals, want);

    Totals untouched;
    // An id past the end of the tree adds nothing and leaves the map empty.
    tree.sizes_by_place(9999, PlaceType::other, "/x", {}, untouched);
    EXPECT_TRUE(untouched.empty());
}

// A folder's own blocks belong to its place, as its files do.
TEST(PlaceTotals, FoldersOwnBlocksAddToTheirPlaces) {
    ScanTree tree("/home/u");
    ASSERT_TRUE(tree.add_folder(with_own(folder("u", {file("a", 5)},
                                                {with_own(folder("Documents", {file("d", 7)},
                                                                 {with_own(folder(".git", {file("p", 9)}), 8192)}),
                                                          4096),
                                                 with_own(folder("empty"), 4096)}),
                                         4096))
                    .ok());
    Totals totals;
    // Worked totals: other = root's own 4096 + a 5 + empty's own 4096; documents = own 4096 + d 7;
    // dev = ".git"'s own 8192 + p 9.
    tree.sizes_by_place(0, PlaceType::other, "/home/u", {{"/home/u/Documents", PlaceType::documents}}, totals);
    EXPECT_EQ(totals, (Totals{{PlaceType::other, 4096 + 5 + 4096},
                              {PlaceType::documents, 4096 + 7},
                              {PlaceType::dev, 8192 + 9}}));
    std::uint64_t sum = 0;
    // The per-place sums together equal the root's size (20501), so every byte lands in exactly
    // one place.
    for (const auto& [place, size] : totals) sum += size;
    EXPECT_EQ(sum, tree.node(0).size);
}

TEST(PlaceTotals, KnownPlacesMatchBelowAnEmptyPath) {
    // Below an empty path the children's paths are their bare names.
    ScanTree tree("");
    ASSERT_TRUE(tree.add_folder(folder("top", {}, {folder("docs", {file("a", 5)}), folder("rest", {file("b", 7)})})).ok());
    Totals totals;
    // With an empty root path, the known place is matched by the bare name "docs".
    tree.sizes_by_place(0, PlaceType::other, "", {{"docs", PlaceType::documents}}, totals);
    EXPECT_EQ(totals, (Totals{{PlaceType::documents, 5}, {PlaceType::other, 7}}));
}

TEST(PlaceType, ChildRule) {
    // The same path is listed twice; the case table expects caches, the first of the two entries.
    const KnownPlaces places = {{"/p/known", PlaceType::caches}, {"/p/known", PlaceType::apps}};
    struct Case {
        std::uint8_t kind;
        std::string_view name, path;
        PlaceType inherited, want;
    };
    // A bucket keeps its inherited type even on a known path. Files and folders take a known
    // path's type. A dev name like "venv" turns documents or downloads into dev but leaves media
    // alone. A file named ".git" and a differently cased "Node_modules" are not treated as dev.
    const Case cases[] = {
        {kKindBucket, "", "/p/known", PlaceType::media, PlaceType::media},
        {kKindFile, "known", "/p/known", PlaceType::media, PlaceType::caches},
        {kKindFolder, "known", "/p/known", PlaceType::media, PlaceType::caches},
        {kKindFolder, "venv", "/p/venv", PlaceType::documents, PlaceType::dev},
        {kKindFolder, "venv", "/p/venv", PlaceType::media, PlaceType::media},
        {kKindFile, ".git", "/p/.git", PlaceType::other, PlaceType::other},
        {kKindFolder, "Node_modules", "/p/Node_modules", PlaceType::other, PlaceType::other},
        {kKindFolder, ".nuxt", "/p/.nuxt", PlaceType::downloads, PlaceType::dev},
    };
    for (const Case& c : cases)
        EXPECT_EQ(child_place_type(c.kind, c.name, c.path, c.inherited, places), c.want) << c.path << " " << int(c.kind);
    // Pins the number of dev folder names, so adding or removing one forces this test to be
    // revisited.
    EXPECT_EQ(kDevFolderNames.size(), 10u);
}

}  // namespace
}  // namespace brisklet::scan
