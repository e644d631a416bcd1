#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "platform/stream_socket.h"

namespace brisklet::fastmode {

// Frame length field: the bytes after it, id + kind + payload.
inline constexpr std::uint32_t kMinFrameLength = 5;
inline constexpr std::uint32_t kMaxFrameLength = 0x40000000;

// Buffer sizes of the two ends' readers.
inline constexpr std::size_t kProgramReadBuffer = 1 << 20;
inline constexpr std::size_t kHelperReadBuffer = 8 << 10;

struct Frame {
    std::uint32_t id = 0;
    std::uint8_t kind = 0;
    std::vector<std::uint8_t> payload;
};

// Reads a stream through a buffer of fixed capacity.
class BufferedReader {
public:
    BufferedReader(platform::ByteStream& stream, std::size_t capacity);

    // Fills `out` completely; the end of data before that is "unexpected end of file".
    Status read_exact(std::span<std::uint8_t> out);
    // Releases the buffer (the connection is over).
    void release();

private:
    platform::ByteStream& stream_;
    std::size_t capacity_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Reads one frame: the length (refused outside 5..1 GiB before anything is allocated), then
// exactly that many bytes. Memory grows with the bytes that arrive, not with the length a
// peer announces.
Result<Frame> read_frame(BufferedReader& reader);

// Writes a whole buffer; a write that takes nothing means the peer is gone.
Status pipe_write_all(platform::ByteStream& stream, std::span<const std::uint8_t> data);

// Writes the 9-byte header and the payload as two writes: callers hold their writer lock
// around the whole frame. A payload too long for a frame the peer accepts is refused.
Status write_frame(platform::ByteStream& stream, std::uint32_t id, std::uint8_t kind,
                   std::span<const std::uint8_t> payload);

}  // namespace brisklet::fastmode
