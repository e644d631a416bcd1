/*
 * Starts an elevated helper through pkexec and hands back a byte stream to it once it connects
 * back over a private Unix socket. launch_helper binds a socket under a random name in the runtime
 * folder, starts the child through a HelperStarter with that path on its command line, then polls
 * in short slices for a connection, the child's exit, or a deadline. The deadline starts once the
 * child is no longer pkexec, unless the launch is marked remembered. A connecting peer is kept
 * only if it is root with the child's pid, and HelperStream then owns both the socket and the
 * child.
 */
#include "platform/helper_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "base/text.h"
#include "platform/file_io.h"
#include "platform/proc_stat.h"
#include "platform/random.h"
#include "platform/worker_thread.h"

extern char** environ;

namespace brisklet::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Longest single poll wait, so while no deadline is set the pkexec check is repeated at least
// every 100 ms.
constexpr std::chrono::milliseconds kSlice{100};

// Owns a descriptor: reset and the destructor close it, and release gives it up without closing.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Removes the bound socket file when the launch is over, whatever its outcome.
class SocketFile {
public:
    explicit SocketFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~SocketFile() { ::unlink(path_.c_str()); }
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;

private:
    std::filesystem::path path_;
};

// The connected helper; dropping it closes the socket, so the helper ends, and reaps it.
class HelperStream final : public ByteStream {
public:
    HelperStream(int fd, pid_t pid) : inner_(stream_from_descriptor(fd)), pid_(pid) {}
    ~HelperStream() override {
        // The stream is dropped before the reaper starts waiting, so the helper can see the closed
        // socket and end.
        inner_.reset();
        reap_child_later(pid_);
    }
    ReadResult read_some(std::span<std::uint8_t> out) override { return inner_->read_some(out); }
    ReadResult write_some(std::span<const std::uint8_t> data) override { return inner_->write_some(data); }
    void shutdown() override { inner_->shutdown(); }

private:
    std::unique_ptr<ByteStream> inner_;
    pid_t pid_;
};

// pkexec asks for the password before it runs the helper in place of itself.
bool still_pkexec(pid_t pid) {
    // An unreadable or unparsable stat file, for example once the child is gone, counts as not
    // pkexec, which starts the deadline.
    const auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto stat = text ? split_proc_stat(*text) : std::nullopt;
    return stat && stat->name == "pkexec";
}

// The child's exit code once it has ended (and is reaped), else nothing.
std::optional<int> ended(pid_t pid) {
    int status = 0;
    // With WNOHANG, 0 means the child is still running.
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == 0) return std::nullopt;
    if (got < 0) return -1;  // not ours to wait for any more
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child ended, or never connected, without being the helper.
SysError helper_ended(int code) { return SysError::from_errno(std::string(kHelperEndedCall), "", code); }

class PkexecStarter final : public HelperStarter {
public:
    explicit PkexecStarter(std::filesystem::path pkexec) : pkexec_(std::move(pkexec)) {}

    // The pkexec path becomes argv[0] and the given arguments follow. Standard input comes from
    // /dev/null, and other descriptors are inherited. The char pointers point into all, which
    // outlives the spawn.
    SysResult<HelperChild> start(const std::vector<std::string>& argv) override {
        std::vector<std::string> all{pkexec_.native()};
        all.insert(all.end(), argv.begin(), argv.end());
        std::vector<char*> args;
        for (std::string& a : all) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = -1;
        const int error = ::posix_spawn(&pid, pkexec_.c_str(), &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns its error number rather than setting errno.
        if (error != 0) return SysError::from_errno("posix_spawn", pkexec_.native(), error);
        return HelperChild{pid};
    }

private:
    std::filesystem::path pkexec_;
};

}  // namespace

std::shared_ptr<HelperStarter> pkexec_starter(std::filesystem::path pkexec) {
    return std::make_shared<PkexecStarter>(std::move(pkexec));
}

std::filesystem::path helper_socket_path(const std::filesystem::path& runtime_dir, int pid,
                                         const std::uint8_t (&random)[16]) {
    return runtime_dir / (std::string(kHelperSocketPrefix) + std::to_string(pid) + '-' + lower_hex(random));
}

// Checks the effective uid, so a setuid process counts as elevated.
bool is_process_elevated() { return ::geteuid() == 0; }

