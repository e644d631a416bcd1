/*
 * Helper-side end of the link: works out which user invoked the helper through pkexec and connects
 * back to the program's socket. The link is accepted only when the peer has the expected pid and
 * uid and runs the same executable as this process. On success it carries the peer's uid, gid and
 * supplementary groups as read from the socket itself.
 */
#include "platform/helper_link.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/helper_launch.h"
#include "platform/identity.h"

namespace brisklet::platform {

// Clears any parent-death signal, so this process is not signalled when its parent exits.
void clear_parent_death_signal() { ::prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0); }

std::uint32_t invoking_user() {
    const char* text = std::getenv("PKEXEC_UID");
    // Accepted only when the whole string is digits and fits uid_t. For example, "1000" gives
    // 1000, while "1000x" or an out-of-range value falls back to getuid.
    if (text && *text) {
        unsigned long value = 0;
        const char* end = text + std::strlen(text);
        const auto [at, error] = std::from_chars(text, end, value);
        if (error == std::errc() && at == end && value <= static_cast<unsigned long>(static_cast<uid_t>(-1)))
            return static_cast<uid_t>(value);
    }
    return ::getuid();
}

ProgramLink connect_to_program(const std::string& socket_path, int server_pid, std::uint32_t user) {
    ProgramLink out;
    const std::filesystem::path path(socket_path);
    // O_NOFOLLOW makes a socket folder that is itself a symbolic link fail to open.
    const int folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return out;
    struct stat st {};
    const std::string name = path.filename().native();
    // AT_SYMLINK_NOFOLLOW rejects a link standing in place of the socket.
    const bool is_socket = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode);
    // Through the opened folder, so no link on the way is taken either.
    const std::string via = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool connected = false;
    // The /proc path must fit sun_path together with its terminating NUL.
    if (is_socket && fd >= 0 && via.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, via.c_str(), via.size() + 1);
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ::close(folder);
    if (!connected) {
        if (fd >= 0) ::close(fd);
        return out;
    }
    auto stream = stream_from_descriptor(fd);
    // From here the state says that a peer answered but was rejected, until every check below
    // passes.
    out.state = ProgramLink::State::not_our_program;
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return out;
    // Both must equal what the caller expects: the pid the program gave and the user who invoked
    // the helper.
    if (cred.pid != server_pid || cred.uid != user) return out;
    if (!runs_this_program(cred.pid)) return out;
    // The groups the socket was made with, as its uid and gid: none read later from /proc.
    std::vector<gid_t> groups(64);
    for (;;) {
        socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
            groups.resize(bytes / sizeof(gid_t));
            break;
        }
        // ERANGE with a larger required size grows the buffer and retries. Any other failure, or a
        // size that would not grow, leaves the link rejected.
        if (errno != ERANGE || bytes <= groups.size() * sizeof(gid_t)) return out;
        groups.resize(bytes / sizeof(gid_t));
    }
    out.caller.uid = cred.uid;
    out.caller.gid = cred.gid;
    out.caller.groups.assign(groups.begin(), groups.end());
    out.state = ProgramLink::State::linked;
    out.stream = std::move(stream);
    return out;
}

}  // namespace brisklet::platform
