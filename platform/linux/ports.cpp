/*
 * Reads a /proc tree to list TCP and UDP sockets with the processes holding them, to describe
 * processes, and to signal them. list_sockets parses the four net tables into rows keyed by socket
 * inode. One walk over every process's descriptor links then maps each inode to a pid, and
 * process_name labels those pids. process_info combines stat, status, the exe link and a per-root
 * boot time cached for the run to give start time, ownership and whether the process counts as a
 * system one. ProcessHandle owns a pidfd, so that signals reach the process it was opened for.
 */
#include "platform/ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "platform/file_io.h"
#include "platform/proc_stat.h"

namespace brisklet::platform::ports {

namespace fs = std::filesystem;

namespace {

// This bit in the flags field of a process's stat line marks a kernel thread, and process_info
// counts such threads as system.
constexpr std::uint64_t kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
// The kernel keeps a task name in 16 bytes including the terminating NUL, so comm text is cut to
// 15 characters.
constexpr std::size_t kCommMax = 15;

std::optional<std::string> read_link(int dirfd, const char* name) {
    char buf[4096];
    ssize_t n = ::readlinkat(dirfd, name, buf, sizeof buf);
    // A result that fills the whole buffer may be truncated, so it counts as a failure, as does an
    // empty or failed read.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::string> read_link(const fs::path& path) { return read_link(AT_FDCWD, path.c_str()); }

// Accepts only text that is wholly a number in `base`: empty text, a trailing character or
// overflow give nothing. For example, "1a" fails in base 10 but gives 26 in base 16.
template <class T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
    T v{};
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

std::optional<std::uint32_t> pid_of_name(const char* name) {
    // Requiring a leading digit from 1 to 9 picks the pid folders out of /proc and rejects names
    // such as "0" or "self".
    if (name[0] < '1' || name[0] > '9') return std::nullopt;
    return parse_number<std::uint32_t>(name);
}

// Splits on runs of blanks.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // Trailing blanks leave an empty run, which is not added, so " a  b " gives two fields.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Calls f on each line without its newline. A final newline adds no empty line, but a blank line
// inside the text is passed as empty.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        f(text.substr(start, end - start));
        start = end + 1;
    }
}

// The kernel prints each 32-bit word of an address with %08X of its value in host order, so the
// word's bytes in memory are the address's bytes in network order.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> address_bytes(std::string_view hex) {
    // N is 4 or 16, so the text holds N/4 words of eight hex digits each.
    if (hex.size() != N * 2) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    for (std::size_t w = 0; w < N / 4; ++w) {
        auto word = parse_number<std::uint32_t>(hex.substr(w * 8, 8), 16);
        if (!word) return std::nullopt;
        std::uint32_t v = *word;
        // Bytes are taken least significant first, which is memory order on a little-endian host;
        // a big-endian host swaps first, so both give the same bytes. For example, 0100007F gives
        // 127.0.0.1.
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
        for (std::size_t b = 0; b < 4; ++b) out[w * 4 + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    return out;
}

std::optional<Endpoint> endpoint_of(std::string_view text, bool ipv6) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // The port is plain hex after the colon; for example, "0050" gives 80.
    auto port = parse_number<std::uint16_t>(text.substr(colon + 1), 16);
    if (!port) return std::nullopt;
    if (ipv6) {
        auto bytes = address_bytes<16>(text.substr(0, colon));
        if (!bytes) return std::nullopt;
        return ipv6_endpoint(*bytes, *port);
    }
    auto bytes = address_bytes<4>(text.substr(0, colon));
    if (!bytes) return std::nullopt;
    return ipv4_endpoint(*bytes, *port);
}

// Returns the text after the last slash, or all of it when there is none; a path ending in '/'
// gives an empty name.
std::string base_name(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

fs::path pid_dir(const ProcRoot& root, std::uint32_t pid) { return root.path / std::to_string(pid); }

}  // namespace

// Read once per run: a later clock step must not move it, or a live process would look replaced.
std::optional<std::uint64_t> boot_time_seconds(const ProcRoot& root) {
    static std::mutex mutex;
    static std::map<fs::path, std::optional<std::uint64_t>> cache;
    std::lock_guard lock(mutex);
    // Caching is per /proc root, so a failed read is remembered as well and is not retried.
    auto it = cache.find(root.path);
    if (it != cache.end()) return it->second;
    const auto text = read_file(root.path / "stat");
    std::optional<std::uint64_t> value = text ? parse_boot_time(*text) : std::nullopt;
    cache.emplace(root.path, value);
    return value;
}

namespace {

std::uint32_t uid_min() {
    static const std::uint32_t value = [] {
        const auto text = read_file("/etc/login.defs");
        // Falls back to 1000 when the file cannot be read; parse_uid_min does the same when the
        // file has no UID_MIN.
        return text ? parse_uid_min(*text) : 1000u;
    }();
    return value;
}

std::uint64_t ticks_per_second() {
    static const std::uint64_t value = [] {
        long v = sysconf(_SC_CLK_TCK);
        // A failing sysconf leaves 100 ticks per second.
        return v > 0 ? static_cast<std::uint64_t>(v) : 100u;
    }();
    return value;
}

// Calls f(pid, dirfd of its fd folder) for every process whose descriptors can be listed.
template <class F>
void walk_process_fds(const ProcRoot& root, F&& f) {
    DIR* procs = ::opendir(root.path.c_str());
    if (!procs) return;
    while (dirent* e = ::readdir(procs)) {
        auto pid = pid_of_name(e->d_name);
        if (!pid) continue;
        std::string fd_dir = std::string(e->d_name) + "/fd";
        // Opened relative to the root's descriptor; a process that has exited, or whose fd folder
        // cannot be read, is skipped.
        int dfd = ::openat(::dirfd(procs), fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) continue;
        // fdopendir takes over the descriptor on success, so it is closed by hand only when that
        // call fails.
        DIR* fds = ::fdopendir(dfd);
        if (!fds) {
            ::close(dfd);
            continue;
        }
        f(*pid, fds);
        ::closedir(fds);
    }
    ::closedir(procs);
}

// The socket inode a descriptor link names ("socket:[12345]"), or nothing.
std::optional<std::uint64_t> socket_inode(std::string_view link) {
    constexpr std::string_view kPrefix = "socket:[";
    if (!link.starts_with(kPrefix) || !link.ends_with(']')) return std::nullopt;
    // Parses the digits between the brackets; "socket:[]" leaves empty text and yields nothing.
    return parse_number<std::uint64_t>(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
}

}  // namespace

// Any protocol other than tcp reads as udp.
std::string_view protocol_name(SocketProtocol protocol) { return protocol == SocketProtocol::tcp ? "tcp" : "udp"; }

// Maps the hex state codes of the socket tables. 0x07 and unknown codes read as CLOSED, and both
// 0x03 and 0x0C read as SYN_RECEIVED.
std::string_view tcp_state_name(unsigned state) {
    switch (state) {
    case 0x01: return "ESTABLISHED";
    case 0x02: return "SYN_SENT";
    case 0x03: return "SYN_RECEIVED";
    case 0x04: return "FIN_WAIT_1";
    case 0x05: return "FIN_WAIT_2";
    case 0x06: return "TIME_WAIT";
    case 0x08: return "CLOSE_WAIT";
    case 0x09: return "LAST_ACK";
    case 0x0A: return "LISTEN";
    case 0x0B: return "CLOSING";
    case 0x0C: return "SYN_RECEIVED";
    default: return "CLOSED";
    }
}

std::string ipv4_text(const std::array<std::uint8_t, 4>& b) {
    // The all-zero address prints as "*".
    if (b == std::array<std::uint8_t, 4>{}) return "*";
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

std::string ipv6_text(const std::array<std::uint8_t, 16>& b) {
    if (b == std::array<std::uint8_t, 16>{}) return "*";
    std::array<std::uint16_t, 8> groups{};
    // Each group is a big-endian byte pair; bytes 20 01 make group 0x2001.
    for (std::size_t i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
    // RFC 5952 section 5: the IPv4-mapped form keeps its dotted tail.
    bool mapped = std::all_of(groups.begin(), groups.begin() + 5, [](auto g) { return g == 0; }) && groups[5] == 0xffff;
    // For example, five zero groups, then ffff, then bytes c0 00 02 01 print as ::ffff:192.0.2.1.
    if (mapped)
        return "::ffff:" + std::to_string(b[12]) + "." + std::to_string(b[13]) + "." + std::to_string(b[14]) + "." +
               std::to_string(b[15]);
    // Section 4.2: the longest run of two or more zero groups (the first of equal runs) becomes "::".
    int best_at = -1, best_len = 1;
    // best_len starts at 1, so a single zero group stays "0". With groups 1,0,0,2,0,0,0,3 the run
    // starting at index 4, of length 3, wins.
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        // The comparison is strict, so of equal runs the first one stays.
        if (j - i > best_len) best_at = i, best_len = j - i;
        i = j;
    }
    static const char* kDigits = "0123456789abcdef";
    // Gives lower-case hex without leading zeros but keeps one digit for zero: 0x0db8 gives "db8"
    // and 0 gives "0".
    auto hex = [](std::uint16_t g) {
        std::string s;
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            int d = (g >> shift) & 15;
            if (d || started || shift == 0) s += kDigits[d], started = true;
        }
        return s;
    };
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best_at) {
            out += "::";
            // Skips the rest of the run, and the next group adds no ':' because out already ends
            // in one. For example, 2001:db8:0:0:0:0:0:1 gives 2001:db8::1.
            i += best_len - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        out += hex(groups[i]);
    }
    return out;
}

Endpoint ipv4_endpoint(const std::array<std::uint8_t, 4>& bytes, std::uint16_t port) {
    // The four bytes go at the front of the Endpoint's byte field, which {} leaves
    // value-initialized.
    Endpoint e{ipv4_text(bytes), port, AddressFamily::ipv4, {}};
    std::copy(bytes.begin(), bytes.end(), e.bytes.begin());
    return e;
}

Endpoint ipv6_endpoint(const std::array<std::uint8_t, 16>& bytes, std::uint16_t port) {
    return Endpoint{ipv6_text(bytes), port, AddressFamily::ipv6, bytes};
}

std::vector<SocketRow> parse_socket_table(std::string_view text, SocketProtocol protocol, bool ipv6) {
    std::vector<SocketRow> rows;
    bool header = true;
    for_each_line(text, [&](std::string_view line) {
        // The first line of each table is its column header.
        if (header) {
            header = false;
            return;
        }
        auto f = fields_of(line);
        // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
        if (f.size() < 10 || !f[0].ends_with(':')) return;
        auto local = endpoint_of(f[1], ipv6);
        auto remote = endpoint_of(f[2], ipv6);
        auto state = parse_number<unsigned>(f[3], 16);
        // The inode column is decimal, unlike the hex columns before it.
        auto inode = parse_number<std::uint64_t>(f[9]);
        if (!local || !remote || !state || !inode) return;
        SocketRow row;
        row.inode = *inode;
        row.entry.protocol = protocol;
        row.entry.local = std::move(*local);
        // UDP rows get no state and no remote endpoint; a listening TCP socket keeps its state but
        // gets no remote.
        if (protocol == SocketProtocol::tcp) {
            std::string_view name = tcp_state_name(*state);
            row.entry.state = std::string(name);
            if (name != "LISTEN") row.entry.remote = std::move(*remote);
        }
        rows.push_back(std::move(row));
    });
    return rows;
}

std::optional<StatFields> parse_stat(std::string_view text) {
    const auto stat = split_proc_stat(text);
    if (!stat) return std::nullopt;
    // These are the flags field and the start time in clock ticks since boot; if either is
    // missing, the result is nothing.
    const auto flags = stat->number(9), start = stat->number(22);
    if (!flags || !start) return std::nullopt;
    return StatFields{*start, *flags};
}

std::optional<std::uint32_t> parse_status_uid(std::string_view text) {
    std::optional<std::uint32_t> uid;
    for_each_line(text, [&](std::string_view line) {
        // Only the first Uid: line counts, and its first number is the real uid; the numbers after
        // it are the effective, saved and filesystem uids.
        if (uid || !line.starts_with("Uid:")) return;
        auto f = fields_of(line.substr(4));
        if (!f.empty()) uid = parse_number<std::uint32_t>(f[0]);
    });
    return uid;
}

std::uint32_t parse_uid_min(std::string_view text) {
    std::optional<std::uint32_t> found;
    for_each_line(text, [&](std::string_view line) {
        auto f = fields_of(line);
        // The last UID_MIN line with a number wins; a commented line such as "#UID_MIN 500" has
        // the first field "#UID_MIN" and is ignored.
        if (f.size() >= 2 && f[0] == "UID_MIN") {
            if (auto v = parse_number<std::uint32_t>(f[1])) found = v;
        }
    });
    return found.value_or(1000);
}

std::optional<std::uint64_t> parse_boot_time(std::string_view text) {
    std::optional<std::uint64_t> found;
    for_each_line(text, [&](std::string_view line) {
        auto f = fields_of(line);
        // Only a line of exactly two fields, "btime N", counts, and the first such line wins.
        if (!found && f.size() == 2 && f[0] == "btime") found = parse_number<std::uint64_t>(f[1]);
    });
    return found;
}

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::string> process_name(std::uint32_t pid, const ProcRoot& root) {
    fs::path dir = pid_dir(root, pid);
    // Tries the exe link first, then argv[0] from cmdline, then comm, and takes the first
    // non-empty base name.
    if (auto exe = read_link(dir / "exe")) {
        // A replaced executable reads "<path> (deleted)"; the file name is still the program's.
        std::string_view path = *exe;
        // 10 is the length of " (deleted)"; for example, "/usr/bin/foo (deleted)" gives "foo".
        if (path.ends_with(" (deleted)")) path.remove_suffix(10);
        auto name = base_name(path);
        if (!name.empty()) return name;
    }
    if (const auto cmdline = read_file(dir / "cmdline"); cmdline && !cmdline->empty()) {
        // c_str stops at the first NUL, so only argv[0] is looked at.
        auto name = base_name(std::string_view(cmdline->c_str()));
        if (!name.empty()) return name;
    }
    auto comm = read_file(dir / "comm");
    if (!comm) return std::nullopt;
    // comm ends with a newline, which is dropped before the length cut.
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    if (comm->size() > kCommMax) comm->resize(kCommMax);
    return *comm;
}

std::map<std::uint32_t, std::string> process_names(const ProcRoot& root) {
    std::map<std::uint32_t, std::string> out;
    DIR* procs = ::opendir(root.path.c_str());
    if (!procs) return out;
    while (dirent* e = ::readdir(procs)) {
        auto pid = pid_of_name(e->d_name);
        if (!pid) continue;
        // Processes whose name cannot be read are left out of the map.
        if (auto name = process_name(*pid, root)) out.emplace(*pid, std::move(*name));
    }
    ::closedir(procs);
    return out;
}

SysResult<std::vector<SocketEntry>> list_sockets(const ProcRoot& root) {
    struct Table {
        const char* file;
        SocketProtocol protocol;
        bool ipv6;
    };
    static constexpr Table kTables[] = {{"tcp", SocketProtocol::tcp, false},
                                        {"tcp6", SocketProtocol::tcp, true},
                                        {"udp", SocketProtocol::udp, false},
                                        {"udp6", SocketProtocol::udp, true}};
    std::vector<SocketRow> rows;
    for (const auto& table : kTables) {
        // Only the IPv4 TCP table must be readable; a missing tcp6, udp or udp6 table is skipped.
        auto text = read_file_checked(root.path / "net" / table.file);
        if (!text) {
            if (table.protocol == SocketProtocol::tcp && !table.ipv6) return text.take_error();
            continue;
        }
        auto part = parse_socket_table(*text, table.protocol, table.ipv6);
        rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }

    // Owners: one walk over every process's descriptors. An inode held by several processes
    // (inherited across fork) goes to the lowest pid, the first the walk meets.
    std::unordered_map<std::uint64_t, std::uint32_t> owner;
    owner.reserve(rows.size());
    for (const auto& row : rows)
        if (row.inode != 0) owner.emplace(row.inode, 0);
    std::vector<std::uint32_t> owning_pids;
    // With no socket to own, the walk over processes is skipped.
    if (!owner.empty()) {
        walk_process_fds(root, [&](std::uint32_t pid, DIR* fds) {
            bool owns = false;
            while (dirent* e = ::readdir(fds)) {
                if (e->d_name[0] == '.') continue;
                auto link = read_link(::dirfd(fds), e->d_name);
                if (!link) continue;
                auto inode = socket_inode(*link);
                if (!inode) continue;
                auto it = owner.find(*inode);
                // Inodes that are not in the tables, such as non-network sockets, are ignored, and
                // an inode that already has an owner keeps it.
                if (it == owner.end() || it->second != 0) continue;
                it->second = pid;
                owns = true;
            }
            // Each owning pid is listed once, so its name is read once below, however many sockets
            // it holds.
            if (owns) owning_pids.push_back(pid);
        });
    }
    std::unordered_map<std::uint32_t, std::optional<std::string>> names;
    for (auto pid : owning_pids) names.emplace(pid, process_name(pid, root));

    std::vector<SocketEntry> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        if (row.inode != 0) {
            auto it = owner.find(row.inode);
            if (it != owner.end() && it->second != 0) {
                row.entry.pid = it->second;
                // A pid whose name could not be read leaves process empty.
                row.entry.process = names[it->second];
            }
        }
        // Rows keep table order (tcp, tcp6, udp, udp6), each in file order.
        out.push_back(std::move(row.entry));
    }
    return out;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the process in `dir` runs the root-owned file that `path` names in this program's own
// mount namespace, itself (not a file mounted over that path in a namespace of the process's),
// and runs in this program's user namespace, where root is the system's root.
bool runs_system_file(const fs::path& dir, const std::string& path) {
    struct stat program {}, system_file {}, its_users {}, our_users {};
    // stat follows the exe link, so this describes the running file itself, which must be a
    // regular file owned by uid 0.
    if (::stat((dir / "exe").c_str(), &program) != 0 || !S_ISREG(program.st_mode) || program.st_uid != 0) return false;
    // path is looked up in this program's namespace; a matching device and inode mean that both
    // name one file.
    if (::stat(path.c_str(), &system_file) != 0 || !same_file(program, system_file)) return false;
    // Namespace links are compared by device and inode as well.
    return ::stat((dir / "ns" / "user").c_str(), &its_users) == 0 && ::stat("/proc/self/ns/user", &our_users) == 0 &&
           same_file(its_users, our_users);
}

}  // namespace

