#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/caller_access.h"
#include "platform/stream_socket.h"

namespace brisklet::platform {

// A parent-death signal the helper inherited (pkexec sets one) would end it when the program
// thread that started it ends; the helper lives until its socket closes instead.
void clear_parent_death_signal();

// The user who asked for the helper: PKEXEC_UID when pkexec started it, else the real uid.
std::uint32_t invoking_user();

struct ProgramLink {
    enum class State { linked, no_connection, not_our_program };
    State state = State::no_connection;
    std::unique_ptr<ByteStream> stream;
    CallerIdentity caller;  // the program's, from its socket: what the helper answers it with
};

// Connects to the program's socket, never through a link, and keeps the connection only when
// the listening peer is process `server_pid` of user `user` running this same program, checked
// by the file that process runs and never by a path it could shape. The listening process is
// the one checked: one that hands its socket on to another before running this program passes.
ProgramLink connect_to_program(const std::string& socket_path, int server_pid, std::uint32_t user);

}  // namespace brisklet::platform
