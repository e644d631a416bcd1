#include "platform/stream_socket.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace brisklet::platform {

namespace {

// A pipe has no MSG_NOSIGNAL. SIGPIPE is held back on this thread for the one write, and a
// SIGPIPE that write raised is taken off again, so a vanished reader is EPIPE here too
// instead of the end of the process. One already pending belongs to someone else and stays.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size) {
    sigset_t pipe_signal;
    sigset_t previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool already_pending = sigismember(&pending, SIGPIPE) == 1;

    const ssize_t n = ::write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !already_pending) {
        const timespec no_wait{};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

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
            if (n < 0 && errno == ENOTSOCK) n = write_without_sigpipe(fd_, data.data(), data.size());
            if (n >= 0) return {static_cast<std::size_t>(n), 0};
            if (errno == EPIPE || errno == ECONNRESET) return {};
            if (errno != EINTR) return {0, errno};
        }
    }

    void shutdown() override { ::shutdown(fd_, SHUT_RDWR); }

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
