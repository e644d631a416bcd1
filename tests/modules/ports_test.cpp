/*
 * Tests the network.ports module at two levels: pure helpers that turn socket entries into sorted,
 * deduplicated listening rows and judge addresses and process names, and the module's "list" and
 * "end" methods called through a ModuleHost. PortsHost builds a host around a PortsModule in a
 * temporary folder and starts it before each test, and call() sends every method to
 * "network.ports". The "end" tests fork their own children, name each by pid plus the start time
 * read from process_info, and reap it so none outlives its test. Tests that need root, user
 * namespaces or particular programs skip themselves when those are absent.
 */
#include "modules/ports/ports.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/module_host.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"

using namespace brisklet;
using namespace brisklet::modules;
using brisklet::platform::ports::Endpoint;
using brisklet::platform::ports::SocketEntry;
using brisklet::platform::ports::SocketProtocol;
using brisklet::testing::bound_socket;
using brisklet::testing::host_with;
using brisklet::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Short names for the two protocols the helpers and cases below use.
constexpr auto tcp = SocketProtocol::tcp;
constexpr auto udp = SocketProtocol::udp;

// Builds one socket entry; only tcp gets the "LISTEN" state, and a udp entry keeps the default
// state. The defaults pid 7 and process "app" make entries differ only where a case overrides
// them, as the pid 8 entry in FilterSortAndDedupe does.
SocketEntry listener(SocketProtocol p, std::string address, std::uint16_t port, std::optional<std::uint32_t> pid = 7,
                     std::optional<std::string> process = "app") {
    SocketEntry e;
    e.protocol = p;
    e.local = {std::move(address), port};
    if (p == tcp) e.state = "LISTEN";
    e.pid = pid;
    e.process = std::move(process);
    return e;
}

// Renders a row as "protocol address:port pid", with "-" for a row without a pid, so a udp
// listener on "*" port 53 without a process reads "udp *:53 -" and whole row lists compare as
// strings.
std::string row_text(const ports::ListeningRow& r) {
    return std::string(platform::ports::protocol_name(r.protocol)) + " " + r.address + ":" + std::to_string(r.port) +
           " " + (r.pid ? std::to_string(*r.pid) : "-");
}

// A forked child that waits to be ended; `ignore_term` makes it ignore SIGTERM. Killed and
// reaped when the object goes, unless the test reaped it.
class WaitingChild {
public:
    // In the child (fork returned 0) the SIGTERM disposition is set first, then pause loops
    // forever, so the child never returns into test code and ends only by a signal. If fork fails,
    // pid_ stays negative and the destructor does nothing.
    explicit WaitingChild(bool ignore_term) {
        pid_ = fork();
        if (pid_ == 0) {
            if (ignore_term) signal(SIGTERM, SIG_IGN);
            for (;;) pause();
        }
    }
    // A pid of zero or below means there is no child, or ended_by has already reaped it; otherwise
    // the child is killed and reaped so no stray process or zombie is left.
    ~WaitingChild() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
    // Waits for the child to end: the signal that ended it, or 0.
    int ended_by() {
        int status = 0;
        // pid_ is set to -1 before waiting, so the destructor will not signal or wait on a pid
        // that has been reaped and may already belong to another process.
        pid_t pid = std::exchange(pid_, -1);
        // A failed wait, or an exit by status rather than by signal, yields 0, which no
        // signal-number expectation matches.
        if (waitpid(pid, &status, 0) != pid) return 0;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

private:
    pid_t pid_ = -1;
};

class PortsHost : public ::testing::Test {
protected:
    void SetUp() override {
        // host_with wraps the module and the temporary folder; entry 0 is this module, started so
        // that its methods answer instead of reporting not_running.
        host_ = host_with(std::make_unique<PortsModule>(), dir_.path());
        ASSERT_TRUE(host_);
        host_->start(0);
    }
    Result<Json> call(const std::string& method, Json args = Json::object()) {
        return host_->call("network.ports", method, std::move(args));
    }
    // The start time that the "end" method checks together with the pid; the process must still
    // exist when this is read.
    std::uint64_t started_of(std::uint32_t pid) { return platform::ports::process_info(pid)->started; }

    TempDir dir_;
    std::unique_ptr<ModuleHost> host_;
};

}  // namespace

