/*
 * Checks layout_treemap, which turns a ScanTree into a flat list of TreemapTile rectangles for a
 * given canvas. Each test builds a tree from fixture folders with build, lays it out through
 * lay_out, and compares positions, flags and parent indices. Children share the area in squarified
 * rows along the longer side. Folders with room nest their children inside a margin and sometimes
 * a top band, and chains of single folders pass through with the same rectangle. Children below
 * the minimum area merge into one rest tile, the tile cap and a depth limit stop nesting, and
 * places come from known paths, development folder names and the inherited type.
 */
#include "core/scan/treemap.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/scan/scan_fixture.h"

namespace brisklet::scan {
namespace {

using testing::file;
using testing::folder;
using testing::with_small;

// The four geometry fields of a tile, without its name, kind or links.
struct Box {
    float x, y, w, h;
    bool operator==(const Box&) const = default;
};

Box box(const TreemapTile& t) { return {t.x, t.y, t.w, t.h}; }

// Adds the fixture folder under the root path /r; a failing add marks the test failed but still
// returns the tree.
ScanTree build(RawFolder top) {
    ScanTree tree("/r");
    EXPECT_TRUE(tree.add_folder(std::move(top)).ok());
    return tree;
}

// Lays out the tree from its root over a w x h canvas with no parent tile and returns the tiles in
// the order they were emitted; a tile's parent is an index into this list.
std::vector<TreemapTile> lay_out(const ScanTree& tree, double w, double h, float min_area = 6.0f,
                                 std::uint64_t cap = 30'000, const KnownPlaces& places = {},
                                 PlaceType type = PlaceType::other) {
    TreemapLayout layout{tree, places, cap, min_area, {}};
    layout_treemap(layout, 0, 0, 0, w, h, 0, type, tree.root(), std::nullopt);
    return layout.tiles;
}

// Tile coordinates are floats, so they are compared to within 1e-3; `what` names the tile in a
// failure.
void expect_near(const Box& got, const Box& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-3) << what;
    EXPECT_NEAR(got.y, want.y, 1e-3) << what;
    EXPECT_NEAR(got.w, want.w, 1e-3) << what;
    EXPECT_NEAR(got.h, want.h, 1e-3) << what;
}

TEST(Treemap, NothingForEmptyNodesOrRectangles) {
    // Files of 0 bytes and an empty subfolder add up to 0, so no tile; an empty top folder gives
    // none either.
    EXPECT_TRUE(lay_out(build(folder("top", {file("a", 0), file("b", 0)}, {folder("empty")})), 100, 100).empty());
    EXPECT_TRUE(lay_out(build(folder("top")), 100, 100).empty());
    const ScanTree some = build(folder("top", {file("a", 5)}));
    // A zero or negative side leaves no area to share.
    EXPECT_TRUE(lay_out(some, 0, 100).empty());
    EXPECT_TRUE(lay_out(some, 100, -1).empty());
    TreemapLayout layout{some, {}, 30'000, 6.0f, {}};
    // 99 stands where lay_out passes the root's 0, and the layout returns no tiles for it.
    layout_treemap(layout, 99, 0, 0, 100, 100, 0, PlaceType::other, "/r", std::nullopt);
    EXPECT_TRUE(layout.tiles.empty());
}

TEST(Treemap, SquarifiedRowsFollowTheLongerSide) {
    const ScanTree tree = build(folder("top", {file("a", 50), file("b", 30), file("c", 20)}));
    struct Case {
        double w, h;
        std::vector<Box> want;
    };
    // Sizes 50, 30 and 20 of 100 share the area in proportion: on 100 x 10 each byte is 10 square
    // units, so the widths are 50, 30 and 20.
    const Case cases[] = {
        // wider than high: columns from the left
        {100, 10, {{0, 0, 50, 10}, {50, 0, 30, 10}, {80, 0, 20, 10}}},
        // higher than wide: rows from the top
        {10, 100, {{0, 0, 10, 50}, {0, 50, 10, 30}, {0, 80, 10, 20}}},
        // a square: a then the column of b over c
        {10, 10, {{0, 0, 5, 10}, {5, 0, 5, 6}, {5, 6, 5, 4}}},
    };
    for (const Case& c : cases) {
        // A minimum area of 0.001 keeps all three files as tiles of their own.
        const auto tiles = lay_out(tree, c.w, c.h, 0.001f);
        ASSERT_EQ(tiles.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            expect_near(box(tiles[i]), c.want[i], tiles[i].name.c_str());
            EXPECT_EQ(tiles[i].depth, 0);
            EXPECT_FALSE(tiles[i].parent.has_value());
            EXPECT_EQ(tiles[i].kind, kKindFile);
            EXPECT_FALSE(tiles[i].nested || tiles[i].banded || tiles[i].passthrough);
        }
        EXPECT_EQ(tiles[0].name, "a");
        // a is node 1 of the scan tree, and a file tile counts one item.
        EXPECT_EQ(tiles[0].node, 1u);
        EXPECT_EQ(tiles[0].items, 1u);
    }
}

TEST(Treemap, FolderTilesNestWithBandThinBandOrNotAtAll) {
    struct Case {
        double w, h;
        bool nested, banded;
        Box inner;  // bounding box of the nested tiles
    };
    // Each folder tile keeps the whole canvas. When nested, the inner tiles sit 2 units in from
    // each side, and a band adds 14 more at the top, so at 60 x 50 they span y 16 to 48. 40 x 50
    // and 56 x 43 keep only the margin, and 11 x 100 and 100 x 11 nest nothing.
    const Case cases[] = {
        {60, 50, true, true, {2, 16, 56, 32}},
        {40, 50, true, false, {2, 2, 36, 46}},
        {56, 43, true, false, {2, 2, 52, 39}},
        {11, 100, false, false, {}},
        {100, 11, false, false, {}},
    };
    // f holds 600 and 400 bytes, so when nested it emits three tiles: f, then a and b with parent
    // 0 and depth 1.
    const ScanTree tree = build(folder("top", {}, {folder("f", {file("a", 600), file("b", 400)})}));
    for (const Case& c : cases) {
        const auto tiles = lay_out(tree, c.w, c.h, 1.0f);
        ASSERT_FALSE(tiles.empty());
        const TreemapTile& f = tiles[0];
        expect_near(box(f), {0, 0, float(c.w), float(c.h)}, "folder tile");
        EXPECT_EQ(f.nested, c.nested) << c.w << "x" << c.h;
        EXPECT_EQ(f.banded, c.banded) << c.w << "x" << c.h;
        EXPECT_FALSE(f.passthrough);
        if (!c.nested) {
            EXPECT_EQ(tiles.size(), 1u);
            continue;
        }
        ASSERT_EQ(tiles.size(), 3u);
        float left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
        for (std::size_t i = 1; i < tiles.size(); ++i) {
            EXPECT_EQ(tiles[i].parent, 0u);
            EXPECT_EQ(tiles[i].depth, 1);
            left = std::min(left, tiles[i].x);
            top = std::min(top, tiles[i].y);
            right = std::max(right, tiles[i].x + tiles[i].w);
            bottom = std::max(bottom, tiles[i].y + tiles[i].h);
        }
        expect_near({left, top, right - left, bottom - top}, c.inner, "inner");
    }
}

TEST(Treemap, InnerAreaBelowTheMinimumNestsNothing) {
    const ScanTree tree = build(folder("top", {}, {folder("f", {file("a", 6), file("b", 4)})}));
    // 12 x 12 keeps an inner 8 x 8 = 64: nested at a minimum of 64, not at 65.
    EXPECT_TRUE(lay_out(tree, 12, 12, 64.0f)[0].nested);
    const auto tiles = lay_out(tree, 12, 12, 65.0f);
    EXPECT_FALSE(tiles[0].nested);
    EXPECT_EQ(tiles.size(), 1u);
}

// Builds top with a chain of `levels` single folders d0, d1, ... and puts two files of 100 and 50
// bytes in the deepest one; with 0 levels both files sit in top.
RawFolder single_folder_chain(std::size_t levels) {
    RawFolder top = folder("top");
    RawFolder* at = &top;
    for (std::size_t i = 0; i < levels; ++i) {
        at->folders.push_back(folder("d" + std::to_string(i)));
        // `at` points into its parent's vector, which gets no further push, so the pointer stays
        // valid for the next step.
        at = &at->folders.back();
    }
    at->files.push_back(file("leaf", 100));
    at->files.push_back(file("leaf2", 50));
    return top;
}

TEST(Treemap, ChainsOfSingleFoldersPassThroughWithTheSameRectangle) {
    const ScanTree tree = build(single_folder_chain(3));
    // The tiles are d0, d1, d2, leaf and leaf2; each passthrough folder hands its full 100 x 80
    // rectangle to its only child.
    const auto tiles = lay_out(tree, 100, 80);
    ASSERT_EQ(tiles.size(), 5u);
    // d0, d1 hold one folder each: pass through; d2 holds two files: banded.
    for (std::size_t i = 0; i < 3; ++i) {
        expect_near(box(tiles[i]), {0, 0, 100, 80}, tiles[i].name.c_str());
        EXPECT_EQ(tiles[i].depth, i);
        EXPECT_TRUE(tiles[i].nested);
        EXPECT_EQ(tiles[i].passthrough, i < 2);
        EXPECT_EQ(tiles[i].banded, i == 2);
        if (i > 0) {
            EXPECT_EQ(tiles[i].parent, i - 1);
        }
    }
    EXPECT_EQ(tiles[3].name, "leaf");
    EXPECT_EQ(tiles[3].parent, 2u);
}

TEST(Treemap, AHundredThousandLevelChainStopsAtTheLastDepth) {
    const ScanTree tree = build(single_folder_chain(100'000));
    std::vector<TreemapTile> tiles;
    // Runs on the fixture's small stack with no tile cap, so only the depth limit ends the chain:
    // depths 0 to 65,535 give 65,536 tiles, the last folder is not nested, and the one before it
    // still passes through.
    ASSERT_TRUE(testing::run_on_small_stack([&] { tiles = lay_out(tree, 100, 80, 6.0f, UINT64_MAX); }));
    ASSERT_EQ(tiles.size(), 65'536u);
    EXPECT_EQ(tiles.back().depth, 65'535);
    EXPECT_FALSE(tiles.back().nested);
    EXPECT_TRUE(tiles[65'534].passthrough);
}

TEST(Treemap, SmallChildrenGoToOneRestTileLaidOutLast) {
    // In 100 x 10 one byte is one square unit: 4, 3, 3 and 2 are below the minimum of 6.
    const ScanTree tree = build(folder("top", {file("a", 50), file("b", 38), file("c", 4), file("d", 3), file("e", 3), file("f", 2)},
                                       {folder("g", {file("x", 0)})}));
    // On 100 x 1 the 100 bytes give one square unit each, so c, d, e and f (4, 3, 3 and 2) fall
    // below 6, and g, with 0 bytes, gets nothing.
    const auto tiles = lay_out(tree, 100, 1, 6.0f);
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[0].name, "a");
    EXPECT_EQ(tiles[1].name, "b");
    const TreemapTile& rest = tiles[2];
    EXPECT_EQ(rest.name, "");
    EXPECT_FALSE(rest.node.has_value());
    EXPECT_EQ(rest.kind, kKindOthers);
    // The rest tile sums 4 + 3 + 3 + 2 = 12 bytes over 4 items, has no node and no name, and takes
    // the last 12 units, from x 88.
    EXPECT_EQ(rest.size, 12u);
    EXPECT_EQ(rest.items, 4u);
    EXPECT_EQ(rest.place, PlaceType::other);
    expect_near(box(rest), {88, 0, 12, 1}, "rest");
}

TEST(Treemap, RestSizeSaturatesInsteadOfWrapping) {
    // Two files of 2^63 bytes, both below the minimum: their sum would wrap round to 0 and
    // the rest tile would be lost.
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
    const ScanTree tree = build(folder("top", {file("a", kHalf), file("b", kHalf)}));
    const auto tiles = lay_out(tree, 100, 1, 1000.0f);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].kind, kKindOthers);
    EXPECT_EQ(tiles[0].size, UINT64_MAX);
    EXPECT_EQ(tiles[0].items, 2u);
    // As the only tile, the rest fills the whole canvas.
    expect_near(box(tiles[0]), {0, 0, 100, 1}, "rest");
}

TEST(Treemap, OnceAChildGoesToTheRestLaterOnesDoToo) {
    // b (5) is below the minimum; c (5) would be too, but equal later children never get tiles
    // of their own, even after a rest tile starts.
    const ScanTree tree = build(folder("top", {file("a", 90), file("b", 5), file("c", 5)}));
    const auto tiles = lay_out(tree, 100, 1, 5.5f);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[1].kind, kKindOthers);
    // The rest tile holds b and c: 5 + 5 = 10 bytes.
    EXPECT_EQ(tiles[1].size, 10u);
}

TEST(Treemap, NestedTilesComeBeforeTheNextSiblingAndTheRestTile) {
    const ScanTree tree = build(folder("top", {file("tiny", 1)}, {folder("big", {file("x", 5000), file("y", 3000)}), folder("mid", {file("z", 2000)})}));
    // big (8000) and mid (2000) are folders; tiny, 1 byte of 10,001 spread over 20,000 square
    // units, gets about 2 units and goes to the rest.
    const auto tiles = lay_out(tree, 200, 100, 6.0f);
    std::vector<std::string> names;
    for (const auto& t : tiles) names.push_back(t.kind == kKindOthers ? "<rest>" : t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"big", "x", "y", "mid", "z", "<rest>"}));
    EXPECT_EQ(tiles[3].passthrough, false);  // mid holds one file, not one folder
    // parent is an index into the tile list: z sits in mid, which is tile 3.
    EXPECT_EQ(tiles[4].parent, 3u);
}

TEST(Treemap, TheTileCapStopsNesting) {
    // 200 folders of 200 files each, on a canvas big enough for every tile.
    std::vector<RawFolder> folders;
    for (int f = 0; f < 200; ++f) {
        std::vector<RawFile> files;
        for (int i = 0; i < 200; ++i) files.push_back(file("f" + std::to_string(i), 1000));
        folders.push_back(folder("d" + std::to_string(f), std::move(files)));
    }
    const ScanTree tree = build(folder("top", {}, std::move(folders)));
    // Each nested folder emits itself and its 200 files, 201 tiles, so folder i's tile is number i
    // * 201. 149 * 201 + 1 = 29,950 is below the cap and 150 * 201 + 1 = 30,151 is not. So 150
    // folders nest and the other 50 take one tile each, 30,200 in all: the cap stops nesting, not
    // tiles.
    const auto tiles = lay_out(tree, 100'000, 100'000, 6.0f, 30'000);
    // Folder i (from 0) is nested while its tile leaves fewer than 30,000 tiles: i * 201 + 1 < 30,000.
    std::size_t nested = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        if (tiles[i].kind != kKindFolder) continue;
        if (tiles[i].nested) {
            ++nested;
            EXPECT_LT(i + 1, 30'000u);
        } else {
            EXPECT_GE(i + 1, 30'000u);
        }
    }
    EXPECT_EQ(nested, 150u);
    EXPECT_EQ(tiles.size(), 150u * 201u + 50u);
}

TEST(Treemap, PlacesFollowKnownPathsAndDevFolderNames) {
    const ScanTree tree = build(folder("top", {file("song.mp3", 40)},
                                       {folder("Documents", {}, {folder(".git", {file("pack", 300)}, {folder("objects", {file("o", 200)})}),
                                                                 with_small(folder(".GIT", {file("g", 100)}), 50, 2)}),
                                        folder("Downloads", {}, {folder("node_modules", {file("m", 70)})})}));
    const KnownPlaces places = {{"/r/Documents", PlaceType::documents}, {"/r/song.mp3", PlaceType::media}};
    // Known places match exact paths under /r. .git and node_modules become dev, and everything
    // inside a dev folder stays dev, while .GIT, with different case, keeps its parent's documents
    // type.
    const auto tiles = lay_out(tree, 400, 300, 1.0f, 30'000, places);
    std::map<std::string, PlaceType> by_name;
    for (const auto& t : tiles) by_name[t.name] = t.place;
    EXPECT_EQ(by_name["Documents"], PlaceType::documents);
    EXPECT_EQ(by_name[".git"], PlaceType::dev);
    EXPECT_EQ(by_name["objects"], PlaceType::dev);
    EXPECT_EQ(by_name["o"], PlaceType::dev);
    EXPECT_EQ(by_name[".GIT"], PlaceType::documents);
    EXPECT_EQ(by_name["song.mp3"], PlaceType::media);
    EXPECT_EQ(by_name["Downloads"], PlaceType::other);
    EXPECT_EQ(by_name["node_modules"], PlaceType::dev);  // under "other", too

    // Under a type outside documents, downloads and other, the names mean nothing.
    const auto as_apps = lay_out(tree, 400, 300, 1.0f, 30'000, {}, PlaceType::apps);
    for (const auto& t : as_apps) EXPECT_EQ(t.place, PlaceType::apps) << t.name;
}

}  // namespace
}  // namespace brisklet::scan
