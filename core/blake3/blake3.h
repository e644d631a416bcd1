#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brisklet::blake3 {

inline constexpr std::size_t kOutLen = 32;
inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;

using Digest = std::array<std::uint8_t, kOutLen>;

// The size of the pieces in which a file is best read for hashing: a piece stays in the
// processor's own cache from the read that copies it in to the hashing, where a larger one is
// copied out to memory and fetched back (the hashing then costs up to twice its time).
inline constexpr std::size_t kReadBytes = 64 * 1024;

// Compression code paths, each needing the CPU features of those before it; the best one the CPU
// supports is chosen once, on first use.
enum class Path { portable, sse41, avx2, avx512 };

Path active_path();
bool path_supported(Path path);
// Test and benchmark hook: later hashers use `path`. False (and no change) when the CPU lacks it.
bool force_path(Path path);
const char* path_name(Path path);

// Incremental hasher in hash mode: input in any pieces, then a 32-byte digest or any output length.
class Hasher {
public:
    Hasher();

    void update(const void* data, std::size_t len);
    void update(std::span<const std::uint8_t> data) { update(data.data(), data.size()); }
    // The hasher stays usable: finalising twice gives the same output, and more input may follow.
    Digest finalize() const;
    void finalize(std::uint8_t* out, std::size_t out_len) const;
    void reset();

private:
    struct ChunkState {
        std::uint32_t cv[8];
        std::uint64_t counter;
        std::uint8_t buf[kBlockLen];
        std::uint8_t buf_len;
        std::uint8_t blocks_compressed;
        std::size_t len() const { return std::size_t{blocks_compressed} * kBlockLen + buf_len; }
    };
    void chunk_reset(std::uint64_t counter);
    void chunk_update(const std::uint8_t* in, std::size_t len);
    void merge_stack(std::uint64_t total_chunks);
    void push_cv(const std::uint8_t cv[kOutLen], std::uint64_t chunk_counter);

    Path path_;
    ChunkState chunk_;
    // One entry per level of the tree: 54 levels cover 2^64 bytes.
    std::uint8_t stack_[54 * kOutLen];
    std::size_t stack_len_ = 0;
};

Digest hash(std::span<const std::uint8_t> data);

}  // namespace brisklet::blake3
