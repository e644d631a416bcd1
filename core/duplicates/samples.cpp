/*
 * Builds a quick fingerprint of a file from its size and at most two fixed blocks. sample_reads
 * chooses where to read, and sample_digest reads each place fully through the caller's reader and
 * hashes it.
 */
#include "core/duplicates/samples.h"

#include <algorithm>

namespace brisklet::duplicates {

std::vector<SampleRead> sample_reads(std::uint64_t size) {
    std::vector<SampleRead> reads{{0, kSampleBlock}};
    // For a size of 200000, the second read is at 134464 and covers the last block. For 100000, it
    // starts at 65536 and runs past the end, so it stops at the end of the file. For 1000 bytes,
    // only the first read is made.
    if (size > 2 * kSampleBlock)
        reads.push_back({size - kSampleBlock, kSampleBlock});
    else if (size > kSampleBlock)
        reads.push_back({kSampleBlock, kSampleBlock});
    return reads;
}

std::optional<blake3::Digest> sample_digest(std::uint64_t size, const ReadAt& read_at) {
    blake3::Hasher hasher;
    std::uint8_t prefix[8];
    // Hashing the size first makes files with equal samples but different lengths digest
    // differently.
    for (int i = 0; i < 8; ++i) prefix[i] = static_cast<std::uint8_t>(size >> (8 * i));
    hasher.update(prefix, sizeof prefix);
    std::vector<std::uint8_t> buf(kSampleBlock);
    for (const auto& r : sample_reads(size)) {
        std::size_t filled = 0;
        while (filled < r.length) {
            auto got = read_at(r.offset + filled, buf.data() + filled, static_cast<std::size_t>(r.length) - filled);
            if (!got) return std::nullopt;
            // At the end of the file, only the bytes filled so far are hashed.
            if (*got == 0) break;
            // The min keeps a reader that reports more than was asked from pushing filled past the
            // block.
            filled += std::min(*got, static_cast<std::size_t>(r.length) - filled);
        }
        hasher.update(buf.data(), filled);
    }
    return hasher.finalize();
}

}  // namespace brisklet::duplicates
