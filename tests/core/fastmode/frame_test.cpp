/*
 * Tests the length-prefixed frame format, in which each frame is a four-byte little-endian length
 * followed by a four-byte id, a one-byte kind and the payload. The length counts the id, the kind
 * and the payload. A scripted stream serves bytes a few at a time and records what is written, so
 * the tests can drive read_frame through a BufferedReader and check send_request, send_response
 * and write_frame byte for byte. The same code then runs over a real connected socket pair, with a
 * writer thread on the other end.
 */
#include "core/fastmode/frame.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/fastmode/messages.h"
#include "core/fastmode/wire_error.h"

namespace brisklet::fastmode {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A stream that serves fixed bytes in small pieces and keeps what is written.
class ScriptedStream final : public platform::ByteStream {
public:
    // Pieces default to 3 bytes, so even the four-byte length arrives split over two reads.
    explicit ScriptedStream(Bytes incoming, std::size_t piece = 3) : in_(std::move(incoming)), piece_(piece) {}
    platform::ReadResult read_some(std::span<std::uint8_t> out) override {
        // Takes the smallest of the caller's room, the piece size and the bytes left. Once every
        // byte has been served it returns 0, which the reader treats as the end of data.
        const std::size_t n = std::min({out.size(), piece_, in_.size() - at_});
        std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
        at_ += n;
        // Records the largest buffer a reader offered, not the number of bytes served.
        largest_read_ = std::max(largest_read_, out.size());
        return {n, 0};
    }
    platform::ReadResult write_some(std::span<const std::uint8_t> data) override {
        // A closed stream returns an empty result, and the writer turns that into the failure
        // checked in WritingToAPeerThatIsGoneFails.
        if (closed_) return {};
        // Taking at most one piece per call makes every writer loop until the whole frame is out.
        const std::size_t n = std::min(data.size(), piece_);
        written.insert(written.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        return {n, 0};
    }
    Bytes written;
    bool closed_ = false;
    std::size_t largest_read_ = 0;

private:
    Bytes in_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

// Reads one frame from bytes served three at a time, through a reader with the helper's buffer
// size by default.
Result<Frame> frame_from(Bytes bytes, std::size_t buffer = kHelperReadBuffer) {
    ScriptedStream stream(std::move(bytes));
    BufferedReader reader(stream, buffer);
    return read_frame(reader);
}

TEST(Frame, WritesTheDocumentedBytes) {
    ScriptedStream cancel({});
    ASSERT_TRUE(send_request(cancel, 7, request::Cancel{}).ok());
    // The length 5 covers the id (7) and the kind byte (3); a cancel carries no payload.
    EXPECT_EQ(cancel.written, (Bytes{0x05, 0, 0, 0, 0x07, 0, 0, 0, 0x03}));

    ScriptedStream progress({});
    ASSERT_TRUE(send_response(progress, 7, response::Progress{2, 10, 4096}).ok());
    // 0x1D is 29: 4 id bytes, 1 kind byte (1) and three 8-byte little-endian counts. 4096 is
    // 0x1000, which is why its first two bytes are 0x00 and 0x10.
    EXPECT_EQ(progress.written, (Bytes{0x1D, 0, 0, 0, 0x07, 0, 0, 0, 0x01, 2, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0,
                                       0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0}));
}

TEST(Frame, ChecksTheLengthBeforeReadingOn) {
    struct Case {
        Bytes bytes;
        const char* want;  // nullptr: a frame
    };
    // The cases place the accepted lengths between 5 (an id plus a kind) and 0x40000000. A length
    // inside that range whose bytes never come fails as the end of file, not as a bad length.
    const Case cases[] = {
        {{0x04, 0, 0, 0, 1, 0, 0, 0}, "bad frame length"},
        {{0x01, 0, 0, 0x40, 1, 0, 0, 0, 3}, "bad frame length"},  // 0x40000001
        {{0xFF, 0xFF, 0xFF, 0xFF}, "bad frame length"},
        {{0x05, 0, 0, 0, 9, 0, 0, 0, 3}, nullptr},
        {{0x05, 0, 0}, "unexpected end of file"},
        {{}, "unexpected end of file"},
        {{0x06, 0, 0, 0, 9, 0, 0, 0, 3}, "unexpected end of file"},  // the peer closed mid-frame
        {{0x00, 0, 0, 0x40, 9, 0, 0, 0, 3, 1, 2}, "unexpected end of file"},  // 1 GiB announced, 2 bytes sent
    };
    for (const Case& c : cases) {
        auto frame = frame_from(c.bytes);
        if (!c.want) {
            ASSERT_TRUE(frame.ok());
            EXPECT_EQ(frame->id, 9u);
            EXPECT_EQ(frame->kind, 3);
            EXPECT_TRUE(frame->payload.empty());
            // Kind 3 with an empty payload decodes as a request, the same cancel that
            // WritesTheDocumentedBytes sends.
            EXPECT_TRUE(decode_request_payload(frame->kind, frame->payload).ok());
            continue;
        }
        ASSERT_FALSE(frame.ok()) << c.want;
        EXPECT_EQ(wire_error_text(frame.error()), c.want);
    }
}

TEST(Frame, PayloadsLargerThanTheBufferArriveWhole) {
    Bytes payload(3 * kHelperReadBuffer + 17);
    // Multiplying by 7 and wrapping at 256 means a misplaced or repeated byte changes the content.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    ScriptedStream out({}, 1000);
    ASSERT_TRUE(write_frame(out, 42, 2, payload).ok());
    out.written.insert(out.written.end(), {0x05, 0, 0, 0, 43, 0, 0, 0, 3});  // a second frame behind it

    // Reading 5000 bytes at a time means the read that ends the first frame also pulls in part of
    // the second. The same reader must keep those bytes for the next read_frame.
    ScriptedStream in(out.written, 5000);
    BufferedReader reader(in, kHelperReadBuffer);
    auto first = read_frame(reader);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->id, 42u);
    EXPECT_EQ(first->payload, payload);
    auto second = read_frame(reader);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->id, 43u);
}

TEST(Frame, WritingToAPeerThatIsGoneFails) {
    ScriptedStream stream({});
    stream.closed_ = true;
    auto sent = send_response(stream, 1, response::Error{"x"});
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().key(), "error.elevated.failed");
    EXPECT_NE(wire_error_text(sent.error()).find("(os error 32)"), std::string::npos);
}

