/*
 * Reads and writes length-prefixed frames over a byte stream. A frame starts with a little-endian
 * 32-bit length equal to the payload size plus kMinFrameLength, followed by a 32-bit id, one kind
 * byte and the payload. BufferedReader supplies the exact byte counts that read_frame needs, and
 * write_frame sends the head and then the payload in two writes.
 */
#include "core/fastmode/frame.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/fastmode/wire_error.h"
#include "core/little_endian.h"

namespace brisklet::fastmode {

namespace {

constexpr std::size_t kGrowthStep = 1 << 20;

Message io_error(int code) { return wire_error(platform::os_error_text(code)); }

}  // namespace

BufferedReader::BufferedReader(platform::ByteStream& stream, std::size_t capacity)
    : stream_(stream), capacity_(std::max<std::size_t>(capacity, 1)) {}

// Fails on a read error or on end of data, even partway through; bytes already copied into out
// stay there, but the caller gets an error.
Status BufferedReader::read_exact(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        if (begin_ < end_) {
            const std::size_t take = std::min(out.size(), end_ - begin_);
            std::memcpy(out.data(), buffer_.data() + begin_, take);
            begin_ += take;
            out = out.subspan(take);
            continue;
        }
        // Large reads go straight to the caller's memory; small ones refill the buffer.
        const bool direct = out.size() >= capacity_;
        // The buffer is allocated only on first use, and again after release().
        if (!direct && buffer_.size() != capacity_) buffer_.resize(capacity_);
        const platform::ReadResult got = direct ? stream_.read_some(out) : stream_.read_some(buffer_);
        if (got.error != 0) return io_error(got.error);
        if (got.count == 0) return wire_error("unexpected end of file");
        if (direct) {
            out = out.subspan(got.count);
        } else {
            begin_ = 0;
            end_ = got.count;
        }
    }
    return {};
}

void BufferedReader::release() {
    // Any bytes that were buffered but not yet read are discarded.
    buffer_.clear();
    buffer_.shrink_to_fit();
    begin_ = end_ = 0;
}

Result<Frame> read_frame(BufferedReader& reader) {
    std::uint8_t length_bytes[4];
    TRY(reader.read_exact(length_bytes));
    const std::uint32_t length = load_u32(length_bytes, 0);
    // The length is checked before any payload memory is allocated.
    if (length < kMinFrameLength || length > kMaxFrameLength) return wire_error("bad frame length");

    std::uint8_t head[5];
    TRY(reader.read_exact(head));
    Frame frame;
    frame.id = load_u32(head, 0);
    frame.kind = head[4];
    const std::size_t payload_length = length - kMinFrameLength;
    while (frame.payload.size() < payload_length) {
        const std::size_t had = frame.payload.size();
        // Growth is capped at max(had, 1 MiB), so memory tracks the bytes actually received; a 3
        // MiB payload grows to 1, 2, then 3 MiB.
        frame.payload.resize(had + std::min(payload_length - had, std::max(had, kGrowthStep)));
        TRY(reader.read_exact(std::span(frame.payload).subspan(had)));
    }
    return frame;
}

Status pipe_write_all(platform::ByteStream& stream, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const platform::ReadResult wrote = stream.write_some(data);
        if (wrote.error != 0) return io_error(wrote.error);
        if (wrote.count == 0) return io_error(EPIPE);  // the peer has gone
        data = data.subspan(wrote.count);
    }
    return {};
}

Status write_frame(platform::ByteStream& stream, std::uint32_t id, std::uint8_t kind,
                   std::span<const std::uint8_t> payload) {
    // This bound keeps the length written into the head within kMaxFrameLength, so read_frame
    // accepts it.
    if (payload.size() > kMaxFrameLength - kMinFrameLength) return wire_error("message too large");
    // The 9 bytes are the 4-byte length, the 4-byte id and the kind byte.
    std::uint8_t head[9];
    store_le(std::span(head).first(4), static_cast<std::uint32_t>(payload.size() + kMinFrameLength));
    store_le(std::span(head).subspan(4), id);
    head[8] = kind;
    TRY(pipe_write_all(stream, head));
    return pipe_write_all(stream, payload);
}

}  // namespace brisklet::fastmode