std::optional<ProcessInfo> process_info(std::uint32_t pid, const ProcRoot& root) {
    fs::path dir = pid_dir(root, pid);
    const auto stat_text = read_file(dir / "stat");
    // A process whose stat cannot be read, such as one that has exited, gives nothing.
    if (!stat_text) return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    info.name = process_name(pid, root).value_or("");
    if (auto exe = read_link(dir / "exe")) info.path = std::move(*exe);
    // system_program needs all three: an exe path, a system folder, and the matching root-owned
    // file.
    info.system_program = info.path && in_system_folder(*info.path) && runs_system_file(dir, *info.path);
    auto stat = parse_stat(*stat_text);
    auto boot = boot_time_seconds(root);
    if (stat && boot) {
        std::uint64_t hz = ticks_per_second();
        // Microseconds since the epoch: boot seconds plus the start ticks split into whole seconds
        // and a remainder. For example, hz 100 and 12345 ticks add 123 s and 450000 µs.
        info.started = *boot * 1'000'000 + stat->start_ticks / hz * 1'000'000 + stat->start_ticks % hz * 1'000'000 / hz;
    }
    const auto status_text = read_file(dir / "status");
    auto uid = status_text ? parse_status_uid(*status_text) : std::nullopt;
    // Without a readable uid the process is taken as system, and mine is not set.
    if (!uid) {
        info.system = true;
        return info;
    }
    info.mine = *uid == ::getuid();
    // A process counts as system when its uid is below UID_MIN or its flags mark a kernel thread.
    info.system = *uid < uid_min() || (stat && (stat->flags & kKernelThreadFlag) != 0);
    return info;
}

