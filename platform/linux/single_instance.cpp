#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
    if (lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::optional<fs::path> make_private_folder(const fs::path& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!is_private_folder(dir)) return std::nullopt;
    return dir;
}

std::optional<fs::path> xdg_runtime_base() {
    const char* env = std::getenv("XDG_RUNTIME_DIR");
    if (env == nullptr || env[0] != '/') return std::nullopt;
    fs::path base(env);
    struct stat st {};
    if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return std::nullopt;
    return base;
}

bool fill_address(const fs::path& path, sockaddr_un& addr) {
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof(addr.sun_path)) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, text.data(), text.size());
    return true;
}

std::optional<ucred> peer_credentials(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred;
}

// The peer runs as this user and its executable is this same program.
bool peer_is_our_program(int fd) {
    const auto cred = peer_credentials(fd);
    if (!cred || cred->uid != getuid()) return false;
    const auto theirs = process_image_path(cred->pid);
    const auto ours = process_image_path(getpid());
    if (!theirs || !ours) return false;
    return same_program_image(*theirs, *ours);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int connect_to(const fs::path& socket_path) {
    sockaddr_un addr{};
    if (!fill_address(socket_path, addr)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until the peer closes; an empty answer when the message outgrew the limit or failed.
std::string read_message(int fd) {
    std::string message;
    char chunk[4096];
    while (true) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return message;
        message.append(chunk, static_cast<std::size_t>(n));
        if (message.size() > kInstanceMessageLimit) return {};
    }
}

}  // namespace

std::optional<fs::path> instance_runtime_dir() {
    if (const auto base = xdg_runtime_base()) return make_private_folder(*base / "Brisklet");
    return make_private_folder(fs::path("/tmp") / ("brisklet-" + std::to_string(getuid())));
}

fs::path instance_lock_path(const fs::path& runtime_dir, std::string_view instance_name) {
    return runtime_dir / (std::string(instance_name) + ".lock");
}

fs::path instance_socket_path(const fs::path& runtime_dir, std::string_view instance_name) {
    return runtime_dir / (std::string(instance_name) + "-" + std::to_string(getuid()) + ".sock");
}

InstanceLock InstanceLock::acquire(const fs::path& lock_file) {
    const int fd = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return InstanceLock(State::unavailable, -1);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(State::acquired, fd);
    const State state = errno == EWOULDBLOCK ? State::held_elsewhere : State::unavailable;
    close(fd);
    return InstanceLock(state, -1);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : state_(other.state_), fd_(other.fd_) {
    other.fd_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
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
    for (int attempt = 0; attempt < options.attempts; ++attempt) {
        const int fd = connect_to(socket_path);
        if (fd < 0) {
            if (options.sleep)
                options.sleep(options.pause);
            else
                std::this_thread::sleep_for(options.pause);
            continue;
        }
        const bool ours = peer_is_our_program(fd);
        if (ours) write_all(fd, message);
        close(fd);
        return ours ? HandOffOutcome::written : HandOffOutcome::not_our_program;
    }
    return HandOffOutcome::no_server;
}

std::optional<InstanceServer> InstanceServer::listen(const fs::path& socket_path) {
    sockaddr_un addr{};
    if (!fill_address(socket_path, addr)) return std::nullopt;
    struct stat st {};
    if (lstat(socket_path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return std::nullopt;
        unlink(socket_path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    const mode_t old_mask = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    umask(old_mask);
    if (bound != 0 || chmod(socket_path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        close(fd);
        return std::nullopt;
    }
    return InstanceServer(fd, socket_path);
}

InstanceServer::InstanceServer(InstanceServer&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

InstanceServer& InstanceServer::operator=(InstanceServer&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

InstanceServer::~InstanceServer() {
    if (fd_ < 0) return;
    close(fd_);
    unlink(path_.c_str());
}

std::optional<std::string> InstanceServer::accept_one() {
    int client = -1;
    while (true) {
        client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) break;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return std::nullopt;
    }
    const auto cred = peer_credentials(client);
    std::string message;
    if (cred && cred->uid == getuid()) message = read_message(client);
    close(client);
    return message;
}

}  // namespace brisklet::platform
