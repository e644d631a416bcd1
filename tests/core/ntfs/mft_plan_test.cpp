/*
 * Checks how $MFT reads are planned: how many records make one read piece and how large a hole in
 * the in-use bitmap is read through, how plan_reads turns extents, a record count and a bitmap
 * into {first record, count} pieces ordered by disk position, and how ExtentMap saturates its
 * arithmetic. The geometry helper and layout_with build the inputs, and every layout_with uses
 * 4096-byte clusters and 1024-byte records, so records come in groups of four.
 */
#include "core/ntfs/mft_plan.h"

#include <gtest/gtest.h>

namespace brisklet::ntfs {
namespace {

VolumeGeometry geometry(std::uint32_t cluster, std::uint32_t record) {
    // The fourth field is records per cluster, rounded up and never below one: 65536/1024 gives
    // 64, while 1024/65536 and 512/1024 give 1.
    return {cluster, record, 4, std::max<std::uint32_t>((cluster + record - 1) / record, 1)};
}

TEST(MftPlan, PiecesAndGapsAreWholeClusterGroups) {
    struct Case {
        std::uint32_t cluster, record;
        std::uint64_t piece, gap;
    };
    // Each case expects 4 MiB pieces and 1 MiB gaps rounded to whole groups; with 2 MiB clusters
    // of 512-byte records one group is 4096 records, so the gap becomes one group and a piece two.
    const Case cases[] = {
        {4096, 1024, 4096, 1024},
        {512, 1024, 4096, 1024},  // groups of one record still make 4 MiB pieces
        {4096, 4096, 1024, 256},
        {65536, 1024, 4096, 1024},
        {2u << 20, 512, 8192, 4096},  // one group is larger than 1 MiB
        {1024, 65536, 64, 16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(piece_records(geometry(c.cluster, c.record)), c.piece) << c.cluster << "/" << c.record;
        EXPECT_EQ(merge_gap_records(geometry(c.cluster, c.record)), c.gap) << c.cluster << "/" << c.record;
    }
}

MftLayout layout_with(std::vector<MftExtent> extents, std::uint64_t records, std::vector<std::uint8_t> bitmap) {
    MftLayout layout;
    layout.geometry = geometry(4096, 1024);
    layout.extents = ExtentMap(std::move(extents));
    layout.total_records = records;
    // An empty bitmap means no bitmap, and then every record up to the count is planned.
    layout.has_bitmap = !bitmap.empty();
    layout.bitmap = std::move(bitmap);
    return layout;
}

TEST(MftPlan, ReadsThroughSmallHolesAndSkipsLargeOnes) {
    std::vector<std::uint8_t> bitmap(2048, 0);
    bitmap[0] = 0x01;      // record 0
    bitmap[127] = 0x80;    // record 1023: hole of 1016 records, read through
    bitmap[512] = 0x01;    // record 4096: hole of 3072, skipped
    bitmap[624] = 0x10;    // record 4996: hole of 896 after group 4096..4099
    bitmap[1000] = 0x10;   // record 8004: hole of 3004, skipped
    // One extent of 16384 records; pieces hold at most 4096 records, and holes of up to 1024
    // records are read through.
    const MftLayout layout = layout_with({{0, 16384ull * 1024}}, 16384, bitmap);
    EXPECT_EQ(plan_reads(layout), (std::vector<ReadPiece>{{0, 1024}, {4096, 904}, {8004, 4}}));
}

TEST(MftPlan, SplitsRangesAndOrdersPiecesByDiskPosition) {
    // The second half of the table lies before the first on disk.
    const std::uint64_t half = 4096ull * 1024;
    // Each extent is {disk offset, bytes}: records 0..4095 lie at ten halves and 4096..8191 at
    // two, so the later records come first in the plan.
    const MftLayout layout = layout_with({{10 * half, half}, {2 * half, half}}, 8192, {});
    EXPECT_EQ(plan_reads(layout), (std::vector<ReadPiece>{{4096, 4096}, {0, 4096}}));
}

TEST(MftPlan, CoversNoMoreThanTheExtentsHold) {
    // Only 100 whole records fit in the extent; the 10 spare bytes make no record.
    const MftLayout short_extents = layout_with({{0, 100 * 1024 + 10}}, 5000, {});
    EXPECT_EQ(plan_reads(short_extents), (std::vector<ReadPiece>{{0, 100}}));
    const MftLayout short_table = layout_with({{0, 1ull << 40}}, 10, {});
    EXPECT_EQ(plan_reads(short_table), (std::vector<ReadPiece>{{0, 10}}));
    // A bitmap with every bit clear plans nothing at all.
    const MftLayout nothing_in_use = layout_with({{0, 64 * 1024}}, 64, std::vector<std::uint8_t>(8, 0));
    EXPECT_TRUE(plan_reads(nothing_in_use).empty());
}

TEST(ExtentMapTest, SaturatesInsteadOfWrapping) {
    // The first extent's length alone reaches the top of the range, so adding the second's 50
    // bytes must stop at ~0; offset 5 maps to (~0 - 10) + 5.
    const ExtentMap map({{~0ull - 10, ~0ull}, {100, 50}});
    EXPECT_EQ(map.total_bytes(), ~0ull);
    EXPECT_EQ(map.disk_offset(5), ~0ull - 5);
    EXPECT_EQ(map.disk_offset(100), ~0ull) << "an offset past the largest value saturates";
}

}  // namespace
}  // namespace brisklet::ntfs