void reap_child_later(int pid) {
    // ended returns a value when the child is already reaped or cannot be waited for, so no thread
    // is started then.
    if (pid <= 0 || ended(pid)) return;
    auto reaper = start_thread("", [pid] { ::waitpid(pid, nullptr, 0); });
    // Without a thread the child stays a zombie until the program ends; nothing else is harmed.
    if (reaper.ok()) reaper->detach();  // ends when the child does
}

SysResult<std::unique_ptr<ByteStream>> launch_helper(const HelperLaunch& launch, HelperStarter& starter) {
    std::uint8_t random[16];
    if (!fill_random(random)) return SysError{std::string(kNoRandomnessCall), "", 0, "no randomness"};
    const std::filesystem::path path = helper_socket_path(launch.runtime_dir, ::getpid(), random);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so the length must be strictly less than its
    // size.
    if (path.native().size() >= sizeof address.sun_path)
        return SysError{"bind", "", 0, "the socket path is too long"};
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);

    // Non-blocking, so the accept loop below drains pending connections and stops when none are
    // left instead of blocking.
    Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) return SysError::from_errno("socket", "", errno);
    // A path that exists already is never replaced: the socket must be this launch's own.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return SysError::from_errno("bind", "", errno);
    // Made only after bind succeeded, so a failed bind never unlinks a file this launch did not
    // create.
    SocketFile remove_later(path);
    // Leaves only the owner and root able to connect.
    if (::chmod(path.c_str(), 0600) != 0) return SysError::from_errno("chmod", "", errno);
    if (::listen(listener.get(), 8) != 0) return SysError::from_errno("listen", "", errno);

    std::vector<std::string> argv{launch.program.native(), std::string(kElevatedHelperSwitch), path.native()};
    if (launch.remember) argv.emplace_back(kRememberSwitch);
    // A start failure is returned as it stands; the socket file is still removed on the way out.
    const pid_t child = TRY(starter.start(argv)).pid;
    // The pidfd becomes readable when the child exits and wakes the poll. If the call fails it is
    // -1, and only the listener is polled, so an exit is seen at the end of a slice.
    Descriptor exits(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));

    const auto began = Clock::now();
    std::optional<Clock::time_point> deadline;
    // For a remembered launch the deadline is fixed from the start and the pkexec check below is
    // skipped.
    if (launch.remembered) deadline = began + launch.remembered_wait;
    for (;;) {
        const auto now = Clock::now();
        // While pkexec is still prompting, the wait has no bound. For example, with a prompt_wait
        // of five seconds, the clock starts at the first slice where the child is no longer
        // pkexec.
        if (!deadline && !still_pkexec(child)) deadline = now + launch.prompt_wait;
        if (deadline && now >= *deadline) break;

        auto slice = kSlice;
        // The slice shrinks to the time left, rounded up so a remainder of 0.4 ms becomes 1 ms
        // rather than a zero-length poll.
        if (deadline) slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
        pollfd watched[2] = {{listener.get(), POLLIN, 0}, {exits.get(), POLLIN, 0}};
        const int ready = ::poll(watched, exits.get() >= 0 ? 2 : 1, static_cast<int>(slice.count()));
        // An interrupted poll just repeats. Any other poll error ends the wait as a timeout.
        if (ready < 0 && errno != EINTR) break;

        // Every waiting peer is looked at; only the started child, running as root, is kept.
        for (;;) {
            Descriptor peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (peer.get() < 0) break;
            ucred cred{};
            socklen_t size = sizeof cred;
            // On continue, peer closes the rejected connection.
            if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) continue;
            if (cred.uid != 0 || cred.pid != child) continue;
            return std::unique_ptr<ByteStream>(std::make_unique<HelperStream>(peer.release(), child));
        }
        // A child that exits without a kept connection ends the wait at once: pkexec's dismissed
        // code maps to ECANCELED, its not-authorised code to EACCES, and any other code to
        // ETIMEDOUT.
        if (const auto code = ended(child)) {
            if (*code == kPkexecDismissed) return helper_ended(ECANCELED);
            if (*code == kPkexecNotAuthorised) return helper_ended(EACCES);
            return helper_ended(ETIMEDOUT);
        }
    }
    // The child may still be running; a reaper collects it whenever it ends.
    reap_child_later(child);
    return helper_ended(ETIMEDOUT);
}

}  // namespace brisklet::platform
