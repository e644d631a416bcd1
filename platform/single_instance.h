#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::platform {

// The most bytes one hand-off message may carry; a longer one is dropped whole.
inline constexpr std::size_t kInstanceMessageLimit = 65536;

// The per-user folder that holds the instance lock and socket: "$XDG_RUNTIME_DIR/Brisklet", or
// "/tmp/brisklet-<uid>" without a usable XDG_RUNTIME_DIR. Created with mode 0700 when missing; an
// existing one that is not a real folder of this user closed to everyone else is refused.
std::optional<std::filesystem::path> instance_runtime_dir();

// "<runtime dir>/<instance name>.lock".
std::filesystem::path instance_lock_path(const std::filesystem::path& runtime_dir,
                                         std::string_view instance_name);
// "<runtime dir>/<instance name>-<uid>.sock": every user has a socket of their own.
std::filesystem::path instance_socket_path(const std::filesystem::path& runtime_dir,
                                           std::string_view instance_name);

// The arguments, program path first, joined by single NUL bytes with no terminator.
std::string join_instance_message(const std::vector<std::string>& args);
// Splits at every NUL (empty pieces kept); invalid UTF-8 becomes U+FFFD.
std::vector<std::string> split_instance_message(std::string_view bytes);

// An exclusive lock on a file, held until the object is destroyed (or the process ends).
class InstanceLock {
public:
    enum class State { acquired, held_elsewhere, unavailable };

    // Tries once without waiting. `unavailable` means the lock file could not be opened.
    static InstanceLock acquire(const std::filesystem::path& lock_file);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    State state() const { return state_; }

private:
    InstanceLock(State state, int fd) : state_(state), fd_(fd) {}
    State state_;
    int fd_;
};

struct HandOffOptions {
    int attempts = 30;
    std::chrono::milliseconds pause{100};
    // Waits between attempts; tests pass one that does not sleep.
    std::function<void(std::chrono::milliseconds)> sleep;
};

enum class HandOffOutcome { written, not_our_program, no_server };

// Client side: connects to the running instance's socket and writes the message in one go, but
// only when the peer runs as this user and its executable is this same program. Retries while
// no server answers. The caller ends the process whatever the outcome.
HandOffOutcome hand_off(const std::filesystem::path& socket_path,
                        const std::vector<std::string>& args, const HandOffOptions& options = {});

// Server side: a listening socket (mode 0600) that accepts only peers of this user.
class InstanceServer {
public:
    // Binds the socket; a stale socket file left by an earlier run is replaced (the caller holds
    // the instance lock, so no other server can own it).
    static std::optional<InstanceServer> listen(const std::filesystem::path& socket_path);

    InstanceServer(InstanceServer&& other) noexcept;
    InstanceServer& operator=(InstanceServer&& other) noexcept;
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;
    ~InstanceServer();

    // One step of the server thread: waits for a client and reads its message until the client
    // closes. Answers the bytes (empty when the peer was refused, the read failed or the message
    // passed kInstanceMessageLimit), or nothing when the socket can no longer accept.
    std::optional<std::string> accept_one();

    const std::filesystem::path& path() const { return path_; }

private:
    InstanceServer(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::filesystem::path path_;
};

}  // namespace brisklet::platform
