/*
 * Starts the index helper program as a child process and talks to it over two descriptors: a Unix
 * socket pair carries request lines to its standard input, and a pipe carries its output back.
 * start_index_helper spawns the child with only the three standard streams and returns a
 * SpawnedHelper that owns the parent's ends. send_line writes one newline-terminated request, and
 * read_reply buffers output until a 0x01 byte ends a reply, each against a deadline built from the
 * caller's duration. send_kill signals the child and closes both descriptors, and reap then polls
 * for its exit; a child not reaped in time joins a shared, mutex-guarded list that every later
 * reap retries.
 */
#include "platform/index_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace brisklet::platform {
namespace {

// Formats an errno value as its strerror text followed by the number, e.g. code 2 gives "No such
// file or directory (os error 2)".
std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or `until` has passed: 1 ready, 0 not in time, -1 errno.
int wait_ready(int fd, short events, Clock::time_point until) {
    for (;;) {
        // Rounds the time left up to whole milliseconds, so a deadline 0.4 ms away still polls for
        // 1 ms instead of 0; a passed deadline gives a negative count, which is clamped to 0 below
        // so poll only checks readiness.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd ready{fd, events, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(std::max<long long>(0, left)));
        // A signal interrupting poll retries with the time that remains, recomputed from the fixed
        // deadline, so interruptions never stretch the total wait.
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : n;
    }
}

// Helpers killed whose reaping passed its wait: each later reaping reaps those that ended since.
std::mutex unreaped_lock;
std::vector<pid_t> unreaped;

void reap_ended_since() {
    std::lock_guard guard(unreaped_lock);
    std::erase_if(unreaped, [](pid_t pid) {
        int rc = 0;
        // WNOHANG returns 0 while the child still runs, which keeps it listed; a pid or an error
        // such as ECHILD removes it.
        while ((rc = ::waitpid(pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
        }
        return rc != 0;  // reaped, or no longer a child of ours
    });
}

// Owns the child's pid and the parent's ends of its input socket and output pipe; -1 in any of
// these marks it as closed or reaped.
class SpawnedHelper final : public IndexHelperChild {
public:
    SpawnedHelper(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
    // Never waits: a child not reaped at once is left to a later reaping.
    ~SpawnedHelper() override {
        // Even a zero wait kills the child and closes its descriptors through send_kill before
        // making a single waitpid check.
        if (!reap(std::chrono::milliseconds(0))) {
            std::lock_guard guard(unreaped_lock);
            unreaped.push_back(pid_);
        }
    }

    std::optional<std::string> send_line(std::string_view line, std::chrono::milliseconds wait) override {
        // After send_kill the input is -1, so a request then fails with the EPIPE text without
        // touching the socket.
        if (input_ < 0) return os_error(EPIPE);
        // One deadline covers the whole line, so a partial send followed by waits does not restart
        // the clock.
        const auto until = Clock::now() + wait;
        std::string bytes(line);
        bytes += '\n';
        std::size_t done = 0;
        while (done < bytes.size()) {
            // The input is a socket, so MSG_NOSIGNAL turns a gone reader into EPIPE.
            const ssize_t n = ::send(input_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            // MSG_DONTWAIT makes a full socket buffer return EAGAIN; the loop then waits for room
            // until the deadline and resends only the unsent remainder.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const int ready = wait_ready(input_, POLLOUT, until);
                if (ready < 0) return os_error(errno);
                if (ready == 0) return std::string("the index helper took no request within the wait");
                continue;
            }
            if (n < 0) return os_error(errno);
            done += static_cast<std::size_t>(n);
        }
        return std::nullopt;
    }

    HelperReply read_reply(std::chrono::milliseconds wait) override {
        HelperReply reply;
        if (output_ < 0) {
            reply.error = os_error(EBADF);
            return reply;
        }
        const auto until = Clock::now() + wait;
        for (;;) {
            // A reply ends at the first 0x01 byte and is returned with that byte; bytes read past
            // it stay in buffer_ as the start of the next reply.
            if (const auto end = buffer_.find('\x01'); end != std::string::npos) {
                reply.ok = true;
                reply.bytes = buffer_.substr(0, end + 1);
                buffer_.erase(0, end + 1);
                return reply;
            }
            // Buffered bytes are checked before any wait, so a reply that is already fully read
            // returns even when the deadline has passed.
            const int ready = wait_ready(output_, POLLIN, until);
            if (ready == 0) {
                reply.timed_out = true;
                reply.error = "no reply within the wait";
                return reply;
            }
            if (ready < 0) {
                reply.error = os_error(errno);
                return reply;
            }
            char chunk[8192];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                reply.error = os_error(errno);
                return reply;
            }
            // A read of 0 means the child closed its output, for example by exiting, so no more
            // bytes can complete the reply.
            if (n == 0) {
                reply.error = "the index helper's output ended before its reply";
                return reply;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void kill() override {
        send_kill();
        if (pid_ > 0) {
            // Blocks until the child is reaped, unlike reap, which gives up at its deadline; a
            // waitpid error other than EINTR also ends the wait.
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

    void send_kill() override {
        // killed_ keeps a second call from signalling a pid that may already be reaped;
        // descriptors are reset to -1 so repeated calls never close them twice.
        if (pid_ > 0 && !killed_) ::kill(pid_, SIGKILL);
        killed_ = true;
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (output_ >= 0) ::close(output_);
        output_ = -1;
        buffer_.clear();
    }

    bool reap(std::chrono::milliseconds wait) override {
        send_kill();
        // Each reap also retries children that earlier destructors left unreaped.
        reap_ended_since();
        const auto until = Clock::now() + wait;
        // A child held in the kernel ends only once its call returns: looked at now and then.
        auto pause = std::chrono::milliseconds(1);
        while (pid_ > 0) {
            const pid_t rc = ::waitpid(pid_, nullptr, WNOHANG);
            if (rc < 0 && errno == EINTR) continue;
            // Any nonzero result, whether the child's pid or an error such as ECHILD, counts as
            // reaped and clears pid_.
            if (rc != 0) {
                pid_ = -1;
                break;
            }
            const auto now = Clock::now();
            if (now >= until) return false;
            std::this_thread::sleep_for(std::min<Clock::duration>(pause, until - now));
            // The sleep doubles from 1 ms to a 50 ms cap (1, 2, 4, 8, 16, 32, 50, 50) and is cut
            // short so it never runs past the deadline.
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
        return true;
    }

    int pid() const override { return pid_; }

private:
    pid_t pid_;
    int input_;
    int output_;
    std::string buffer_;
    bool killed_ = false;
};

}  // namespace

// Returns either an error text or a child; each failure path closes every descriptor made so far.
HelperStart start_index_helper(const std::filesystem::path& program, const std::vector<std::string>& args) {
    HelperStart start;
    int input[2];
    // The close-on-exec flags keep these descriptors out of other programs this process runs; the
    // child still gets its ends, because the copies made by dup2 do not carry that flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        start.error = os_error(errno);
        return start;
    }
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        start.error = os_error(errno);
        ::close(input[0]);
        ::close(input[1]);
        return start;
    }
    // Nothing but the three standard streams reaches the child: descriptors from 3 up are closed
    // in it, whoever opened them and however.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[1], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    // The child starts with no blocked signals and with SIGPIPE at its default action, whatever
    // the parent has blocked or ignored.
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argv[0] is the program path; argv points into argv_text, so those strings must outlive the
    // posix_spawn call.
    std::vector<std::string> argv_text{program.native()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno, hence os_error(rc) below.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(input[1]);
    ::close(output[1]);
    // The parent's copies of the child's ends are closed above in both cases; otherwise the output
    // pipe would keep a writer and read_reply would never see its end after the child exits.
    if (rc != 0) {
        ::close(input[0]);
        ::close(output[0]);
        start.error = os_error(rc);
        return start;
    }
    start.child = std::make_unique<SpawnedHelper>(pid, input[0], output[0]);
    return start;
}

std::filesystem::path index_helper_program() {
    std::error_code ec;
    // Looks next to the running executable; if /proc/self/exe cannot be read, the bare name is
    // returned, which posix_spawn resolves against the current directory because it does not
    // search PATH.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "brisklet-index-helper";
    return self.parent_path() / "brisklet-index-helper";
}

}  // namespace brisklet::platform
