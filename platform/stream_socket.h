#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/byte_source.h"

namespace brisklet::platform {

// A duplex byte stream such as the helper's socket. One thread may read while others write
// (the writers serialise themselves).
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Reads what is there, up to out.size() bytes; 0 when the peer has closed its end.
    virtual ReadResult read_some(std::span<std::uint8_t> out) = 0;
    // Writes up to data.size() bytes; 0 when the peer is gone. Interrupted calls are retried.
    virtual ReadResult write_some(std::span<const std::uint8_t> data) = 0;
    // Ends both directions at once: the peer and a blocked reader here see the end of data. The
    // stream stays open until it is dropped.
    virtual void shutdown() {}
};

// Takes over a connected stream socket (or pipe) and closes it when dropped.
std::unique_ptr<ByteStream> stream_from_descriptor(int fd);

struct StreamPair {
    std::unique_ptr<ByteStream> first;
    std::unique_ptr<ByteStream> second;
    int error = 0;
};

// Two connected local stream sockets.
StreamPair connected_stream_pair();

}  // namespace brisklet::platform