TEST(ListeningRows, FilterSortAndDedupe) {
    // Turned into an established connection with a remote end, so listening_rows must drop it.
    SocketEntry connected = listener(tcp, "127.0.0.1", 80);
    connected.state = "ESTABLISHED";
    connected.remote = Endpoint{"10.0.0.1", 5000};
    std::vector<SocketEntry> entries = {
        listener(udp, "*", 80),
        listener(tcp, "::1", 80),
        listener(tcp, "127.0.0.1", 80),
        listener(tcp, "*", 80),
        connected,
        listener(tcp, "127.0.0.1", 22),
        listener(tcp, "127.0.0.1", 80),     // the same listener twice: listed once
        listener(tcp, "127.0.0.1", 80, 8),  // another pid: kept
        listener(tcp, "127.0.0.10", 80),
        listener(udp, "*", 53, std::nullopt, std::nullopt),
    };
    std::vector<std::string> got;
    for (const auto& r : ports::listening_rows(entries)) got.push_back(row_text(r));
    EXPECT_EQ(got, (std::vector<std::string>{"tcp 127.0.0.1:22 7", "udp *:53 -", "tcp *:80 7", "tcp 127.0.0.1:80 7",
                                             "tcp 127.0.0.1:80 8", "tcp 127.0.0.10:80 7", "tcp ::1:80 7",
                                             "udp *:80 7"}));
}

TEST(ListeningRows, ExposedAndProtected) {
    struct Exposure {
        std::string_view address;
        bool exposed;
    };
    constexpr Exposure kAddresses[] = {{"127.0.0.1", false}, {"127.8.9.1", false}, {"::ffff:127.0.0.1", false},
                                       {"::1", false},       {"localhost", false}, {"*", true},
                                       {"192.168.1.5", true}, {"fe80::1", true},   {"::ffff:10.0.0.1", true}};
    for (const auto& c : kAddresses) EXPECT_EQ(ports::is_exposed(c.address), c.exposed) << c.address;

    struct Name {
        std::string_view name;
        bool protected_name;
    };
    // Mixed spellings such as "Explorer.EXE" and "PipeWire" must match, while "explorer" and
    // "systemd-resolved" must not, so a name without its extension or with a protected prefix is
    // not enough.
    constexpr Name kNames[] = {{"Explorer.EXE", true}, {"svchost.exe", true}, {"System", true},   {"systemd", true},
                               {"Xwayland", true},     {"PipeWire", true},    {"explorer", false}, {"sshd", false},
                               {"systemd-resolved", false}};
    for (const auto& c : kNames) EXPECT_EQ(ports::is_protected_name(c.name), c.protected_name) << c.name;
}

TEST(ProcessProtection, ByWhatTheProcessRunsNeverByItsNameAlone) {
    // is_protected needs both a protected name and system_program. The same name outside the
    // system's files, or a system program whose name is not protected, gives false.
    struct Case {
        std::string name;
        bool system_program;
        bool is_protected;
    } cases[] = {
        {"pipewire", true, true},    // the system's own program under its own name
        {"pipewire", false, false},  // a copy of anything renamed, in the user's folders
        {"python3", true, false},    // the system's program, but not one the system needs
        {"systemd", false, false},
    };
    for (const auto& c : cases) {
        platform::ports::ProcessInfo info;
        info.name = c.name;
        info.system_program = c.system_program;
        EXPECT_EQ(ports::is_protected(info), c.is_protected) << c.name << " " << c.system_program;
    }
    // /usr/bin/pipewire counts as being in a system folder; /usr/local/bin, a home folder and the
    // bare /usr path do not.
    EXPECT_TRUE(platform::ports::in_system_folder("/usr/bin/pipewire"));
    EXPECT_FALSE(platform::ports::in_system_folder("/usr/local/bin/pipewire"));
    EXPECT_FALSE(platform::ports::in_system_folder("/home/u/bin/pipewire"));
    EXPECT_FALSE(platform::ports::in_system_folder("/usr"));
}