TEST(Frame, TravelsOverALocalSocket) {
    platform::StreamPair pair = platform::connected_stream_pair();
    ASSERT_TRUE(pair.first && pair.second) << platform::os_error_text(pair.error);

    scan::RawFolder tree;
    tree.name = "/mnt/c";
    // The 20000 files make the tree frame large. Sending it runs on a thread of its own while this
    // thread reads, since a single thread could block once the socket is full.
    for (int i = 0; i < 20000; ++i) tree.files.push_back({"file " + std::to_string(i), std::uint64_t(i) * 4096, 1});
    std::thread writer([&] {
        EXPECT_TRUE(send_response(*pair.first, 5, response::Tree{tree}).ok());
        EXPECT_TRUE(send_response(*pair.first, 5, response::Progress{1, 2, 3}).ok());
        pair.first.reset();  // close: the reader sees the end of data
    });
    BufferedReader reader(*pair.second, kProgramReadBuffer);
    auto first = read_frame(reader);
    ASSERT_TRUE(first.ok());
    auto decoded = decode_response(first->kind, first->payload);
    ASSERT_TRUE(decoded.ok()) << wire_error_text(decoded.error());
    EXPECT_EQ(std::get<response::Tree>(*decoded).folder, tree);
    auto second = read_frame(reader);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->kind, kResponseProgress);
    // Joining makes sure the writer has reset its end, so the next read meets the end of data.
    writer.join();
    auto end = read_frame(reader);
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(wire_error_text(end.error()), "unexpected end of file");
}

}  // namespace
}  // namespace brisklet::fastmode