bool in_system_folder(std::string_view path) {
    // /usr/local/ is not a system folder, but any other /usr/ path is.
    if (path.starts_with("/usr/")) return !path.starts_with("/usr/local/");
    return path.starts_with("/bin/") || path.starts_with("/sbin/") || path.starts_with("/lib/") || path.starts_with("/lib64/");
}

std::string strip_exe_suffix(std::string name) {
    // Only ".exe" or ".EXE" is stripped; "Foo.Exe" keeps its suffix.
    if (name.ends_with(".exe") || name.ends_with(".EXE")) name.resize(name.size() - 4);
    return name;
}

// Walks pids_ from at_, skipping pid 0 and processes that cannot be read, and returns the next
// name with its system flag. at_ moves past every pid it looks at, so the next call resumes there.
std::optional<std::pair<std::string, bool>> PidCursor::next(const ProcRoot& root) {
    while (at_ < pids_.size()) {
        std::uint32_t pid = pids_[at_++];
        if (pid == 0) continue;
        auto info = process_info(pid, root);
        if (!info) continue;
        return std::pair{strip_exe_suffix(std::move(info->name)), info->system};
    }
    return std::nullopt;
}

namespace {

// Whether any entry of the folder named by `prefix` has a name starting with its last part
// ("/dev/video": /dev holds video0).
bool any_entry_with_prefix(std::string_view prefix) {
    const auto slash = prefix.rfind('/');
    // For "/x" the slash is at index 0, and max keeps it, so the folder is "/"; a prefix with no
    // slash looks in ".".
    const std::string folder(slash == std::string_view::npos ? "." : prefix.substr(0, std::max<std::size_t>(slash, 1)));
    const std::string_view stem = slash == std::string_view::npos ? prefix : prefix.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
        // Dot entries never count, so an empty stem, from a prefix ending in '/', still needs a
        // real entry.
        if (std::string_view(e->d_name).starts_with(stem) && e->d_name[0] != '.') {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::vector<std::uint32_t> processes_holding(std::string_view prefix, const ProcRoot& root) {
    std::vector<std::uint32_t> out;
    // Nothing under the prefix exists, so nothing can hold it: the walk over every process is skipped.
    if (!any_entry_with_prefix(prefix)) return out;
    walk_process_fds(root, [&](std::uint32_t pid, DIR* fds) {
        while (dirent* e = ::readdir(fds)) {
            if (e->d_name[0] == '.') continue;
            auto link = read_link(::dirfd(fds), e->d_name);
            // A plain text match on the link, so "/dev/video" also matches "/dev/video10".
            if (link && std::string_view(*link).starts_with(prefix)) {
                out.push_back(pid);
                // One matching descriptor is enough; return leaves only this process's listing,
                // not the walk.
                return;
            }
        }
    });
    // Sorted by pid, because the walk follows readdir order.
    std::sort(out.begin(), out.end());
    return out;
}

ProcessHandle::~ProcessHandle() {
    // -1 marks a handle with no descriptor.
    if (fd_ >= 0) ::close(fd_);
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // The moved-from handle gets -1, so its destructor closes nothing.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Called through syscall(): glibc 2.36's <sys/pidfd.h> declares these without C linkage for C++.
std::pair<ProcessHandle, int> ProcessHandle::open(std::uint32_t pid) {
    ProcessHandle h;
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    // On failure the handle stays empty and errno is returned beside it.
    if (fd < 0) return {std::move(h), errno};
    h.fd_ = fd;
    return {std::move(h), 0};
}

int ProcessHandle::send_signal(bool force) const {
    // A signal sent through the pidfd goes to the opened process even if its pid has since been
    // reused. force picks SIGKILL over SIGTERM, and the result is 0 or errno.
    if (::syscall(SYS_pidfd_send_signal, fd_, force ? SIGKILL : SIGTERM, nullptr, 0) != 0) return errno;
    return 0;
}

}  // namespace brisklet::platform::ports
