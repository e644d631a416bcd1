#include "platform/capped_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "platform/linux/unique_fd.h"

extern char** environ;

namespace brisklet::platform {
namespace {

constexpr std::size_t kErrKeep = 64 * 1024;
constexpr std::size_t kChunk = 64 * 1024;

std::string system_text(int error) { return std::system_category().message(error); }

// Our end and the child's end of one standard stream. Both are close-on-exec, so children that
// other threads start at the same time never keep our streams open.
struct Stream {
    UniqueFd ours;
    UniqueFd theirs;
};

bool make_pipe(Stream& stream, bool child_reads) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    stream.ours.take(child_reads ? fds[1] : fds[0]);
    stream.theirs.take(child_reads ? fds[0] : fds[1]);
    return true;
}

// The input goes through a socket pair so that writing to a child that has gone gives EPIPE
// (with MSG_NOSIGNAL) instead of a SIGPIPE for the whole process.
bool make_input_socket(Stream& stream) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    stream.ours.take(fds[0]);
    stream.theirs.take(fds[1]);
    shutdown(fds[0], SHUT_RD);
    return true;
}

void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::vector<char*> make_argv(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Starts the child with its three standard streams in place; returns its pid or an errno.
int spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args, int in_fd,
                int out_fd, int err_fd, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);

    // The child starts with default signal handling, whatever this process ignores or blocks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv = make_argv(program, args);
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// Waits for the child; false with errno set when waiting fails.
bool wait_child(pid_t pid, int& exit_code) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    if (WIFEXITED(status))
        exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exit_code = 128 + WTERMSIG(status);
    return true;
}

// Moves the data between this process and the child until both output streams end, the output
// passes the cap, or writing the input fails.
class Exchange {
public:
    Exchange(int in_fd, int out_fd, int err_fd, int stop_fd, const std::optional<std::string>& input,
             std::uint64_t cap)
        : in_fd_(in_fd), out_fd_(out_fd), err_fd_(err_fd), stop_fd_(stop_fd), input_(input), cap_(cap) {}

    // Ends the exchange once the child `pid` has made no progress for `stall`, or has run for
    // `outer` in all (either unbounded at zero).
    void watch(pid_t pid, std::chrono::milliseconds stall, std::chrono::milliseconds outer) {
        pid_ = pid;
        stall_ = stall;
        outer_ = outer;
    }

    CappedRun::Outcome run(CappedRun& result) {
        using Clock = std::chrono::steady_clock;
        std::optional<std::uint64_t> progress = stall_.count() > 0 ? process_progress(pid_) : std::nullopt;
        const auto started = Clock::now();
        auto progressed = started;
        while (out_fd_ >= 0 || err_fd_ >= 0) {
            if (outer_.count() > 0 && Clock::now() - started >= outer_) return CappedRun::Outcome::overdue;
            pollfd fds[4];
            nfds_t n = 0;
            int stop_slot = add(fds, n, stop_fd_, POLLIN);
            int in_slot = add(fds, n, in_fd_, POLLOUT);
            int out_slot = add(fds, n, out_fd_, POLLIN);
            int err_slot = add(fds, n, err_fd_, POLLIN);
            // A stall, and the outer bound, are looked for about once a second.
            const auto bound = stall_.count() > 0 && outer_.count() > 0 ? std::min(stall_, outer_)
                               : stall_.count() > 0                     ? stall_
                                                                        : outer_;
            const int wait = bound.count() > 0 ? static_cast<int>(std::min<std::int64_t>(1000, bound.count())) : -1;
            const int ready = poll(fds, n, wait);
            if (ready < 0) {
                if (errno == EINTR) continue;
                result.error = system_text(errno);
                return CappedRun::Outcome::wait_failed;
            }
            if (stall_.count() > 0) {
                const auto now = Clock::now();
                const auto seen = process_progress(pid_);
                if (ready > 0 || (seen && seen != progress)) progressed = now;
                if (seen) progress = seen;
                if (now - progressed >= stall_) return CappedRun::Outcome::stalled;
            }
            if (stop_slot >= 0 && fds[stop_slot].revents != 0) return CappedRun::Outcome::stopped;
            if (in_slot >= 0 && fds[in_slot].revents != 0 && !write_input(result))
                return CappedRun::Outcome::write_failed;
            if (out_slot >= 0 && fds[out_slot].revents != 0 && !read_output(result.out))
                return CappedRun::Outcome::too_large;
            if (err_slot >= 0 && fds[err_slot].revents != 0) read_errors(result.err);
        }
        return CappedRun::Outcome::exited;
    }

private:
    static int add(pollfd* fds, nfds_t& n, int fd, short events) {
        if (fd < 0) return -1;
        fds[n] = pollfd{fd, events, 0};
        return static_cast<int>(n++);
    }

    bool write_input(CappedRun& result) {
        const std::string& data = *input_;
        while (written_ < data.size()) {
            ssize_t k = send(in_fd_, data.data() + written_, data.size() - written_, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k > 0) {
                written_ += static_cast<std::size_t>(k);
                continue;
            }
            if (k < 0 && errno == EINTR) continue;
            if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            result.error = system_text(errno);
            return false;
        }
        shutdown(in_fd_, SHUT_WR);
        in_fd_ = -1;
        return true;
    }

