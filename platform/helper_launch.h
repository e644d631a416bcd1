#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/sys_error.h"
#include "platform/stream_socket.h"

namespace brisklet::platform {

// The last component of a helper socket: this prefix, the program's pid, "-" and 32 hex digits.
inline constexpr std::string_view kHelperSocketPrefix = "brisklet-elevated-";
// What pkexec runs: the program or its remembered copy, with this switch and the socket.
inline constexpr std::string_view kElevatedHelperSwitch = "--elevated-helper";
inline constexpr std::string_view kRememberSwitch = "--remember";
inline constexpr std::string_view kForgetSwitch = "--forget-fast-mode";

// The exit codes pkexec gives when the prompt was dismissed or the user is not authorised.
inline constexpr int kPkexecDismissed = 126;
inline constexpr int kPkexecNotAuthorised = 127;

// The child that will become the helper. Its pid stays ours to wait for.
struct HelperChild {
    int pid = -1;
};

// Starts the child that becomes the helper; the real one runs pkexec with an argument vector.
class HelperStarter {
public:
    virtual ~HelperStarter() = default;
    // `argv` is what pkexec runs: program, switch, socket and maybe "--remember". Answers the
    // child or why it could not start.
    virtual SysResult<HelperChild> start(const std::vector<std::string>& argv) = 0;
};

// Runs `pkexec` (by its full path) with `argv` after it.
std::shared_ptr<HelperStarter> pkexec_starter(std::filesystem::path pkexec = "/usr/bin/pkexec");

struct HelperLaunch {
    std::filesystem::path runtime_dir;  // the 0700 folder the socket goes into
    std::filesystem::path program;      // what pkexec runs
    bool remember = false;              // asks the helper to remember fast mode
    bool remembered = false;            // the remembered copy: no prompt expected
    std::chrono::milliseconds remembered_wait{10000};
    // Counted from when the child stops being pkexec (the prompt has been answered).
    std::chrono::milliseconds prompt_wait{30000};
};

// The `call` of a launch error that is not the system's: the child ended without connecting,
// with `code` ECANCELED (the prompt was dismissed), EACCES (not authorised) or ETIMEDOUT (any
// other end, or the wait ran out); or there was no randomness for the socket's name.
inline constexpr std::string_view kHelperEndedCall = "pkexec";
inline constexpr std::string_view kNoRandomnessCall = "getrandom";

// Binds a fresh socket `<runtime dir>/brisklet-elevated-<pid>-<32 hex>` (mode 0600, never
// replacing a file), listens, starts the child and waits for it to connect. Only a peer that
// is root and is the started child (pkexec runs the helper in place) is accepted; others are
// closed and the wait goes on. The socket file is removed whatever the outcome. Answers the
// connected helper: dropping the stream closes the socket and reaps the helper.
SysResult<std::unique_ptr<ByteStream>> launch_helper(const HelperLaunch& launch, HelperStarter& starter);

// The socket path a launch would use for `pid` and these 16 bytes.
std::filesystem::path helper_socket_path(const std::filesystem::path& runtime_dir, int pid,
                                         const std::uint8_t (&random)[16]);

// The process runs with root's rights.
bool is_process_elevated();

// Waits for a child of this process without blocking the caller: reaped now when it has
// ended, else by a short-lived thread.
void reap_child_later(int pid);

}  // namespace brisklet::platform
