#include "platform/stream_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace brisklet::platform {

namespace {

class DescriptorStream final : public ByteStream {
public:
    explicit DescriptorStream(int fd) : fd_(fd) {}
    ~DescriptorStream() override { ::close(fd_); }
    DescriptorStream(const DescriptorStream&) = delete;
    DescriptorStream& operator=(const DescriptorStream&) = delete;

    ReadResult read_some(std::span<std::uint8_t> out) override {
        for (;;) {
            const ssize_t n = ::read(fd_, out.data(), out.size());
            if (n >= 0) return {static_cast<std::size_t>(n), 0};
            if (errno == ECONNRESET) return {};  // the peer is gone: end of data
            if (errno != EINTR) return {0, errno};
        }
    }

    ReadResult write_some(std::span<const std::uint8_t> data) override {
        for (;;) {
            // MSG_NOSIGNAL: a vanished peer is an error value, not SIGPIPE.
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, data.data(), data.size());
            if (n >= 0) return {static_cast<std::size_t>(n), 0};
            if (errno == EPIPE || errno == ECONNRESET) return {};
            if (errno != EINTR) return {0, errno};
        }
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<ByteStream> stream_from_descriptor(int fd) { return std::make_unique<DescriptorStream>(fd); }

StreamPair connected_stream_pair() {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {nullptr, nullptr, errno};
    return {stream_from_descriptor(fds[0]), stream_from_descriptor(fds[1]), 0};
}

}  // namespace brisklet::platform
