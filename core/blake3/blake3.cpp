#include "core/blake3/blake3.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "core/blake3/compress.h"

namespace brisklet::blake3 {
namespace {

using namespace detail;

// Whole subtrees of up to this many chunks go through the many-input path at once.
constexpr std::size_t kMaxSubtreeChunks = 256;

#if defined(__x86_64__) || defined(__i386__)
constexpr bool kX86 = true;
#else
constexpr bool kX86 = false;
#endif

Path detect_best() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // Each path hands what is left over to the narrower one. The checks include the operating
    // system's saving of the wider registers.
    if (!__builtin_cpu_supports("sse4.1")) return Path::portable;
    if (!__builtin_cpu_supports("avx2")) return Path::sse41;
    if (!__builtin_cpu_supports("avx512f")) return Path::avx2;
    return Path::avx512;
#endif
    return Path::portable;
}

Path best_path() {
    static const Path best = detect_best();
    return best;
}

std::atomic<Path>& chosen() {
    static std::atomic<Path> path{best_path()};
    return path;
}

HashManyFn hash_many_for(Path path) {
    if constexpr (kX86) {
        if (path == Path::avx512) return hash_many_avx512;
        if (path == Path::avx2) return hash_many_avx2;
        if (path == Path::sse41) return hash_many_sse41;
    }
    return hash_many_portable;
}

// What a node outputs before its flags say whether it is the root.
struct Output {
    std::uint32_t cv[8];
    std::uint8_t block[kBlockLen];
    std::uint8_t block_len;
    std::uint64_t counter;
    std::uint8_t flags;

    void chaining_value(std::uint8_t out[kOutLen]) const {
        std::uint32_t words[8];
        std::memcpy(words, cv, sizeof words);
        compress_in_place(words, block, block_len, counter, flags);
        for (int i = 0; i < 8; ++i) store32(out + 4 * i, words[i]);
    }

    void root_bytes(std::uint8_t* out, std::size_t len) const {
        std::uint64_t block_counter = 0;
        std::uint8_t buf[64];
        while (len > 0) {
            compress_xof(cv, block, block_len, block_counter++, flags | kRoot, buf);
            std::size_t take = std::min<std::size_t>(len, 64);
            std::memcpy(out, buf, take);
            out += take;
            len -= take;
        }
    }
};

Output parent_output(const std::uint8_t block[kBlockLen]) {
    Output o;
    std::memcpy(o.cv, kIv, sizeof o.cv);
    std::memcpy(o.block, block, kBlockLen);
    o.block_len = kBlockLen;
    o.counter = 0;
    o.flags = kParent;
    return o;
}

// Reduces a whole, aligned subtree of `chunks` (a power of two, at least 2) to the two chaining
// values of its root's children.
void compress_subtree(HashManyFn hash_many, const std::uint8_t* input, std::size_t chunks,
                      std::uint64_t counter, std::uint8_t out[2 * kOutLen]) {
    const std::uint8_t* inputs[kMaxSubtreeChunks] = {};
    std::uint8_t cvs[kMaxSubtreeChunks * kOutLen];
    for (std::size_t i = 0; i < chunks; ++i) inputs[i] = input + i * kChunkLen;
    hash_many(inputs, chunks, kChunkLen / kBlockLen, kIv, counter, true, 0, kChunkStart, kChunkEnd, cvs);
    std::size_t count = chunks;
    std::uint8_t next[kMaxSubtreeChunks / 2 * kOutLen];
    while (count > 2) {
        std::size_t parents = count / 2;
        for (std::size_t i = 0; i < parents; ++i) inputs[i] = cvs + i * kBlockLen;
        hash_many(inputs, parents, 1, kIv, 0, false, kParent, 0, 0, next);
        std::memcpy(cvs, next, parents * kOutLen);
        count = parents;
    }
    std::memcpy(out, cvs, 2 * kOutLen);
}

}  // namespace

Path active_path() { return chosen().load(std::memory_order_relaxed); }

bool path_supported(Path path) {
    switch (path) {
        case Path::portable: return true;
        case Path::sse41: return best_path() >= Path::sse41;
        case Path::avx2: return best_path() >= Path::avx2;
        case Path::avx512: return best_path() == Path::avx512;
    }
    return false;
}

bool force_path(Path path) {
    if (!path_supported(path)) return false;
    chosen().store(path, std::memory_order_relaxed);
    return true;
}

const char* path_name(Path path) {
    switch (path) {
        case Path::portable: return "portable";
        case Path::sse41: return "sse4.1";
        case Path::avx2: return "avx2";
        case Path::avx512: return "avx512";
    }
    return "?";
}

Hasher::Hasher() { reset(); }

void Hasher::reset() {
    path_ = active_path();
    stack_len_ = 0;
    chunk_reset(0);
}

void Hasher::chunk_reset(std::uint64_t counter) {
    std::memcpy(chunk_.cv, kIv, sizeof chunk_.cv);
    chunk_.counter = counter;
    chunk_.buf_len = 0;
    chunk_.blocks_compressed = 0;
}

