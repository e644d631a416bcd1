// Damaged volumes: the reader and the tree builder end cleanly, with a listing or an error,
// whatever the bytes say.

#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "core/little_endian.h"
#include "core/ntfs/folder_scan.h"
#include "core/ntfs/mft_reader.h"
#include "ntfs_fixture.h"

namespace brisklet::ntfs {
namespace {

using namespace testing;

// Reads the table and, when that works, builds the tree of the whole volume.
void read_and_build(const std::vector<std::uint8_t>& image) {
    std::atomic<bool> cancel{false};
    auto listing = read_volume_mft(memory_readers(image, 2), cancel, nullptr);
    if (!listing.ok()) {
        EXPECT_EQ(listing.error().key(), "error.elevated.failed");
        return;
    }
    EXPECT_LE(listing->records.size(), image.size() / 512) << "the table never outgrows the volume";
    for (const NameEntry& e : listing->names) ASSERT_LE(e.name_offset + std::uint64_t{e.name_length}, listing->name_text.size());
    scan::ScanProgress progress;
    std::uint64_t extra = 0;
    const ChildIndex index = build_child_index(*listing);
    build_folder_tree(*listing, index, 5, "top", 4096, progress, cancel, extra);
}

class Hostile : public ::testing::TestWithParam<int> {};

TEST_P(Hostile, FlippedBytesInTheBootSectorAndTheTable) {
    const std::vector<std::uint8_t> image = fixture_image(GetParam());
    ASSERT_FALSE(image.empty());
    const std::uint64_t cluster = load_u16(image, 11) * std::uint64_t{image[13]};
    const std::uint64_t mft = load_u64(image, 48) * cluster;
    std::mt19937_64 random(GetParam());
    for (int round = 0; round < 40; ++round) {
        std::vector<std::uint8_t> damaged = image;
        const int flips = 1 + static_cast<int>(random() % 64);
        for (int i = 0; i < flips; ++i) {
            // Mostly the first records of the table, sometimes the boot sector.
            const std::uint64_t at = random() % 8 == 0 ? random() % 80 : mft + random() % (64 * 1024);
            damaged[at] = static_cast<std::uint8_t>(random());
        }
        read_and_build(damaged);
    }
}

TEST_P(Hostile, TruncatedImages) {
    const std::vector<std::uint8_t> image = fixture_image(GetParam());
    for (std::size_t size : {std::size_t{0}, std::size_t{11}, std::size_t{4095}, std::size_t{4096}, image.size() / 8,
                             image.size() / 3, image.size() / 2, image.size() - 1}) {
        read_and_build(std::vector<std::uint8_t>(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size)));
    }
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, Hostile, ::testing::Values(512, 4096, 65536));

}  // namespace
}  // namespace brisklet::ntfs
