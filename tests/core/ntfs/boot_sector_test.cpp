#include "core/ntfs/boot_sector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/ntfs/ntfs_error.h"

namespace brisklet::ntfs {
namespace {

std::vector<std::uint8_t> boot(std::uint16_t bytes_per_sector, std::uint8_t sectors_per_cluster,
                               std::uint8_t clusters_per_record, std::uint64_t mft_lcn = 4) {
    std::vector<std::uint8_t> b(512, 0);
    std::memcpy(&b[3], "NTFS    ", 8);
    std::memcpy(&b[11], &bytes_per_sector, 2);
    b[13] = sectors_per_cluster;
    std::memcpy(&b[48], &mft_lcn, 8);
    b[64] = clusters_per_record;
    return b;
}

TEST(BootSector, DerivesGeometryFromEncodedSizes) {
    struct Case {
        std::uint16_t bps;
        std::uint8_t spc;
        std::uint8_t cpr;
        std::uint32_t cluster;
        std::uint32_t record;
        std::uint32_t group;
    };
    const Case cases[] = {
        {512, 8, 0xF6, 4096, 1024, 4},      // -10: records of 2^10 bytes
        {512, 1, 0xF6, 512, 1024, 1},       // clusters smaller than records: groups of one
        {4096, 1, 1, 4096, 4096, 1},        // one cluster per record
        {512, 128, 0xF6, 65536, 1024, 64},
        {512, 0xF4, 0xF6, 2u << 20, 1024, 2048},  // 0xF4: 2^12 sectors, the largest cluster
        {512, 0xF8, 0xF6, 131072, 1024, 128},
        {512, 2, 0xF0, 1024, 65536, 1},     // the largest record
    };
    for (const Case& c : cases) {
        auto g = parse_boot_sector(boot(c.bps, c.spc, c.cpr, 77));
        ASSERT_TRUE(g.ok()) << int(c.spc) << " " << int(c.cpr) << " " << failure_text(g.error());
        EXPECT_EQ(g->cluster_size, c.cluster);
        EXPECT_EQ(g->record_size, c.record);
        EXPECT_EQ(g->records_per_group, c.group);
        EXPECT_EQ(g->mft_lcn, 77u);
    }
}

TEST(BootSector, RefusesGeometryOutsideWhatNtfsUses) {
    struct Case {
        std::uint16_t bps;
        std::uint8_t spc;
        std::uint8_t cpr;
    };
    const Case cases[] = {
        {512, 0, 0xF6},     // no sectors per cluster
        {0, 8, 0xF6},       // no bytes per sector
        {512, 3, 0xF6},     // 1536-byte clusters
        {1, 1, 0xF6},       // 1-byte clusters
        {256, 1, 0xF6},     // 256-byte clusters
        {512, 129, 0xF6},   // 2^127 sectors: the shift is refused, not taken
        {512, 0xE0, 0xF6},  // 2^32 sectors
        {512, 0xF3, 0xF6},  // 4 MiB clusters
        {512, 8, 0x80},     // 2^128-byte records
        {512, 8, 0xEF},     // 2^17-byte records
        {512, 8, 0xF8},     // 256-byte records
        {512, 8, 0},        // no record size
        {512, 128, 2},      // 128 KiB records
    };
    for (const Case& c : cases) {
        auto g = parse_boot_sector(boot(c.bps, c.spc, c.cpr));
        ASSERT_FALSE(g.ok()) << c.bps << " " << int(c.spc) << " " << int(c.cpr);
        EXPECT_EQ(failure_text(g.error()), "NTFS: unusual geometry");
    }
}

TEST(BootSector, RefusesOtherFileSystems) {
    auto b = boot(512, 8, 0xF6);
    std::memcpy(&b[3], "EXFAT   ", 8);
    auto g = parse_boot_sector(b);
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error().key(), "error.elevated.failed");
    EXPECT_EQ(failure_text(g.error()), "NTFS: not an NTFS volume");
    EXPECT_FALSE(parse_boot_sector(std::span(b).first(10)).ok());
}

}  // namespace
}  // namespace brisklet::ntfs
