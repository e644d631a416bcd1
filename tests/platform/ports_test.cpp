/*
 * Tests for the ports module. Hand-written /proc/net table text checks how rows are parsed and how
 * addresses are turned into text. Fixture folders stand in for /proc and check how tables are
 * joined. Live processes and sockets are compared with `ss` at the same moment. The helpers find
 * rows by protocol and port, start and reap child processes, and read `ss` output into comparable
 * rows. Every spawned or forked child is killed and reaped, by the `Child` destructor or
 * explicitly, before its test ends.
 */
#include "platform/ports.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/byte_source.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"

using namespace brisklet::platform::ports;
using brisklet::platform::os_error_text;
using brisklet::testing::bound_socket;
using brisklet::testing::command_output;
using brisklet::testing::connect_loopback;
using brisklet::testing::TempDir;
using brisklet::testing::TestSocket;
namespace fs = std::filesystem;

// Declared so that posix_spawn can hand the test's own environment to each child.
extern char** environ;

namespace {

// BRISKLET_SOURCE_DIR is a compile-time definition, so fixture paths do not depend on the
// directory the tests run from.
const fs::path kFixtures = fs::path(BRISKLET_SOURCE_DIR) / "tests/fixtures/ports";

// Returns the first row in table order with this protocol and local port, or nullptr. When
// `remote_port` is given, rows without a remote end, such as listeners, are passed over. The
// pointer is valid only while `rows` lives.
const SocketEntry* find_row(const std::vector<SocketEntry>& rows, SocketProtocol protocol, std::uint16_t port,
                            std::optional<std::uint16_t> remote_port = std::nullopt) {
    for (const auto& r : rows) {
        if (r.protocol != protocol || r.local.port != port) continue;
        if (remote_port && (!r.remote || r.remote->port != *remote_port)) continue;
        return &r;
    }
    return nullptr;
}

// A process started from `program` with `args`; killed and reaped when the object goes.
class Child {
public:
    // argv[0] is used both as the program path and as the child's argv[0]. posix_spawn does no
    // PATH search, so it must be a full path. The char pointers point into `argv` and only need to
    // outlive the call.
    explicit Child(const std::vector<std::string>& argv) {
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        // If the spawn fails, pid_ is reset to -1, because the written pid is not to be relied on
        // after a failure. The destructor then does nothing, and tests check pid() > 0.
        if (posix_spawn(&pid_, a[0], nullptr, nullptr, a.data(), environ) != 0) pid_ = -1;
    }
    ~Child() {
        // The guard matters: kill with pid 0 signals the whole process group, and -1 signals every
        // process the user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The pid of a process that has ended and been reaped.
std::uint32_t gone_pid() {
    // The child exits at once and the parent reaps it, so the returned pid names no living process
    // at that moment.
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return static_cast<std::uint32_t>(pid);
}

}  // namespace

// Each state number is written as two hex digits into the st column of a one-row TCP table. 0x01
// to 0x0B are the usual names, 0x0C reads as SYN_RECEIVED again, and 0x00, 0x0D and 0xFF all read
// as CLOSED.
TEST(SocketTables, StateNumbers) {
    struct Case {
        unsigned state;
        std::string_view name;
    };
    constexpr Case kCases[] = {{0x01, "ESTABLISHED"}, {0x02, "SYN_SENT"},   {0x03, "SYN_RECEIVED"}, {0x04, "FIN_WAIT_1"},
                               {0x05, "FIN_WAIT_2"},  {0x06, "TIME_WAIT"},  {0x07, "CLOSED"},       {0x08, "CLOSE_WAIT"},
                               {0x09, "LAST_ACK"},    {0x0A, "LISTEN"},     {0x0B, "CLOSING"},      {0x0C, "SYN_RECEIVED"},
                               {0x00, "CLOSED"},      {0x0D, "CLOSED"},     {0xFF, "CLOSED"}};
    // Each state put into a row of the sample: only LISTEN drops the remote end.
    std::string header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    for (const auto& c : kCases) {
        char state[3];
        // Three bytes hold two hex digits and the terminator, for example 0x0A becomes "0A".
        std::snprintf(state, sizeof state, "%02X", c.state);
        std::string text = header + "   0: 0100007F:0050 0200000A:C350 " + state +
                           " 00000000:00000000 00:00000000 00000000     0        0 4242 1 0000000000000000 100 0 0 10 0\n";
        auto rows = parse_socket_table(text, SocketProtocol::tcp, false);
        ASSERT_EQ(rows.size(), 1u) << c.state;
        EXPECT_EQ(rows[0].entry.state, std::string(c.name)) << c.state;
        // Even a CLOSED or TIME_WAIT row keeps its remote end; only LISTEN drops it.
        EXPECT_EQ(rows[0].entry.remote.has_value(), c.name != "LISTEN") << c.state;
        EXPECT_EQ(rows[0].entry.local, ipv4_endpoint({127, 0, 0, 1}, 80)) << "ports are read as they stand";
        EXPECT_EQ(rows[0].entry.local.address, "127.0.0.1");
        if (rows[0].entry.remote) {
            EXPECT_EQ(*rows[0].entry.remote, ipv4_endpoint({10, 0, 0, 2}, 50000));
            EXPECT_EQ(rows[0].entry.remote->address, "10.0.0.2");
        }
        EXPECT_EQ(rows[0].inode, 4242u);
    }
    // UDP rows carry neither state nor remote; malformed lines are skipped.
    auto udp = parse_socket_table(header + "   0: 0100007F:0035 0200000A:C350 07 0 0 0 0 0 77 x\n  1: zz\n",
                                  SocketProtocol::udp, false);
    // The first line yields one row despite its 07 state column. The line "1: zz" has too few
    // fields and is dropped.
    ASSERT_EQ(udp.size(), 1u);
    EXPECT_FALSE(udp[0].entry.state);
    EXPECT_FALSE(udp[0].entry.remote);
    // 0035 in hex is 53.
    EXPECT_EQ(udp[0].entry.local.port, 53);
}

// Samples copied from this machine by copy_proc_net.sh while its sockets were open.
TEST(SocketTables, MachineSamples) {
    // ProcRoot redirects the reader from /proc to the fixture tree, which it reads as root/net/tcp
    // and so on.
    auto list = list_sockets(ProcRoot{kFixtures / "machine"});
    ASSERT_TRUE(list.ok());
    const auto& rows = *list;
    // The fixture has no process folders: no row has an owner.
    for (const auto& r : rows) {
        EXPECT_FALSE(r.pid);
        EXPECT_FALSE(r.process);
    }
    struct Case {
        SocketProtocol protocol;
        std::uint16_t port;
        std::optional<std::uint16_t> remote_port;
        std::string_view address;
        std::optional<std::string_view> state;
        std::optional<std::string_view> remote;
    };
    const Case kCases[] = {
        {SocketProtocol::tcp, 47101, std::nullopt, "127.0.0.1", "LISTEN", std::nullopt},
        {SocketProtocol::tcp, 47102, std::nullopt, "*", "LISTEN", std::nullopt},
        {SocketProtocol::tcp, 47103, std::nullopt, "::1", "LISTEN", std::nullopt},
        {SocketProtocol::tcp, 47104, std::nullopt, "*", "LISTEN", std::nullopt},
        {SocketProtocol::tcp, 47101, 39288, "127.0.0.1", "ESTABLISHED", "127.0.0.1"},
        {SocketProtocol::tcp, 39288, 47101, "127.0.0.1", "ESTABLISHED", "127.0.0.1"},
        // The IPv6 words of an IPv4-mapped address, each printed in host order.
        {SocketProtocol::tcp, 47104, 50968, "::ffff:127.0.0.1", "ESTABLISHED", "::ffff:127.0.0.1"},
        {SocketProtocol::udp, 47105, std::nullopt, "127.0.0.1", std::nullopt, std::nullopt},
        {SocketProtocol::udp, 47106, std::nullopt, "::1", std::nullopt, std::nullopt},
    };
    for (const auto& c : kCases) {
        // With no remote port, the first row on the port is taken. The LISTEN case for 47101
        // therefore relies on the listener preceding the connection on 47101 in the fixture table.
        const SocketEntry* r = find_row(rows, c.protocol, c.port, c.remote_port);
        ASSERT_TRUE(r) << c.port;
        EXPECT_EQ(r->local.address, c.address) << c.port;
        EXPECT_EQ(r->state, c.state ? std::optional<std::string>(c.state) : std::nullopt) << c.port;
        EXPECT_EQ(r->remote ? std::optional<std::string>(r->remote->address) : std::nullopt,
                  c.remote ? std::optional<std::string>(c.remote) : std::nullopt)
            << c.port;
    }
    // The address bytes beside the text, in network order.
    const SocketEntry* mapped = find_row(rows, SocketProtocol::tcp, 47104, 50968);
    ASSERT_TRUE(mapped);
    // The mapped address in network order: ten zero bytes, two 0xff bytes, then 127.0.0.1.
    const std::array<std::uint8_t, 16> mapped_bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    EXPECT_EQ(mapped->local.family, AddressFamily::ipv6);
    EXPECT_EQ(mapped->local.bytes, mapped_bytes);
    EXPECT_EQ(mapped->remote->bytes, mapped_bytes);
    const SocketEntry* v4 = find_row(rows, SocketProtocol::tcp, 47101, 39288);
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->remote->family, AddressFamily::ipv4);
    // An IPv4 address fills only the first four of the sixteen bytes; the rest stay zero.
    EXPECT_EQ(v4->remote->bytes, (std::array<std::uint8_t, 16>{127, 0, 0, 1}));

