/*
 * Keeps one running copy of the program per user and lets each later launch pass its arguments to
 * that copy over a Unix stream socket. A private per-user folder holds a lock file and the socket.
 * InstanceLock takes the lock file with a non-blocking exclusive flock. A launch that cannot get
 * the lock calls hand_off, which connects, checks through SO_PEERCRED and the process image that
 * the listener is this same program, and then writes the joined message. The lock holder calls
 * InstanceServer::listen once and then accept_one repeatedly; accept_one uses poll to watch the
 * listening socket and every partly read client at once.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/identity.h"

namespace brisklet::platform {
namespace {

namespace fs = std::filesystem;

// A folder we may trust: a real folder (not a link) owned by this user, closed to everyone else.
bool is_private_folder(const fs::path& dir) {
    struct stat st {};
    // lstat does not follow links, so a link that points at a folder is not a directory here and
    // is refused.
    if (lstat(dir.c_str(), &st) != 0) return false;
    // The 077 mask covers the group and other bits: mode 0700 passes, and 0750 or 0711 fails.
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::optional<fs::path> make_private_folder(const fs::path& dir) {
    // EEXIST lets an existing folder be reused, but only after the private-folder check below; a
    // folder another user made first under /tmp fails the owner test.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!is_private_folder(dir)) return std::nullopt;
    return dir;
}

std::optional<fs::path> xdg_runtime_base() {
    const char* env = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute value is taken; an unset, empty or relative XDG_RUNTIME_DIR falls through
    // to /tmp.
    if (env == nullptr || env[0] != '/') return std::nullopt;
    fs::path base(env);
    struct stat st {};
    // This stat follows links and does not check the mode. The folder made inside this base gets
    // the full private check instead.
    if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return std::nullopt;
    return base;
}

bool fill_address(const fs::path& path, sockaddr_un& addr) {
    const std::string& text = path.native();
    // The check uses >= so that at least one zeroed byte stays after the copied path. On Linux
    // sun_path is 108 bytes, so a 107-byte path fits and a 108-byte path is refused.
    if (text.empty() || text.size() >= sizeof(addr.sun_path)) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, text.data(), text.size());
    return true;
}

std::optional<ucred> peer_credentials(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the pid, uid and gid the peer had when the connection was made.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred;
}

// The peer runs as this user and its executable is this same program.
bool peer_is_our_program(int fd) {
    const auto cred = peer_credentials(fd);
    if (!cred || cred->uid != getuid()) return false;
    const auto theirs = process_image_path(cred->pid);
    const auto ours = process_image_path(getpid());
    // If either image path cannot be read, the peer counts as not this program.
    if (!theirs || !ours) return false;
    return same_program_image(*theirs, *ours);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a vanished reader an EPIPE error instead of a SIGPIPE.
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send that returns zero is also a failure, so the loop cannot spin without making
        // progress.
        if (n <= 0) return false;
        // After a partial send, only the bytes not yet sent are tried again.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int connect_to(const fs::path& socket_path) {
    sockaddr_un addr{};
    if (!fill_address(socket_path, addr)) return -1;
    // The socket is blocking, so connect waits here, and SOCK_CLOEXEC keeps the descriptor out of
    // programs started by exec.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

enum class ReadState { open, ended, failed };

// Reads what the client has sent so far without waiting: `ended` once it has closed, `failed`
// when the read failed or the message outgrew the limit.
ReadState read_available(int fd, std::string& message) {
    char chunk[4096];
    while (true) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // The client sockets are non-blocking: EAGAIN means everything sent so far has been read
        // and the connection is still open.
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::open : ReadState::failed;
        if (n == 0) return ReadState::ended;
        message.append(chunk, static_cast<std::size_t>(n));
        // The size is checked after each append, so the buffer can grow up to 4096 bytes past the
        // limit before the read reports failed.
        if (message.size() > kInstanceMessageLimit) return ReadState::failed;
    }
}

}  // namespace

std::optional<fs::path> instance_runtime_dir() {
    // When XDG_RUNTIME_DIR is usable, a failure to make the folder there is final: /tmp is not
    // tried.
    if (const auto base = xdg_runtime_base()) return make_private_folder(*base / "Brisklet");
    // The fallback folder name ends in the uid, so uid 1000 gets a folder ending in -1000.
    return make_private_folder(fs::path("/tmp") / ("brisklet-" + std::to_string(getuid())));
}

fs::path instance_lock_path(const fs::path& runtime_dir, std::string_view instance_name) {
    return runtime_dir / (std::string(instance_name) + ".lock");
}

fs::path instance_socket_path(const fs::path& runtime_dir, std::string_view instance_name) {
    // The socket name also carries the uid: the name "main" with uid 1000 gives "main-1000.sock",
    // while the lock file is "main.lock".
    return runtime_dir / (std::string(instance_name) + "-" + std::to_string(getuid()) + ".sock");
}

InstanceLock InstanceLock::acquire(const fs::path& lock_file) {
    // O_CREAT with mode 0600 makes the lock file on first use, and O_NOFOLLOW refuses a link at
    // that path. The flock stays held while fd stays open.
    const int fd = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return InstanceLock(State::unavailable, -1);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(State::acquired, fd);
    // EWOULDBLOCK means another open file holds the lock, so another instance is running; any
    // other failure leaves the lock unavailable.
    const State state = errno == EWOULDBLOCK ? State::held_elsewhere : State::unavailable;
    close(fd);
    return InstanceLock(state, -1);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : state_(other.state_), fd_(other.fd_) {
    // The moved-from object gives up the descriptor, so only one object ever closes it and
    // releases the lock.
    other.fd_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        // Assigning over an acquired lock closes its descriptor first, which releases that lock.
        if (fd_ >= 0) close(fd_);
        state_ = other.state_;
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) close(fd_);
}

HandOffOutcome hand_off(const fs::path& socket_path, const std::vector<std::string>& args,
                        const HandOffOptions& options) {
    const std::string message = join_instance_message(args);
    // With attempts at zero or below, no connection is tried and the result is no_server.
    for (int attempt = 0; attempt < options.attempts; ++attempt) {
        const int fd = connect_to(socket_path);
        if (fd < 0) {
            // options.sleep, when set, replaces the real wait between attempts.
            if (options.sleep)
                options.sleep(options.pause);
            else
                std::this_thread::sleep_for(options.pause);
            continue;
        }
        // A listener that is not this program gets nothing written and is not tried again.
        const bool ours = peer_is_our_program(fd);
        if (ours) write_all(fd, message);
        close(fd);
        // Closing the socket is what ends the message: the server keeps bytes only from a client
        // it read to end of file.
        return ours ? HandOffOutcome::written : HandOffOutcome::not_our_program;
    }
    return HandOffOutcome::no_server;
}

std::optional<InstanceServer> InstanceServer::listen(const fs::path& socket_path, InstanceServerOptions options) {
    sockaddr_un addr{};
    if (!fill_address(socket_path, addr)) return std::nullopt;
    struct stat st {};
    // An existing path is removed only when it is a socket left behind; any other kind of file
    // makes listen fail and stays where it is.
    if (lstat(socket_path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return std::nullopt;
        unlink(socket_path.c_str());
    }
    // SOCK_NONBLOCK lets accept4 in accept_one return EAGAIN instead of blocking when poll
    // reported a connection that is already gone.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    // The umask is process-wide. With 0177 the socket file is created with at most mode 0600, and
    // chmod then sets it exactly.
    const mode_t old_mask = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    umask(old_mask);
    if (bound != 0 || chmod(socket_path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        close(fd);
        return std::nullopt;
    }
    return InstanceServer(fd, socket_path, std::move(options));
}

InstanceServer::InstanceServer(InstanceServer&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      options_(std::move(other.options_)),
      clients_(std::move(other.clients_)) {
    // The moved-from server holds no descriptor and no clients, so its destructor neither closes
    // nor unlinks anything.
    other.fd_ = -1;
    other.clients_.clear();
}

InstanceServer& InstanceServer::operator=(InstanceServer&& other) noexcept {
    if (this != &other) {
        close_clients();
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        options_ = std::move(other.options_);
        clients_ = std::move(other.clients_);
        other.fd_ = -1;
        other.clients_.clear();
    }
    return *this;
}

InstanceServer::~InstanceServer() {
    close_clients();
    // The socket file is unlinked only by the object that still owns the listening descriptor.
    if (fd_ < 0) return;
    close(fd_);
    unlink(path_.c_str());
}

void InstanceServer::close_clients() {
    for (const Client& client : clients_) close(client.fd);
    clients_.clear();
}

std::chrono::steady_clock::time_point InstanceServer::now() const {
    // options_.now, when set, replaces the steady clock for every deadline.
    return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

std::optional<std::string> InstanceServer::accept_one() {
    using namespace std::chrono;
    // Answers the bytes of one finished connection and forgets it.
    const auto finish = [this](std::size_t at, bool kept) {
        // Passing false for kept gives an empty string, the answer for a client that timed out,
        // failed or outgrew the limit.
        std::string message = kept ? std::move(clients_[at].bytes) : std::string();
        close(clients_[at].fd);
        // Erasing shifts the later clients down, so every call of finish is followed directly by a
        // return.
        clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(at));
        return message;
    };
    while (true) {
        const steady_clock::time_point current = now();
        // A timeout of -1 lets poll wait with no limit while no client is pending.
        int timeout = -1;
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            // Only the first expired client is dropped per call, and the call returns "" for it.
            if (clients_[i].deadline <= current) return finish(i, false);
            // At most a minute per wait: the loop looks at the clock again after it.
            const int left = static_cast<int>(std::min<milliseconds::rep>(
                ceil<milliseconds>(clients_[i].deadline - current).count(), 60'000));
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }

        // Slot 0 is the listening socket; slot i + 1 is client i.
        std::vector<pollfd> polled(clients_.size() + 1);
        polled[0] = {fd_, POLLIN, 0};
        for (std::size_t i = 0; i < clients_.size(); ++i) polled[i + 1] = {clients_[i].fd, POLLIN, 0};
        const int ready = poll(polled.data(), polled.size(), timeout);
        // An interrupted poll starts the loop again, which recomputes the timeouts.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::nullopt;

        for (std::size_t i = 0; i < clients_.size(); ++i) {
            if (polled[i + 1].revents == 0) continue;
            // revents is also set for a hangup or an error; the read then returns ended or failed.
            const ReadState state = read_available(clients_[i].fd, clients_[i].bytes);
            if (state != ReadState::open) return finish(i, state == ReadState::ended);
        }
        // Clients are read before the listening socket's own errors are looked at.
        if (polled[0].revents & (POLLERR | POLLNVAL)) return std::nullopt;
        if (!(polled[0].revents & POLLIN)) continue;

        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            // These errors mean the connection vanished or nothing was waiting; the loop polls
            // again.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return std::nullopt;
        }
        const auto cred = peer_credentials(client);
        // Only the uid is checked here. A connection from another user is closed at once and
        // answered with "", before any of its bytes are read.
        if (!cred || cred->uid != getuid()) {
            close(client);
            return std::string();
        }
        // Each client gets read_deadline from the moment it was accepted to send its message and
        // close its side.
        clients_.push_back({client, now() + options_.read_deadline, {}});
    }
}

}  // namespace brisklet::platform