    // false once the output holds more than the cap.
    bool read_output(std::string& out) {
        std::uint64_t room = cap_ - std::min<std::uint64_t>(cap_, out.size());
        std::size_t want = room >= kChunk ? kChunk : static_cast<std::size_t>(room) + 1;
        std::size_t had = out.size();
        out.resize(had + want);
        ssize_t k = ::read(out_fd_, out.data() + had, want);
        out.resize(had + (k > 0 ? static_cast<std::size_t>(k) : 0));
        if (k == 0 || (k < 0 && errno != EINTR && errno != EAGAIN)) out_fd_ = -1;
        return out.size() <= cap_;
    }

    void read_errors(std::string& err) {
        char buffer[4096];
        ssize_t k = ::read(err_fd_, buffer, sizeof buffer);
        if (k == 0 || (k < 0 && errno != EINTR && errno != EAGAIN)) {
            err_fd_ = -1;
            return;
        }
        if (k < 0) return;
        std::size_t keep = std::min(static_cast<std::size_t>(k), kErrKeep - std::min(kErrKeep, err.size()));
        err.append(buffer, keep);
    }

    int in_fd_;
    int out_fd_;
    int err_fd_;
    int stop_fd_;
    const std::optional<std::string>& input_;
    std::uint64_t cap_;
    std::size_t written_ = 0;
    pid_t pid_ = 0;
    std::chrono::milliseconds stall_{0};
    std::chrono::milliseconds outer_{0};
};

// The number after `key` in a /proc text of "key: value" lines.
std::optional<std::uint64_t> field_after(std::string_view text, std::string_view key) {
    const auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + key.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc()) return std::nullopt;
    return value;
}

// A small /proc file of the process, whole; empty when it cannot be read.
std::string proc_text(int pid, const char* name) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", pid, name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text(4096, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t k = ::read(fd, text.data() + got, text.size() - got);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        got += static_cast<std::size_t>(k);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

}  // namespace

ProcessStop::ProcessStop() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        read_fd_ = fds[0];
        write_fd_ = fds[1];
    }
}

ProcessStop::~ProcessStop() {
    if (read_fd_ >= 0) ::close(read_fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
}

void ProcessStop::stop() {
    const char one = 1;
    // The pipe stays readable from the first byte on; a full pipe is stopped already.
    while (::write(write_fd_, &one, 1) < 0 && errno == EINTR) {
    }
}

bool ProcessStop::stopped() const {
    pollfd ready{read_fd_, POLLIN, 0};
    return read_fd_ < 0 || poll(&ready, 1, 0) > 0;
}

std::filesystem::path curl_program() { return "/usr/bin/curl"; }

std::optional<std::uint64_t> process_progress(int pid) {
    // The processor times are fields 14 and 15, after the name in parentheses (which may hold any byte).
    const std::string stat = proc_text(pid, "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(stat).substr(close + 1);
    std::uint64_t ticks = 0;
    for (int field = 3; field <= 15 && !rest.empty(); ++field) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const auto space = rest.find(' ');
        const std::string_view value = rest.substr(0, space);
        if (field >= 14) {
            std::uint64_t n = 0;
            if (std::from_chars(value.data(), value.data() + value.size(), n).ec != std::errc()) return std::nullopt;
            ticks += n;
        }
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space);
    }
    // Bytes read and written by the process's calls, from the cache or not; a process whose io
    // record is closed to us still counts by its processor time.
    const std::string io = proc_text(pid, "io");
    return ticks + field_after(io, "rchar:").value_or(0) + field_after(io, "wchar:").value_or(0);
}

CappedRun run_capped(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::optional<std::string>& input, std::uint64_t out_cap, const ProcessStop* stop,
                     std::chrono::milliseconds stall, std::chrono::milliseconds outer) {
    CappedRun result;
    if (stop && stop->stopped()) {
        result.outcome = CappedRun::Outcome::stopped;
        return result;
    }
    Stream in, out, err;
    if ((input && !make_input_socket(in)) || !make_pipe(out, false) || !make_pipe(err, false)) {
        result.error = system_text(errno);
        return result;
    }

    pid_t pid = 0;
    int rc = spawn_child(program, args, in.theirs.get(), out.theirs.get(), err.theirs.get(), pid);
    in.theirs.reset();
    out.theirs.reset();
    err.theirs.reset();
    if (rc != 0) {
        result.error = system_text(rc);
        return result;
    }

    if (in.ours.get() >= 0) set_nonblocking(in.ours.get());
    set_nonblocking(out.ours.get());
    set_nonblocking(err.ours.get());
    Exchange exchange(in.ours.get(), out.ours.get(), err.ours.get(), stop ? stop->ready_fd() : -1, input, out_cap);
    exchange.watch(pid, stall, outer);
    result.outcome = exchange.run(result);
    if (result.outcome != CappedRun::Outcome::exited) kill(pid, SIGKILL);
    in.ours.reset();
    out.ours.reset();
    err.ours.reset();

    int exit_code = -1;
    if (!wait_child(pid, exit_code) && result.outcome == CappedRun::Outcome::exited) {
        result.outcome = CappedRun::Outcome::wait_failed;
        result.error = system_text(errno);
    }
    result.exit_code = exit_code;
    return result;
}

}  // namespace brisklet::platform
