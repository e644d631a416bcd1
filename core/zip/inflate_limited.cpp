/*
 * Inflates raw DEFLATE input under a hard output limit, either into one growing buffer or in
 * window-sized pieces handed to a callback. Both paths share InflateStream, which owns zlib's
 * state. At the limit, both ask ends_without_more_output whether the stream stops exactly there.
 * The whole-buffer path sizes its first allocation from the hint, capped by the limit and by what
 * the compressed size could produce, then doubles it.
 */
#include "core/zip/inflate_limited.h"

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace brisklet::zip {

namespace {

// DEFLATE cannot expand more than about 1032 to 1, so a larger hint is a lie. Within that
// bound a lying hint costs no more memory than real data of that size would.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// The smallest growth step, so a zero or tiny first size does not climb through many small
// resizes.
constexpr std::uint64_t kMinGrowth = 64ull << 10;

class InflateStream {
public:
    // Negative window bits select raw DEFLATE with no zlib or gzip header; inflateEnd runs only
    // when init succeeded.
    InflateStream() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
    ~InflateStream() {
        if (ok_) inflateEnd(&z_);
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    bool ok() const { return ok_; }
    z_stream& z() { return z_; }

private:
    z_stream z_{};
    bool ok_ = false;
};

std::uint64_t first_buffer_size(std::uint64_t compressed, std::uint64_t limit, std::uint64_t hint) {
    // Example: 100 compressed bytes allow at most 103264. With the default hint of 0, the result
    // is 0, and the loop grows the buffer on its first pass.
    std::uint64_t plausible = compressed * kMaxDeflateRatio + 64;
    return std::min({hint, limit, plausible});
}

// After the output reached the limit: the stream is within it only when it ends here.
bool ends_without_more_output(z_stream& z) {
    // Inflates one byte at a time into the probe. Any byte produced means the data goes past the
    // limit; the stream ending with the probe unused means it ends exactly at the limit.
    unsigned char probe;
    while (true) {
        z.next_out = &probe;
        z.avail_out = 1;
        int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) return z.avail_out == 1;
        if (rc != Z_OK || z.avail_out == 0) return false;
        if (z.avail_in == 0) return false;  // input ran out before the final block
    }
}

}  // namespace

template <class Buffer>
std::optional<Buffer> inflate_raw_limited(std::span<const std::uint8_t> compressed, std::uint64_t limit,
                                          std::uint64_t size_hint) {
    // zlib takes its input length as a uInt, so larger input cannot be fed in one go and is
    // refused.
    if (compressed.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
    InflateStream stream;
    if (!stream.ok()) return std::nullopt;
    z_stream& z = stream.z();
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());

    Buffer out;
    out.resize(first_buffer_size(compressed.size(), limit, size_hint));
    std::size_t produced = 0;
    while (true) {
        if (produced == out.size()) {
            // A full buffer at the limit is accepted only if the stream ends there, which covers
            // data exactly limit bytes long.
            if (produced >= limit) {
                if (!ends_without_more_output(z)) return std::nullopt;
                return out;
            }
            std::uint64_t grown = std::max<std::uint64_t>(out.size() * 2, kMinGrowth);
            out.resize(std::min(grown, limit));
        }
        // avail_out is a uInt, so room is clamped to it and a larger buffer is filled over several
        // passes.
        std::size_t room = std::min<std::size_t>(out.size() - produced, std::numeric_limits<uInt>::max());
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = static_cast<uInt>(room);
        int rc = inflate(&z, Z_NO_FLUSH);
        produced += room - z.avail_out;
        if (rc == Z_STREAM_END) {
            out.resize(produced);
            return out;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
        // Room left over means the input ran out before the final block.
        if (z.avail_out != 0) return std::nullopt;
    }
}

PiecesEnd inflate_raw_pieces(std::span<const std::uint8_t> compressed, std::uint64_t limit, std::size_t window,
                             const std::function<bool(std::string_view piece)>& take) {
    if (compressed.size() > std::numeric_limits<uInt>::max() || window == 0) return PiecesEnd::corrupt;
    InflateStream stream;
    if (!stream.ok()) return PiecesEnd::corrupt;
    z_stream& z = stream.z();
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    window = std::min<std::size_t>(window, std::numeric_limits<uInt>::max());
    std::string buffer(window, '\0');
    std::uint64_t produced = 0;
    while (true) {
        // This is checked before each pass, so a limit of zero still probes for more output and
        // does not start a pass with zero room.
        if (produced >= limit) return ends_without_more_output(z) ? PiecesEnd::complete : PiecesEnd::limit;
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(window, limit - produced));
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = room - z.avail_out;
        produced += got;
        // Each piece is handed over before the return code is checked, so bytes from a pass that
        // then reports corruption still reach take.
        if (got > 0 && !take(std::string_view(buffer.data(), got))) return PiecesEnd::stopped;
        if (rc == Z_STREAM_END) return PiecesEnd::complete;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return PiecesEnd::corrupt;
        // Room left over means the input ran out before the final block.
        if (z.avail_out != 0) return PiecesEnd::corrupt;
    }
}

template std::optional<std::string> inflate_raw_limited<std::string>(
    std::span<const std::uint8_t>, std::uint64_t, std::uint64_t);
template std::optional<std::vector<std::uint8_t>> inflate_raw_limited<std::vector<std::uint8_t>>(
    std::span<const std::uint8_t>, std::uint64_t, std::uint64_t);

}  // namespace brisklet::zip
