/*
 * Tests sample_digest through MemoryFile, an in-memory file whose reader is passed as a ReadAt and
 * marks every byte it hands out. The marks show how many bytes were read, and which ones, for each
 * file size. Comparing digests of altered copies shows which changes the digest detects. The piece
 * field forces short reads, and fail makes every read report an error.
 */
#include "core/duplicates/samples.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using brisklet::duplicates::ReadAt;
using brisklet::duplicates::sample_digest;

// A file in memory that notes which bytes were read; reads at most `piece` bytes at a time.
struct MemoryFile {
    // bytes holds the content, seen has one flag per byte, piece caps each read, and fail turns
    // every read into nullopt.
    std::vector<std::uint8_t> bytes;
    std::vector<bool> seen;
    std::size_t piece = 1 << 20;
    bool fail = false;

    explicit MemoryFile(std::size_t n, std::uint8_t seed = 1) : bytes(n), seen(n) {
        // Fills each byte with i*31+seed truncated to 8 bits, so neighbouring bytes differ; for
        // example, i=1 with seed 1 gives 32.
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
    }
    ReadAt reader() {
        // The lambda captures this, so the MemoryFile must outlive the reader it returns.
        return [this](std::uint64_t offset, std::uint8_t* buf, std::size_t len) -> std::optional<std::size_t> {
            if (fail) return std::nullopt;
            // A read at or past the end returns 0 bytes, which signals end of file.
            if (offset >= bytes.size()) return 0;
            // With piece 4097, a 65536-byte request at offset 0 of a 100000-byte file returns 4097
            // bytes.
            std::size_t n = std::min({len, piece, bytes.size() - static_cast<std::size_t>(offset)});
            std::memcpy(buf, bytes.data() + offset, n);
            for (std::size_t i = 0; i < n; ++i) seen[offset + i] = true;
            return n;
        };
    }
    // Counts bytes read at least once, so overlapping reads count each byte only once.
    std::size_t count_seen() const { return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), true)); }
};

TEST(DuplicateSamples, ReadsWholeSmallFilesAndTheEndsOfLargeOnes) {
    struct Case {
        std::size_t size;
        std::size_t bytes_read;
    };
    // Files up to 131072 bytes are read whole. For 131073 bytes, 65536 are read from each end and
    // byte 65536 is skipped, for 131072 bytes in total.
    constexpr Case kCases[] = {{0, 0},           {1, 1},           {65536, 65536},   {65537, 65537},
                               {100000, 100000}, {131072, 131072}, {131073, 131072}, {1 << 20, 131072}};
    for (const auto& c : kCases) {
        MemoryFile f(c.size);
        f.piece = 4097;  // short reads are completed
        ASSERT_TRUE(sample_digest(c.size, f.reader())) << c.size;
        EXPECT_EQ(f.count_seen(), c.bytes_read) << c.size;
        if (c.size > 131072) {
            EXPECT_TRUE(f.seen.back()) << c.size;
            EXPECT_FALSE(f.seen[65536]) << c.size;
        }
    }
}

TEST(DuplicateSamples, DigestTellsEndsAndSizeApartButNotTheMiddle) {
    const std::size_t n = 1 << 20;
    MemoryFile a(n), same(n), last(n), middle(n);
    // The last byte falls inside the end sample, but byte n/2 of a 1 MiB file does not.
    last.bytes[n - 1] ^= 1;
    middle.bytes[n / 2] ^= 1;
    const auto da = sample_digest(n, a.reader());
    EXPECT_EQ(sample_digest(n, same.reader()), da);
    EXPECT_NE(sample_digest(n, last.reader()), da);
    EXPECT_EQ(sample_digest(n, middle.reader()), da);
    // The size prefix separates files whose samples read alike.
    MemoryFile small(1000);
    EXPECT_NE(sample_digest(1000, small.reader()), sample_digest(1001, small.reader()));
    small.fail = true;
    // A failing reader makes the whole digest nullopt.
    EXPECT_FALSE(sample_digest(1000, small.reader()));
}

}  // namespace