TEST_F(PortsHost, ARenamedCopyOfAProgramIsEndedAndTheSystemsOwnIsTold) {
    // A copy of sleep named pipewire in the test's own folder, made executable, has a protected
    // name but is not the system's file.
    const fs::path copy = dir_ / "pipewire";
    fs::copy_file("/bin/sleep", copy);
    fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);
    // Both children run with argv[0] "pipewire" and sleep 1000 seconds. _exit(127) keeps a child
    // whose exec failed from running on into the test.
    auto start = [](const std::string& program) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl(program.c_str(), "pipewire", "1000", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    };
    // Each child counts once its own program runs (after the exec, its executable is that file).
    auto wait_exec = [](pid_t pid, std::string_view file) {
        // Polls up to 2000 times, every 5 ms (about 10 s), until the pid's executable path ends
        // with the expected file, because right after fork the child still shows the test binary.
        for (int i = 0; i < 2000; ++i) {
            auto info = platform::ports::process_info(static_cast<std::uint32_t>(pid));
            if (info && info->path && info->path->ends_with(file)) return *info;
            usleep(5000);
        }
        // An empty ProcessInfo when the path never matched.
        return platform::ports::ProcessInfo{};
    };
    const pid_t renamed = start(copy.string());
    const pid_t real = start("/bin/sleep");
    const auto renamed_info = wait_exec(renamed, "/pipewire");
    const auto real_info = wait_exec(real, "/sleep");
    EXPECT_FALSE(renamed_info.system_program);
    struct stat sleep_file {};
    ASSERT_EQ(::stat("/bin/sleep", &sleep_file), 0);
    // system_program is expected exactly when /bin/sleep is owned by root.
    EXPECT_EQ(real_info.system_program, sleep_file.st_uid == 0);  // /usr/bin/sleep, the distribution's
    // The object form of "end": the pid and the start time read above. The renamed copy is not
    // protected, so the module ends it.
    auto r = call("end", {{"pid", static_cast<std::uint32_t>(renamed)}, {"started", renamed_info.started}});
    EXPECT_TRUE(r.ok()) << r.error().display();
    int status = 0;
    // Reaping the renamed child shows that it ended; had it not been ended, it would sleep 1000
    // seconds and block here.
    EXPECT_EQ(waitpid(renamed, &status, 0), renamed);
    // The module is not asked to end the real sleep, so the test kills and reaps it itself.
    kill(real, SIGKILL);
    waitpid(real, nullptr, 0);
}

TEST_F(PortsHost, ListFindsOurListenersWithTheirProcess) {
    // The second argument selects a listening stream socket (true) or a datagram socket (false);
    // the rows below expect tcp and udp to match.
    auto v4 = bound_socket("127.0.0.1", true);
    auto any = bound_socket("0.0.0.0", true);
    auto dgram = bound_socket("127.0.0.1", false);
    ASSERT_TRUE(v4.ok() && any.ok() && dgram.ok());
    // A null argument is accepted for "list".
    auto list = call("list", nullptr);
    ASSERT_TRUE(list.ok()) << list.error().display();
    const std::uint32_t me = platform::ports::current_pid();
    struct Want {
        std::uint16_t port;
        std::string_view protocol, address;
        bool exposed;
    };
    const Want kWant[] = {{v4.port(), "tcp", "127.0.0.1", false}, {any.port(), "tcp", "*", true},
                          {dgram.port(), "udp", "127.0.0.1", false}};
    for (const auto& w : kWant) {
        const Json* row = nullptr;
        // Picks the row with this port and protocol; listeners of other processes on the machine
        // may sit in the same list.
        for (const auto& r : *list)
            if (r["port"] == w.port && r["protocol"] == w.protocol) row = &r;
        ASSERT_TRUE(row) << w.port;
        EXPECT_EQ((*row)["address"], w.address);
        EXPECT_EQ((*row)["pid"], me);
        EXPECT_EQ((*row)["exposed"], w.exposed);
        EXPECT_EQ((*row)["mine"], true);
        const Json& info = (*row)["info"];
        EXPECT_EQ(info["pid"], me);
        EXPECT_EQ(info["name"], (*row)["process"]);
        EXPECT_TRUE(info["path"].is_string());
        EXPECT_GT(info["started"].get<std::uint64_t>(), 0u);
        // Exact field counts, six in "info" and nine in each row, pin the JSON shape, so any added
        // or dropped field fails here.
        EXPECT_EQ(info.size(), 6u);
        EXPECT_EQ((*row)["protected"], false);
        EXPECT_EQ(row->size(), 9u);
    }
    // Sorted by port, then protocol.
    for (std::size_t i = 1; i < list->size(); ++i)
        EXPECT_LE((*list)[i - 1]["port"].get<int>(), (*list)[i]["port"].get<int>());
}

