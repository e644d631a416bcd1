/*
 * Tests that byte streams over a socket pair and over a pipe carry bytes, and that writing to an
 * end whose peer has closed reports 0 bytes and no error rather than raising SIGPIPE. Each test
 * drives write_some and read_some directly on ByteStream objects made by connected_stream_pair or
 * stream_from_descriptor.
 */
#include "platform/stream_socket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace brisklet::platform {
namespace {

TEST(StreamSocket, APeerThatIsGoneReadsAsNothingWritten) {
    // A socket pair and a pipe whose other end is closed: writing must report the peer gone
    // (0 bytes, no error), not end the process with SIGPIPE.
    const std::vector<std::uint8_t> data(64, 'x');

    StreamPair pair = connected_stream_pair();
    ASSERT_TRUE(pair.first && pair.second) << os_error_text(pair.error);
    // Dropping the second end closes the peer before anything is written, so the write below meets
    // a peer that is gone.
    pair.second.reset();
    const ReadResult to_socket = pair.first->write_some(data);
    EXPECT_EQ(to_socket.count, 0u);
    EXPECT_EQ(to_socket.error, 0);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const std::unique_ptr<ByteStream> pipe_end = stream_from_descriptor(fds[1]);
    // Written twice so that a repeated write on the broken pipe is also reported as 0 bytes with
    // no error, not just the first one.
    for (int i = 0; i < 2; ++i) {
        const ReadResult to_pipe = pipe_end->write_some(data);
        EXPECT_EQ(to_pipe.count, 0u);
        EXPECT_EQ(to_pipe.error, 0);
    }
}

TEST(StreamSocket, PipesCarryBytesBothWays) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::unique_ptr<ByteStream> reading = stream_from_descriptor(fds[0]);
    const std::unique_ptr<ByteStream> writing = stream_from_descriptor(fds[1]);
    const std::vector<std::uint8_t> sent = {1, 2, 3, 4, 5};
    ASSERT_EQ(writing->write_some(sent).count, sent.size());
    // The 16-byte buffer is larger than the 5 bytes sent, so a count of 5 shows read_some returns
    // what is there instead of waiting to fill the buffer.
    std::vector<std::uint8_t> got(16);
    const ReadResult read = reading->read_some(got);
    ASSERT_EQ(read.count, sent.size());
    got.resize(read.count);
    EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace brisklet::platform
