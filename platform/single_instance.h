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

struct InstanceServerOptions {
    // How long one connection may take to send its message and close; a client still open after
    // it is dropped.
    std::chrono::milliseconds read_deadline{1000};
    // The clock the deadlines are read on; tests give a fake one.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// Server side: a listening socket (mode 0600) that accepts only peers of this user.
class InstanceServer {
public:
    // Binds the socket; a stale socket file left by an earlier run is replaced (the caller holds
    // the instance lock, so no other server can own it).
    static std::optional<InstanceServer> listen(const std::filesystem::path& socket_path,
                                                InstanceServerOptions options = {});

    InstanceServer(InstanceServer&& other) noexcept;
    InstanceServer& operator=(InstanceServer&& other) noexcept;
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;
    ~InstanceServer();

    // One step of the server thread: accepts clients and reads all open connections side by
    // side until one of them ends. Answers that connection's bytes (empty when the peer was
    // refused, the read failed, the message passed kInstanceMessageLimit or the client was still
    // open at its read deadline), or nothing when the socket can no longer accept. Connections
    // still open are kept for the next step.
    std::optional<std::string> accept_one();

    const std::filesystem::path& path() const { return path_; }

private:
    struct Client {
        int fd = -1;
        std::chrono::steady_clock::time_point deadline;
        std::string bytes;
    };

    InstanceServer(int fd, std::filesystem::path path, InstanceServerOptions options)
        : fd_(fd), path_(std::move(path)), options_(std::move(options)) {}
    std::chrono::steady_clock::time_point now() const;
    void close_clients();

    int fd_;
    std::filesystem::path path_;
    InstanceServerOptions options_;
    std::vector<Client> clients_;
};

}  // namespace brisklet::platform
