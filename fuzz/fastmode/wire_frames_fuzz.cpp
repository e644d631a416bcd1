// The input is what arrives on the helper's socket: frames back to back. Every frame is
// decoded both as a request (the helper's side) and as a reply (the program's side).

#include <algorithm>
#include <cstdint>
#include <span>

#include "core/fastmode/frame.h"
#include "core/fastmode/messages.h"

namespace {

class InputStream final : public brisklet::platform::ByteStream {
public:
    InputStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    brisklet::platform::ReadResult read_some(std::span<std::uint8_t> out) override {
        // Short reads, so frames straddle the reader's buffer refills.
        const std::size_t n = std::min({out.size(), size_ - at_, std::size_t{777}});
        std::copy_n(data_ + at_, n, out.data());
        at_ += n;
        return {n, 0};
    }
    brisklet::platform::ReadResult write_some(std::span<const std::uint8_t> data) override { return {data.size(), 0}; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brisklet::fastmode;
    InputStream stream(data, size);
    BufferedReader reader(stream, kHelperReadBuffer);
    for (;;) {
        auto frame = read_frame(reader);
        if (!frame.ok()) break;
        auto request = decode_request_payload(frame->kind, frame->payload);
        auto response = decode_response(frame->kind, frame->payload);
        // What decodes must survive encoding and decoding again unchanged.
        if (request.ok()) {
            const Encoded again = encode_request(*request);
            auto back = decode_request_payload(again.kind, again.payload);
            if (!back.ok() || !(*back == *request)) __builtin_trap();
        }
        if (response.ok()) {
            const Encoded again = encode_response(*response);
            auto back = decode_response(again.kind, again.payload);
            if (!back.ok() || !(*back == *response)) __builtin_trap();
        }
    }
    return 0;
}