    // Table order: tcp, tcp6, udp, udp6.
    auto first_of = [&](SocketProtocol p, std::string_view addr) {
        // A missing row gives end(), which compares greater than any found row.
        return std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.protocol == p && r.local.address == addr; });
    };
    EXPECT_LT(first_of(SocketProtocol::tcp, "127.0.0.1"), first_of(SocketProtocol::tcp, "::1"));
    EXPECT_LT(first_of(SocketProtocol::tcp, "::1"), first_of(SocketProtocol::udp, "127.0.0.1"));
    EXPECT_LT(first_of(SocketProtocol::udp, "127.0.0.1"), first_of(SocketProtocol::udp, "::1"));
}

// A missing tcp6 table is tolerated, but a missing tcp table fails the whole listing with ENOENT
// and the path that was tried.
TEST(SocketTables, OnlyTheTcpTableIsRequired) {
    auto without_v6 = list_sockets(ProcRoot{kFixtures / "no_tcp6"});
    ASSERT_TRUE(without_v6.ok());
    EXPECT_TRUE(find_row(*without_v6, SocketProtocol::tcp, 47101));
    EXPECT_FALSE(find_row(*without_v6, SocketProtocol::tcp, 47103));
    EXPECT_TRUE(find_row(*without_v6, SocketProtocol::udp, 47106));

    auto without_tcp = list_sockets(ProcRoot{kFixtures / "no_tcp"});
    ASSERT_FALSE(without_tcp.ok());
    EXPECT_EQ(without_tcp.error().code, ENOENT);
    EXPECT_EQ(without_tcp.error().path, (kFixtures / "no_tcp" / "net" / "tcp").string());
    // The system's message for the code, followed by "(os error N)".
    EXPECT_EQ(os_error_text(without_tcp.error().code), "No such file or directory (os error 2)");
}