// A child that takes SIGTERM is ended by SIGTERM when force is not given. One that ignores SIGTERM
// ends by SIGKILL when force is true, which shows that force sends SIGKILL.
TEST_F(PortsHost, EndPoliteAndForced) {
    WaitingChild polite(false);
    auto r = call("end", {{"pid", polite.pid()}, {"started", started_of(polite.pid())}});
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(polite.ended_by(), SIGTERM);

    WaitingChild stubborn(true);
    // The array form: pid, started, force.
    r = call("end", Json::array({stubborn.pid(), started_of(stubborn.pid()), true}));
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(stubborn.ended_by(), SIGKILL);
}

TEST_F(PortsHost, EndRefusals) {
    WaitingChild waiting(false);
    const std::uint32_t child = waiting.pid();
    const std::uint64_t started = started_of(child);
    const std::uint32_t me = platform::ports::current_pid();
    // A child that exits at once and is reaped leaves a pid that names no running process, unless
    // the system reuses it; this gives the "gone" case.
    pid_t forked = fork();
    if (forked == 0) _exit(0);
    waitpid(forked, nullptr, 0);
    const auto gone = static_cast<std::uint32_t>(forked);

    struct Case {
        Json args;
        std::string display;
    };
    // A start time off by one, or zero, counts as "gone", just like a dead pid. pid 1 is refused
    // as protected even with another process's start time, so the protection check answers before
    // the start time is compared. The test's own process is refused the same way. Without
    // "started", both the object form and the array form fail as bad_args.
    const Case kCases[] = {
        {{{"pid", child}, {"started", started + 1}}, "error.ports.gone"},
        {{{"pid", child}, {"started", 0u}}, "error.ports.gone"},
        {{{"pid", gone}, {"started", started}}, "error.ports.gone"},
        {{{"pid", 1u}, {"started", started}}, "error.ports.protected name=" + platform::ports::process_info(1)->name},
        {{{"pid", me}, {"started", started_of(me)}},
         "error.ports.protected name=" + platform::ports::process_info(me)->name},
        {{{"pid", child}}, "error.module.bad_args detail=missing field `started` method=end"},
        {Json::array({child}), "error.module.bad_args detail=missing field `started` method=end"},
    };
    for (const auto& c : kCases) {
        auto r = call("end", c.args);
        ASSERT_FALSE(r.ok()) << c.args;
        EXPECT_EQ(r.error().display(), c.display) << c.args;
    }
}