// Feeds at most what is left of the current chunk. A full block stays buffered until more input
// shows that it is not the chunk's last.
void Hasher::chunk_update(const std::uint8_t* in, std::size_t len) {
    auto start_flag = [&] { return chunk_.blocks_compressed == 0 ? std::uint8_t{kChunkStart} : std::uint8_t{0}; };
    if (chunk_.buf_len > 0) {
        std::size_t take = std::min(len, kBlockLen - chunk_.buf_len);
        std::memcpy(chunk_.buf + chunk_.buf_len, in, take);
        chunk_.buf_len += static_cast<std::uint8_t>(take);
        in += take;
        len -= take;
        if (len == 0) return;
        compress_in_place(chunk_.cv, chunk_.buf, kBlockLen, chunk_.counter, start_flag());
        ++chunk_.blocks_compressed;
        chunk_.buf_len = 0;
    }
    while (len > kBlockLen) {
        compress_in_place(chunk_.cv, in, kBlockLen, chunk_.counter, start_flag());
        ++chunk_.blocks_compressed;
        in += kBlockLen;
        len -= kBlockLen;
    }
    std::memcpy(chunk_.buf, in, len);
    chunk_.buf_len = static_cast<std::uint8_t>(len);
}

// Merges completed pairs so that the stack holds one entry per set bit of `total_chunks`.
// Callers know more input follows, so none of these parents is the root.
void Hasher::merge_stack(std::uint64_t total_chunks) {
    auto keep = static_cast<std::size_t>(std::popcount(total_chunks));
    while (stack_len_ > keep) {
        std::uint8_t* pair = stack_ + (stack_len_ - 2) * kOutLen;
        parent_output(pair).chaining_value(pair);
        --stack_len_;
    }
}

void Hasher::push_cv(const std::uint8_t cv[kOutLen], std::uint64_t chunk_counter) {
    merge_stack(chunk_counter);
    std::memcpy(stack_ + stack_len_ * kOutLen, cv, kOutLen);
    ++stack_len_;
}

void Hasher::update(const void* data, std::size_t len) {
    auto in = static_cast<const std::uint8_t*>(data);
    if (chunk_.len() > 0) {
        std::size_t take = std::min(len, kChunkLen - chunk_.len());
        chunk_update(in, take);
        in += take;
        len -= take;
        if (len == 0) return;
        Output o;
        std::memcpy(o.cv, chunk_.cv, sizeof o.cv);
        std::memcpy(o.block, chunk_.buf, kBlockLen);
        o.block_len = chunk_.buf_len;
        o.counter = chunk_.counter;
        o.flags = kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0);
        std::uint8_t cv[kOutLen];
        o.chaining_value(cv);
        push_cv(cv, chunk_.counter);
        chunk_reset(chunk_.counter + 1);
    }

    const HashManyFn hash_many = hash_many_for(path_);
    // Whole subtrees while more than one chunk is left; a lone last chunk may be the root.
    while (len > kChunkLen) {
        std::size_t chunks = std::min<std::size_t>(std::bit_floor(len) / kChunkLen, kMaxSubtreeChunks);
        // A subtree must start at a multiple of its own size.
        while ((chunk_.counter & (chunks - 1)) != 0) chunks /= 2;
        if (chunks == 1) {
            std::uint8_t cv[kOutLen];
            hash_many(&in, 1, kChunkLen / kBlockLen, kIv, chunk_.counter, true, 0, kChunkStart, kChunkEnd, cv);
            push_cv(cv, chunk_.counter);
        } else {
            std::uint8_t pair[2 * kOutLen];
            compress_subtree(hash_many, in, chunks, chunk_.counter, pair);
            push_cv(pair, chunk_.counter);
            push_cv(pair + kOutLen, chunk_.counter + chunks / 2);
        }
        chunk_.counter += chunks;
        in += chunks * kChunkLen;
        len -= chunks * kChunkLen;
    }
    if (len > 0) {
        chunk_update(in, len);
        merge_stack(chunk_.counter);
    }
}

void Hasher::finalize(std::uint8_t* out, std::size_t out_len) const {
    Output o;
    std::size_t remaining;
    if (chunk_.len() > 0 || stack_len_ == 0) {
        std::memcpy(o.cv, chunk_.cv, sizeof o.cv);
        std::memcpy(o.block, chunk_.buf, kBlockLen);
        std::memset(o.block + chunk_.buf_len, 0, kBlockLen - chunk_.buf_len);
        o.block_len = chunk_.buf_len;
        o.counter = chunk_.counter;
        o.flags = kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0);
        remaining = stack_len_;
    } else {
        // Input ended on a subtree boundary: the top two entries are the root's children.
        remaining = stack_len_ - 2;
        o = parent_output(stack_ + remaining * kOutLen);
    }
    while (remaining > 0) {
        --remaining;
        std::uint8_t block[kBlockLen];
        std::memcpy(block, stack_ + remaining * kOutLen, kOutLen);
        o.chaining_value(block + kOutLen);
        o = parent_output(block);
    }
    o.root_bytes(out, out_len);
}

Digest Hasher::finalize() const {
    Digest d;
    finalize(d.data(), d.size());
    return d;
}

Digest hash(std::span<const std::uint8_t> data) {
    Hasher h;
    h.update(data);
    return h.finalize();
}

}  // namespace brisklet::blake3