TEST(SocketTables, AddressTexts) {
    using V6 = std::array<std::uint8_t, 16>;
    struct Case {
        V6 bytes;
        std::string_view text;
    };
    const Case kCases[] = {
        {V6{}, "*"},
        {V6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {V6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}, "::ffff:127.0.0.1"},
        {V6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}, "::ffff:0.0.0.0"},
        // An IPv4-compatible address is written in hexadecimal, not as glibc's "::1.2.3.4".
        {V6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, "::102:304"},
        {V6{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fe80::1"},
        {V6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},
        {V6{0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:0:0:1::1"},
        {V6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"},
        {V6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "2001:db8::"},
        {V6{0xAB, 0xCD, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0F}, "abcd:a::f"},
    };
    // The longest run of zero words becomes "::", and the first run wins a tie. In
    // 2001:db8:0:0:1:0:0:1 both runs have two words, so the first is compressed. In
    // 2001:0:0:1:0:0:0:1 the later run of three wins. A single zero word, as in 2001:db8:0:1:...,
    // is never compressed.
    for (const auto& c : kCases) EXPECT_EQ(ipv6_text(c.bytes), c.text) << c.text;
    // An all-zero IPv4 address is the wildcard and reads as "*", just as in IPv6.
    EXPECT_EQ(ipv4_text({0, 0, 0, 0}), "*");
    EXPECT_EQ(ipv4_text({192, 168, 1, 5}), "192.168.1.5");
}

TEST(ProcessTexts, StatStatusLoginDefsBootTime) {
    // A command name may hold spaces and parentheses; the fields follow the last ')'.
    auto stat = parse_stat("42 (a) (b c) S 1 42 42 0 -1 4194560 10 0 0 0 1 2 0 0 20 0 1 0 9876 1000 100 ...");
    // Counting from the state S after the last ')' as field 3, flags is field 9 (4194560) and
    // start_ticks is field 22 (9876).
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->start_ticks, 9876u);
    EXPECT_EQ(stat->flags, 4194560u);
    // An unclosed command name yields nothing, and so does a line with too few fields after ')'.
    EXPECT_FALSE(parse_stat("42 (cut"));
    EXPECT_FALSE(parse_stat("42 (x) S 1 2"));

    // The first Uid value, the real uid, is taken.
    EXPECT_EQ(parse_status_uid("Name:\tx\nUid:\t1000\t0\t0\t0\nGid:\t5\n"), 1000u);
    EXPECT_FALSE(parse_status_uid("Name:\tx\n"));

    // Commented lines are skipped and any run of tabs or spaces separates the value. With no
    // UID_MIN line, 1000 is assumed.
    EXPECT_EQ(parse_uid_min("# UID_MIN 5\nUID_MIN\t\t\t  500\nUID_MAX 60000\n"), 500u);
    EXPECT_EQ(parse_uid_min("UID_MAX 60000\n"), 1000u);

    // Only the btime line counts; without it there is no boot time.
    EXPECT_EQ(parse_boot_time("cpu  1 2 3\nbtime 1765600000\nprocesses 9\n"), 1765600000u);
    EXPECT_FALSE(parse_boot_time("cpu 1\n"));
}

TEST(ProcessInfo, OwnProcessAndGoneOne) {
    auto self = process_info(current_pid());
    ASSERT_TRUE(self);
    auto exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(self->path, exe.string());
    EXPECT_EQ(self->name, exe.filename().string());
    EXPECT_TRUE(self->mine);
    // Whether the process is a system one follows the uid bound, 1000 here since no login.defs
    // value is given.
    EXPECT_EQ(self->system, ::getuid() < 1000);
    // Started a little while ago, to the clock tick.
    auto now_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // The start time is in microseconds since the epoch. It may run up to 20 ms past now, allowing
    // for clock-tick rounding, and must be less than 600 s in the past.
    EXPECT_LE(self->started, now_us + 20'000);
    EXPECT_GT(self->started + 600'000'000ull, now_us);
    // The same process gives the same start time every time.
    EXPECT_EQ(process_info(current_pid())->started, self->started);

    // A reaped pid and pid 0 both give nothing.
    EXPECT_FALSE(process_info(gone_pid()));
    EXPECT_FALSE(process_info(0));
}

TEST(ProcessInfo, KernelThreadIsSystem) {
    std::ifstream comm("/proc/2/comm");
    std::string name;
    // Pid 2 is used only when it is kthreadd, so the test is skipped in containers or pid
    // namespaces.
    if (!std::getline(comm, name) || name != "kthreadd") GTEST_SKIP() << "no kernel thread visible here";
    auto info = process_info(2);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->system);
    // A kernel thread has no executable link, so it has no path, but it still has a name and
    // counts as system.
    EXPECT_FALSE(info->path);
    EXPECT_EQ(info->name, "kthreadd");
}

TEST(ProcessInfo, FirstProcessNameSkipsZeroAndGonePids) {
    TempDir dir;
    // A copy of sleep under a new name, so the reported name must come from this file, with ".EXE"
    // stripped.
    fs::path program = dir / "recorder.EXE";
    fs::copy_file("/bin/sleep", program);
    Child child({program.string(), "30"});
    ASSERT_GT(child.pid(), 0);
    std::vector<std::uint32_t> pids = {0, gone_pid(), static_cast<std::uint32_t>(child.pid())};
    PidCursor cursor(pids);
    // The cursor passes over pid 0 and the reaped pid. The second call returns nothing because the
    // cursor has used up all three pids.
    auto first = first_process_name(cursor);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, "recorder");
    EXPECT_EQ(first->second, ::getuid() < 1000);
    EXPECT_FALSE(first_process_name(cursor));

    struct Case {
        std::string_view in, out;
    };
    // Only an all-lowercase or all-uppercase ".exe" suffix is removed, and only once. A mixed-case
    // suffix, or the bare word "exe" with no dot, stays as it is.
    constexpr Case kCases[] = {{"a.exe", "a"}, {"a.EXE", "a"}, {"a.exe.exe", "a.exe"}, {"a.Exe", "a.Exe"}, {"exe", "exe"}};
    for (const auto& c : kCases) EXPECT_EQ(strip_exe_suffix(std::string(c.in)), c.out) << c.in;
}

TEST(ProcessInfo, NamesFromExecutable) {
    auto names = process_names();
    auto own = names.find(current_pid());
    ASSERT_NE(own, names.end());
    EXPECT_EQ(own->second, fs::read_symlink("/proc/self/exe").filename().string());
    // process_name for a single pid agrees with the map built for all pids.
    EXPECT_EQ(process_name(current_pid()), own->second);
}

TEST(DescriptorWalk, FindsAChildHoldingAFileUnderAPrefix) {
    TempDir dir;
    fs::path held = dir / "video7";
    std::ofstream(held) << "x";
    // With -c, the argument after the script is $0, so the held path is opened on fd 3. The exec'd
    // sleep inherits that descriptor.
    Child child({"/bin/sh", "-c", "exec 3<\"$0\"; exec sleep 30", held.string()});
    ASSERT_GT(child.pid(), 0);
    std::vector<std::uint32_t> found;
    // The child opens the file right after it starts; the walk is repeated until it shows (up to a
    // minute on a loaded machine).
    for (int i = 0; i < 6000 && found.empty(); ++i) {
        // The prefix "video" matches the file "video7". 6000 tries of 10 ms each give the minute.
        found = processes_holding((dir / "video").string());
        if (found.empty()) usleep(10'000);
    }
    EXPECT_EQ(found, std::vector<std::uint32_t>{static_cast<std::uint32_t>(child.pid())});
    // A prefix matching no open file finds no process.
    EXPECT_TRUE(processes_holding((dir / "audio").string()).empty());
}

namespace {

// One row of `ss -H -anp`: protocol, local address and port, state, and every pid it names.
struct SsRow {
    std::string address;
    std::uint16_t port = 0;
    std::string state;
    std::vector<std::uint32_t> pids;
};

// Runs ss with no header (-H), numeric addresses (-n), all sockets (-a) and owning processes (-p).
// Fields are state, receive queue, send queue and local address.
std::vector<SsRow> ss_rows(const char* flags) {
    std::vector<SsRow> out;
    std::istringstream lines(command_output(std::string("ss -H -n -a -p ") + flags + " 2>/dev/null"));
    std::string line;
    static const std::regex kPid("pid=([0-9]+)");
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string state, rq, sq, local;
        if (!(f >> state >> rq >> sq >> local)) continue;
        // The split is at the last colon, because IPv6 addresses hold colons: "[::1]:8080" gives
        // "[::1]" and port 8080. The brackets are removed below.
        auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        SsRow r;
        r.state = state;
        r.address = local.substr(0, colon);
        r.port = static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1)));
        if (r.address.size() > 1 && r.address.front() == '[') r.address = r.address.substr(1, r.address.size() - 2);
        // Wildcards are spelled as the module spells them.
        if (r.address == "0.0.0.0" || r.address == "::") r.address = "*";
        // A shared socket lists several pid= entries; all are kept.
        for (std::sregex_iterator it(line.begin(), line.end(), kPid), end; it != end; ++it)
            r.pids.push_back(static_cast<std::uint32_t>(std::stoul((*it)[1])));
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

// Real sockets opened here, compared with what `ss` says at the same moment.
TEST(SocketTables, RealSocketsMatchSs) {
    if (command_output("command -v ss").empty()) GTEST_SKIP() << "ss is not installed";
    TestSocket v4 = bound_socket("127.0.0.1", true);
    TestSocket any4 = bound_socket("0.0.0.0", true);
    TestSocket v6 = bound_socket("::1", true);
    TestSocket any6 = bound_socket("::", true);
    TestSocket udp = bound_socket("127.0.0.1", false);
    ASSERT_TRUE(v4.ok() && any4.ok() && udp.ok());
    // IPv4 sockets are required, but a machine without IPv6 loopback skips the test rather than
    // failing it.
    if (!v6.ok() || !any6.ok()) GTEST_SKIP() << "no IPv6 loopback here";
    TestSocket client = connect_loopback(v4.port());
    ASSERT_TRUE(client.ok());
    // The accepted end must stay open so that both ends show ESTABLISHED.
    TestSocket served(::accept4(v4.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(served.ok());

    // A forked child's own listener: the child reports its port and waits.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t child = fork();
    if (child == 0) {
        ::close(pipefd[0]);
        TestSocket own = bound_socket("127.0.0.1", true);
        std::uint16_t port = own.port();
        if (write(pipefd[1], &port, sizeof port) != sizeof port) _exit(1);
        pause();
        _exit(0);
    }
    ::close(pipefd[1]);
    std::uint16_t child_port = 0;
    ASSERT_EQ(read(pipefd[0], &child_port, sizeof child_port), static_cast<ssize_t>(sizeof child_port));
    ::close(pipefd[0]);

    // Both snapshots are taken while the child and every socket are alive. The child is killed
    // only afterwards.
    auto list = list_sockets();
    auto ss_tcp = ss_rows("-t");
    auto ss_udp = ss_rows("-u");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The assertion comes after the kill, so a failed listing still leaves the child reaped.
    ASSERT_TRUE(list.ok()) << list.error().describe();

    const auto me = current_pid();
    struct Want {
        SocketProtocol protocol;
        std::uint16_t port;
        std::optional<std::uint16_t> remote_port;
        std::string_view address;
        std::string_view ss_state;
        std::uint32_t pid;
    };
    const Want kWant[] = {
        {SocketProtocol::tcp, v4.port(), std::nullopt, "127.0.0.1", "LISTEN", me},
        {SocketProtocol::tcp, any4.port(), std::nullopt, "*", "LISTEN", me},
        {SocketProtocol::tcp, v6.port(), std::nullopt, "::1", "LISTEN", me},
        {SocketProtocol::tcp, any6.port(), std::nullopt, "*", "LISTEN", me},
        {SocketProtocol::tcp, client.port(), v4.port(), "127.0.0.1", "ESTAB", me},
        {SocketProtocol::tcp, v4.port(), client.port(), "127.0.0.1", "ESTAB", me},
        {SocketProtocol::udp, udp.port(), std::nullopt, "127.0.0.1", "UNCONN", me},
        {SocketProtocol::tcp, child_port, std::nullopt, "127.0.0.1", "LISTEN", static_cast<std::uint32_t>(child)},
    };
    // Other programs may hold the same port number in the other family: a row is ours by its process.
    for (const auto& w : kWant) {
        const SocketEntry* row = nullptr;
        for (const auto& r : *list) {
            // When several rows match, the last one found is kept.
            if (r.protocol != w.protocol || r.local.port != w.port || r.pid != w.pid) continue;
            // The listener, not the accepted connection on the same port.
            if (w.remote_port ? (r.remote && r.remote->port == *w.remote_port) : !r.remote) row = &r;
        }
        ASSERT_TRUE(row) << w.port;
        EXPECT_EQ(row->local.address, w.address) << w.port;
        EXPECT_EQ(row->pid, w.pid) << w.port;
        EXPECT_TRUE(row->process) << w.port;
        const auto& ss = w.protocol == SocketProtocol::tcp ? ss_tcp : ss_udp;
        auto match = std::find_if(ss.begin(), ss.end(), [&](const SsRow& s) {
            // An ss row is matched by port, state and pid, not by address, so the address can be
            // compared afterwards.
            return s.port == w.port && s.state == w.ss_state &&
                   std::find(s.pids.begin(), s.pids.end(), w.pid) != s.pids.end();
        });
        ASSERT_NE(match, ss.end()) << "ss has no row for " << w.port;
        EXPECT_EQ(match->address, row->local.address) << w.port;
        EXPECT_NE(std::find(match->pids.begin(), match->pids.end(), *row->pid), match->pids.end()) << w.port;
        // UDP rows carry no state, so only TCP states are compared, with ss's "ESTAB" read as
        // ESTABLISHED.
        if (row->state) {
            EXPECT_EQ(*row->state, w.ss_state == "ESTAB" ? "ESTABLISHED" : std::string(w.ss_state));
        }
    }
}