TEST_F(PortsHost, EndOfAnotherUsersProcessIsRefusedBeforeTheStartTime) {
    // Starting a process as nobody needs root; without it the test is skipped.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as nobody";
    pid_t child = fork();
    if (child == 0) {
        // setpriv sets the real and effective uid to nobody and the gid to nogroup, clears the
        // supplementary groups, then runs sleep 30.
        execl("/usr/bin/setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sleep", "30",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // The child becomes nobody once setpriv has run; until then it is still ours.
    std::optional<platform::ports::ProcessInfo> info;
    // Polls up to 500 times, every 10 ms (about 5 s), until the process no longer belongs to the
    // test user.
    for (int i = 0; i < 500; ++i) {
        info = platform::ports::process_info(static_cast<std::uint32_t>(child));
        if (info && !info->mine) break;
        usleep(10'000);
    }
    ASSERT_TRUE(info && !info->mine);
    // Start time 1 is wrong on purpose. The answer is not_yours rather than gone, so ownership is
    // checked before the start time.
    auto r = call("end", {{"pid", static_cast<std::uint32_t>(child)}, {"started", 1u}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "error.ports.not_yours name=" + info->name);
    // The module refused, so the test kills and reaps the child itself.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(PortsHost, UnknownMethodAndStopped) {
    // An unknown method is reported with the module id. After stop, even a known method like
    // "list" answers not_running.
    EXPECT_EQ(call("open").error().display(), "error.module.unknown_method id=network.ports method=open");
    host_->stop(0);
    EXPECT_EQ(call("list").error().display(), "error.module.not_running id=network.ports");
}

// A program is protected for what it is: the system's own file, in this program's namespaces. A
// user's python bind-mounted over /usr/bin/dbus-daemon in namespaces of its own has the name and
// the path's spelling of a protected program, and is ended like any other of the user's.
TEST_F(PortsHost, ProtectionFollowsTheFileAndTheUserNamespaceNotTheSpelling) {
    // Skips without dbus-daemon, unshare and python3, or when unshare cannot create a user and
    // mount namespace.
    constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
    if (::access(kDaemon, X_OK) != 0 || ::access("/usr/bin/unshare", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs dbus-daemon, unshare and python3";
    if (std::system("/usr/bin/unshare -Urm /bin/true 2>/dev/null") != 0) GTEST_SKIP() << "user namespaces are not available";
    // Each case appends its own suffix to the bus address, so the two daemons do not share a
    // socket.
    const std::string bus = "unix:path=" + (dir_.path() / "bus").string();
    // A python one-liner that listens on a loopback TCP port and then sleeps; it runs as the
    // process behind the daemon's path.
    const std::string listen = "import socket,time; s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(); time.sleep(600)";
    // In the third case, sh bind-mounts the resolved python3 file over the daemon's path inside a
    // private mount namespace. It then execs that path with -c and the script ($0 is the first
    // argument after the sh -c string), so python runs under the daemon's name and path spelling.
    struct Case {
        std::string what;
        std::vector<std::string> argv;
        bool is_protected;
    } cases[] = {
        {"the system's daemon itself", {kDaemon, "--session", "--nofork", "--address=" + bus + "1"}, true},
        {"the system's daemon in a user namespace of its own",
         {"/usr/bin/unshare", "-Ur", kDaemon, "--session", "--nofork", "--address=" + bus + "2"}, false},
        {"python bind-mounted over the daemon in a user namespace",
         {"/usr/bin/unshare", "-Urm", "--propagation", "private", "/bin/sh", "-c",
          std::string("mount --bind \"$(readlink -f /usr/bin/python3)\" ") + kDaemon + " && exec " + kDaemon +
              " -c \"$0\"",
          listen},
         false},
    };
    for (auto& c : cases) {
        const pid_t child = fork();
        if (child == 0) {
            std::vector<char*> argv;
            // execv needs mutable char pointers, hence data() on non-const strings and the loop
            // taking cases by non-const reference.
            for (auto& word : c.argv) argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        const auto pid = static_cast<std::uint32_t>(child);
        // Counted once the process runs what it was started for, under the daemon's name.
        std::optional<platform::ports::ProcessInfo> info;
        // Polls up to 3000 times, every 5 ms (about 15 s). It stops early if the process is gone,
        // which the assertion then reports.
        for (int i = 0; i < 3000; ++i) {
            info = platform::ports::process_info(pid);
            // Before the exec, the name and path belong to unshare or sh, so the loop waits until
            // both read as the daemon.
            if (!info || (info->name == "dbus-daemon" && info->path == std::string(kDaemon))) break;
            usleep(5000);
        }
        ASSERT_TRUE(info && info->name == "dbus-daemon") << c.what;
        EXPECT_EQ(ports::is_protected(*info), c.is_protected) << c.what;
        // For protected cases "end" must refuse with error.ports.protected, and the test kills the
        // child; otherwise the module ends it.
        auto r = call("end", {{"pid", pid}, {"started", info->started}});
        if (c.is_protected) {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error().key(), "error.ports.protected") << c.what;
            kill(child, SIGKILL);
        } else {
            EXPECT_TRUE(r.ok()) << c.what << ": " << r.error().display();
        }
        // An ended process is gone at once; a minute is only the bound of a failing run.
        bool ended = false;
        // Polls without blocking up to 12000 times, every 5 ms: the one-minute bound.
        for (int i = 0; i < 12000 && !ended; ++i) {
            ended = waitpid(child, nullptr, WNOHANG) == child;
            if (!ended) usleep(5000);
        }
        EXPECT_TRUE(ended) << c.what;
        // A child still alive after the bound is killed and reaped, so the next case starts clean.
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
}
