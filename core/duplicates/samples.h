#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/blake3/blake3.h"

namespace brisklet::duplicates {

inline constexpr std::size_t kSampleBlock = 65536;

// Where the sample of a file of `size` bytes is read: the first block; then the last block when the
// file is longer than two blocks, or the rest of the file when it is longer than one.
struct SampleRead {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
std::vector<SampleRead> sample_reads(std::uint64_t size);

// Reads up to `len` bytes at `offset` into `buf`: the count read (0 at the end of the file), or
// nothing when the read failed.
using ReadAt = std::function<std::optional<std::size_t>(std::uint64_t offset, std::uint8_t* buf, std::size_t len)>;

// BLAKE3 over the size (8 bytes, little-endian) and the sample reads, each read until its block is
// full or the file ends. Nothing when a read fails.
std::optional<blake3::Digest> sample_digest(std::uint64_t size, const ReadAt& read_at);

}  // namespace brisklet::duplicates
