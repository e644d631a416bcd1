#include "core/duplicates/groups.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using brisklet::duplicates::DuplicateFile;
using brisklet::duplicates::DuplicateGroup;
using brisklet::duplicates::group_wasted_bytes;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(DuplicateGroups, WastedBytesAreWhatEveryStorageButTheSmallestTakes) {
    struct Case {
        const char* what;
        std::uint64_t length;
        std::vector<DuplicateFile> files;
        std::uint64_t want;
    };
    const Case kCases[] = {
        {"no files", 100, {}, 0},
        {"three copies", 100, {{{}, 1}, {{}, 2}, {{}, 3}}, 200},
        {"two names of one file and a copy", 100, {{7, 1}, {7, 2}, {{}, 3}}, 100},
        {"one file by two names", 100, {{7, 1}, {7, 2}}, 0},
        {"huge length", kMax / 2 + 1, {{{}, 1}, {{}, 2}, {{}, 3}}, kMax - (kMax / 2 + 1)},
        // Bytes on disk where known: two sparse copies and a full one; keeping one sparse copy
        // frees the other sparse one and the full one.
        {"sparse and full copies", 64 << 20, {{1, 1, 1 << 20}, {2, 2, 1 << 20}, {3, 3, 64 << 20}}, (1 << 20) + (64 << 20)},
        {"two sparse copies", 64 << 20, {{1, 1, 1 << 20}, {2, 2, 1 << 20}}, 1 << 20},
        {"a hard link counts once", 64 << 20, {{1, 1, 1 << 20}, {1, 2, 1 << 20}, {2, 3, 1 << 20}}, 1 << 20},
        // Blocks another file shares stay when a copy goes: a reflinked pair frees nothing, and
        // beside a copy of its own frees that copy.
        {"a reflinked pair", 64 << 20, {{1, 1, 64 << 20, 64 << 20}, {2, 2, 64 << 20, 64 << 20}}, 0},
        {"a reflinked pair and a copy", 64 << 20,
         {{1, 1, 64 << 20, 64 << 20}, {2, 2, 64 << 20, 64 << 20}, {3, 3, 64 << 20}}, 64 << 20},
        // Kept is the copy with least of its own: moving the other frees all of that one's.
        {"a copy half shared with a snapshot", 64 << 20, {{1, 1, 64 << 20, 32 << 20}, {2, 2, 64 << 20}}, 64 << 20},
        {"more shared than allocated", 100, {{1, 1, 100, 400}, {2, 2, 100}, {3, 3, 100, 400}}, 100},
    };
    for (const auto& c : kCases) EXPECT_EQ(group_wasted_bytes(c.length, c.files), c.want) << c.what;
}

TEST(DuplicateGroups, SharesStorageOnlyWithAnIdentitySeenTwice) {
    std::vector<DuplicateFile> files{{7, 1}, {7, 2}, {8, 3}, {{}, 4}, {{}, 5}};
    EXPECT_TRUE(brisklet::duplicates::shares_storage(files[0], files));
    EXPECT_FALSE(brisklet::duplicates::shares_storage(files[2], files));
    EXPECT_FALSE(brisklet::duplicates::shares_storage(files[3], files));
    // Or blocks with another file, a reflinked copy.
    const std::vector<DuplicateFile> reflinked{{1, 1, 100, 100}, {2, 2, 100}};
    EXPECT_TRUE(brisklet::duplicates::shares_storage(reflinked[0], reflinked));
    EXPECT_FALSE(brisklet::duplicates::shares_storage(reflinked[1], reflinked));
}

TEST(DuplicateGroups, OrderByWastedThenLengthKeepsTies) {
    auto group = [](std::uint64_t length, std::size_t copies, std::uint32_t first_node) {
        DuplicateGroup g;
        g.length = length;
        for (std::size_t i = 0; i < copies; ++i) g.files.push_back({{}, static_cast<std::uint32_t>(first_node + i)});
        return g;
    };
    // wasted: 100, 300 (3×100), 300 (1×300), 100, 300 (3×100, tie with the second)
    std::vector<DuplicateGroup> groups{group(100, 2, 10), group(100, 4, 20), group(300, 2, 30), group(50, 3, 40),
                                       group(100, 4, 50)};
    brisklet::duplicates::order_groups(groups);
    std::vector<std::uint32_t> firsts;
    for (const auto& g : groups) firsts.push_back(g.files[0].node);
    EXPECT_EQ(firsts, (std::vector<std::uint32_t>{30, 20, 50, 10, 40}));
}

TEST(DuplicateGroups, GroupIndicesKeepListOrderAndDropSingles) {
    std::vector<int> keys{5, 3, 5, 9, 3, 5};
    auto groups = brisklet::duplicates::group_indices(keys);
    EXPECT_EQ(groups, (std::vector<std::vector<std::size_t>>{{0, 2, 5}, {1, 4}}));
}

}  // namespace
