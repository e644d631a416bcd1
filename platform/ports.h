#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sys_error.h"

// Socket tables with their owning processes, and what the program knows of one process.
// Nothing is kept between calls: each call reads the system afresh.
namespace brisklet::platform::ports {

enum class SocketProtocol { tcp, udp };

// "tcp" or "udp".
std::string_view protocol_name(SocketProtocol protocol);

enum class AddressFamily { ipv4, ipv6 };

struct Endpoint {
    std::string address;  // dotted IPv4, RFC 5952 IPv6, "*" for the all-zero address
    std::uint16_t port = 0;
    AddressFamily family = AddressFamily::ipv4;
    std::array<std::uint8_t, 16> bytes{};  // network order; an IPv4 address fills the first four
    bool operator==(const Endpoint&) const = default;
};

// An endpoint with its address text written from the bytes.
Endpoint ipv4_endpoint(const std::array<std::uint8_t, 4>& bytes, std::uint16_t port);
Endpoint ipv6_endpoint(const std::array<std::uint8_t, 16>& bytes, std::uint16_t port);

struct SocketEntry {
    SocketProtocol protocol = SocketProtocol::tcp;
    Endpoint local;
    std::optional<Endpoint> remote;     // TCP rows other than LISTEN
    std::optional<std::string> state;   // TCP rows
    std::optional<std::uint32_t> pid;   // absent when the owner cannot be seen
    std::optional<std::string> process; // the owner's name, with its pid
    bool operator==(const SocketEntry&) const = default;
};

// One row of a /proc/net table with its socket inode (0 when the kernel shows none).
struct SocketRow {
    SocketEntry entry;
    std::uint64_t inode = 0;
};

struct ProcessInfo {
    std::string name;
    std::optional<std::string> path;  // the executable
    std::uint64_t started = 0;        // microseconds since 1970; 0 when unknown
    std::uint32_t pid = 0;
    bool mine = false;    // same real uid as this program
    bool system = false;  // a system account or a kernel thread
    // The executable (as /proc/<pid>/exe leads to it) lies in the system's folders (/usr but not
    // /usr/local, /bin, /sbin, /lib, /lib64), is owned by root and is the file itself that its path
    // names in this program's mount namespace (same device and inode), and the process runs in this
    // program's user namespace: what the process is, not its name or its path's spelling.
    bool system_program = false;
    bool operator==(const ProcessInfo&) const = default;
};

// The state name of a /proc/net/tcp state number ("CLOSED" for unknown numbers).
std::string_view tcp_state_name(unsigned state);

// Address texts from network-order bytes; the all-zero address is "*".
std::string ipv4_text(const std::array<std::uint8_t, 4>& bytes);
std::string ipv6_text(const std::array<std::uint8_t, 16>& bytes);

// The rows of one /proc/net/{tcp,tcp6,udp,udp6} text; malformed lines are skipped.
std::vector<SocketRow> parse_socket_table(std::string_view text, SocketProtocol protocol, bool ipv6);

// Fields of /proc/<pid>/stat: the start time in clock ticks after boot and the flags word.
struct StatFields {
    std::uint64_t start_ticks = 0;
    std::uint64_t flags = 0;
};
std::optional<StatFields> parse_stat(std::string_view text);

// The real uid from the "Uid:" line of /proc/<pid>/status.
std::optional<std::uint32_t> parse_status_uid(std::string_view text);

// UID_MIN from the text of /etc/login.defs (1000 when it is not set).
std::uint32_t parse_uid_min(std::string_view text);

// "btime" of /proc/stat, in seconds since 1970.
std::optional<std::uint64_t> parse_boot_time(std::string_view text);

// Where the tables and process folders are read; "/proc" on a running system, a folder of
// committed samples in tests.
struct ProcRoot {
    std::filesystem::path path = "/proc";
};

// The boot time in seconds since 1970, read once per run and root.
std::optional<std::uint64_t> boot_time_seconds(const ProcRoot& root = {});

// Every TCP and UDP socket of both families, tcp, tcp6, udp, udp6 in table order, with its owner
// found by one walk over the processes' descriptors. Only the tcp table is required: its failure
// is the error; a missing other table gives no rows.
SysResult<std::vector<SocketEntry>> list_sockets(const ProcRoot& root = {});

// The process name of each pid: the executable's file name, else argv[0]'s, else the command name.
std::map<std::uint32_t, std::string> process_names(const ProcRoot& root = {});
std::optional<std::string> process_name(std::uint32_t pid, const ProcRoot& root = {});

// What the pid's own entry says of it; nothing when there is no such process.
std::optional<ProcessInfo> process_info(std::uint32_t pid, const ProcRoot& root = {});

// Whether a program path lies in the system's folders: /usr/ but not /usr/local/, /bin/, /sbin/,
// /lib/, /lib64/.
bool in_system_folder(std::string_view path);

// The name less a trailing ".exe" or ".EXE" (other mixes of case stay).
std::string strip_exe_suffix(std::string name);

// Steps through a list of pids, giving the names of those that still run.
class PidCursor {
public:
    explicit PidCursor(std::span<const std::uint32_t> pids) : pids_(pids) {}
    // The next pid that is not 0 and has process information: (name less ".exe", system flag).
    std::optional<std::pair<std::string, bool>> next(const ProcRoot& root = {});

private:
    std::span<const std::uint32_t> pids_;
    std::size_t at_ = 0;
};
inline std::optional<std::pair<std::string, bool>> first_process_name(PidCursor& cursor, const ProcRoot& root = {}) {
    return cursor.next(root);
}

// The processes holding a file whose path starts with `prefix` open, from one walk over every
// process's descriptors, in ascending pid order. Without any file under the prefix the walk is
// skipped.
std::vector<std::uint32_t> processes_holding(std::string_view prefix, const ProcRoot& root = {});

// A handle on one process that stays with it even when its pid is reused.
class ProcessHandle {
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;

    // The handle, or the system's error number.
    static std::pair<ProcessHandle, int> open(std::uint32_t pid);
    bool valid() const { return fd_ >= 0; }
    // 0, or the system's error number when the signal is refused.
    int send_signal(bool force) const;

private:
    int fd_ = -1;
};

// This program's own process id.
std::uint32_t current_pid();

}  // namespace brisklet::platform::ports
