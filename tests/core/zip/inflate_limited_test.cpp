/*
 * Checks inflate_raw_limited, which inflates a raw deflate stream into a string or byte vector. It
 * returns nothing when the output would pass a byte limit or when the stream is cut short or
 * corrupt. Inputs come from zlib through deflate_raw, so every result can be compared with the
 * original data. A size hint is varied across cases to show that it never changes the outcome.
 */
#include "core/zip/inflate_limited.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace brisklet;
using namespace brisklet::zip;

namespace {

std::vector<std::uint8_t> deflate_raw(const std::string& data) {
    z_stream z{};
    // A negative window-bits value asks zlib for raw deflate data with no header or checksum,
    // which is the form inflate_raw_limited reads.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives a worst-case output size, so a single Z_FINISH call can finish the
    // stream; the vector is then trimmed to total_out.
    std::vector<std::uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Varied enough that the first buffer has to grow several times.
std::string sample(std::size_t size) {
    std::string s;
    s.reserve(size);
    // The loop appends digit runs separated by spaces until the string is long enough, and resize
    // then cuts it to the exact size.
    for (std::size_t i = 0; s.size() < size; ++i) s += std::to_string(i * 2654435761u % 1000003) + ' ';
    s.resize(size);
    return s;
}

}  // namespace

TEST(InflateLimited, ExactLimitPassesOneLessFailsWhateverTheHint) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{3'000'017}}) {
        std::string data = sample(size);
        auto packed = deflate_raw(data);
        // The hints are none, exact, far too small and far too large (2^40). The result must match
        // the data whatever the hint.
        for (std::uint64_t hint : {std::uint64_t{0}, std::uint64_t{size}, std::uint64_t{7}, std::uint64_t{1} << 40}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " hint " << hint);
            EXPECT_EQ(inflate_raw_limited<std::string>(packed, size, hint), data);
            EXPECT_EQ(inflate_raw_limited<std::string>(packed, size + 1, hint), data);
            if (size > 0) {
                // One byte under the true size must fail, so the limit is inclusive: exactly size
                // bytes of output is allowed.
                EXPECT_FALSE(inflate_raw_limited<std::string>(packed, size - 1, hint));
            }
        }
    }
}

TEST(InflateLimited, IncompleteOrCorruptStreamsGiveNone) {
    std::string data = sample(10'000);
    auto packed = deflate_raw(data);
    // Dropping the last byte leaves a stream that never reaches its final block.
    std::vector<std::uint8_t> cut(packed.begin(), packed.end() - 1);
    EXPECT_FALSE(inflate_raw_limited<std::string>(cut, 1 << 20));
    EXPECT_FALSE(inflate_raw_limited<std::string>(std::span<const std::uint8_t>{}, 1 << 20));
    // Cut right at the limit: the output fits, but the stream never ends.
    EXPECT_FALSE(inflate_raw_limited<std::string>(cut, data.size()));
    std::vector<std::uint8_t> reserved_block_type = {0x07, 0x00};
    EXPECT_FALSE(inflate_raw_limited<std::string>(reserved_block_type, 1 << 20));

    // Bytes after the final block are not looked at.
    auto padded = packed;
    padded.insert(padded.end(), {0xde, 0xad, 0xbe, 0xef});
    // Even with the limit equal to the data size, the four trailing bytes cost nothing toward it.
    EXPECT_EQ(inflate_raw_limited<std::string>(padded, data.size()), data);
}

TEST(InflateLimited, FillsVectorsToo) {
    auto packed = deflate_raw("bytes");
    auto out = inflate_raw_limited<std::vector<std::uint8_t>>(packed, 5);
    ASSERT_TRUE(out);
    EXPECT_EQ(std::string(out->begin(), out->end()), "bytes");
}
