#include "platform/capture_streams.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using namespace brisklet::platform::capture;
using brisklet::testing::TempDir;
namespace fs = std::filesystem;

extern char** environ;

namespace {

pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return -1;
    return pid;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The recording streams the sound server holds, as its own tool lists them.
int source_outputs() {
    FILE* listing = popen("/usr/bin/pactl list short source-outputs 2>/dev/null", "r");
    if (listing == nullptr) return -1;
    int lines = 0;
    char line[512];
    while (fgets(line, sizeof line, listing)) ++lines;
    pclose(listing);
    return lines;
}

}  // namespace

TEST(CaptureStreams, OnlyPipeWiresOwnNameMakesItPipeWire) {
    const std::pair<const char*, ServerKind> cases[] = {
        {"PulseAudio (on PipeWire 0.3.65)", ServerKind::pipewire},
        {"PulseAudio (on PipeWire 1.2.7)", ServerKind::pipewire},
        {"pulseaudio", ServerKind::pulseaudio},
        {"", ServerKind::pulseaudio},
        {"PipeWire", ServerKind::pulseaudio},
        {"PulseAudio (on PipeWire 0.3.65", ServerKind::pulseaudio},
        {"pulseaudio (on pipewire 0.3.65)", ServerKind::pulseaudio},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(server_kind(name), kind) << name;
}

// PipeWire is believed about a process: its own record of the client's pid, else a claimed pid
// whose process runs the claimed binary; pid 1 and this process never are. On PulseAudio every
// property is the client's word: each recorder is named as it calls itself, whatever it claims.
// Either way no recorder is left out but corked streams and those of monitor sources.
TEST(CaptureStreams, OnlyPipeWireNamesARecorderByItsProcess) {
    const std::vector<std::uint32_t> monitors{1, 7};
    const std::string own = std::to_string(getpid());
    auto runs = [](std::uint32_t pid, const std::string& binary) { return pid == 4242 && binary == "/usr/bin/parecord"; };
    struct Case {
        StreamRecord stream;
        std::vector<Recorder> on_pipewire;
    };
    const Recorder rec{std::nullopt, "rec"};
    const Case cases[] = {
        {{0, false, "", "4243", "parecord", "rec"}, {{4243, ""}}},
        {{3, false, "1", "4243", "parecord", "rec"}, {{4243, ""}}},  // the server's record, not the claim
        {{0, false, "4242", "", "/usr/bin/parecord", "rec"}, {{4242, ""}}},
        {{0, false, "4242", "", "parecord", "rec"}, {rec}},          // runs() is told the claim as it is
        {{0, false, "3999999", "", "/usr/bin/parecord", "rec"}, {rec}},
        {{0, false, "", "1", "parecord", "rec"}, {rec}},             // never pid 1, vouched or claimed
        {{0, false, "1", "", "/usr/bin/parecord", "rec"}, {rec}},
        {{0, false, "", own, "parecord", "rec"}, {rec}},             // nor this process
        {{0, false, own, "", "/usr/bin/parecord", "rec"}, {rec}},
        {{0, false, "", "x", "", "rec"}, {rec}},
        {{0, false, "", "12a", "", "rec"}, {rec}},
        {{0, false, "", "0", "", "rec"}, {rec}},
        {{0, false, "", "-5", "", "rec"}, {rec}},
        {{0, false, "", "4294967296", "", "rec"}, {rec}},            // beyond a pid's range
        {{0, false, "", "", "/usr/bin/parecord", ""}, {{std::nullopt, "parecord"}}},
        {{0, false, "", "", "", ""}, {{std::nullopt, ""}}},
        {{0, true, "4242", "4243", "/usr/bin/parecord", "rec"}, {}},  // corked
        {{1, false, "4242", "4243", "/usr/bin/parecord", "rec"}, {}},  // records a monitor source
        {{7, false, "", "", "", "rec"}, {}},
    };
    for (const auto& c : cases) {
        const auto& s = c.stream;
        const std::string what = std::to_string(s.source) + " '" + s.process_id + "' '" + s.vouched_pid + "' '" + s.binary + "'";
        EXPECT_EQ(recorders({s}, monitors, ServerKind::pipewire, runs), c.on_pipewire) << what;
        std::vector<Recorder> on_pulseaudio;
        for (const auto& found : c.on_pipewire) on_pulseaudio.push_back({std::nullopt, s.name.empty() ? found.name : s.name});
        EXPECT_EQ(recorders({s}, monitors, ServerKind::pulseaudio, runs), on_pulseaudio) << what;
    }
    // Several streams keep the server's order; one process may record twice.
    EXPECT_EQ(recorders({{0, false, "", "9"}, {1, false, "", "8"}, {0, false, "", "3"}, {2, false, "", "9"}}, monitors,
                        ServerKind::pipewire, runs),
              (std::vector<Recorder>{{9, ""}, {3, ""}, {9, ""}}));
}

// A claimed binary is the whole path of the process's executable: never its file name alone, a
// file of that name elsewhere, a relative path, or an executable deleted since it started.
TEST(CaptureStreams, AClaimedBinaryIsComparedAsAWholePath) {
    const auto own = static_cast<std::uint32_t>(getpid());
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    TempDir dir;
    const fs::path twin = dir / exe.filename().string();
    fs::copy_file(exe, twin);
    EXPECT_TRUE(process_runs(own, exe.string()));
    EXPECT_FALSE(process_runs(own, exe.filename().string()));
    EXPECT_FALSE(process_runs(own, twin.string()));
    EXPECT_FALSE(process_runs(own, exe.string().substr(1)));
    EXPECT_FALSE(process_runs(own, exe.string() + "/"));
    EXPECT_FALSE(process_runs(own, ""));
    EXPECT_FALSE(process_runs(3999999, exe.string()));

    const fs::path sleeper = dir / "sleep";
    fs::copy_file("/usr/bin/sleep", sleeper);
    fs::permissions(sleeper, fs::perms::owner_all);
    const pid_t sleeping = spawn({sleeper.string(), "60"});
    ASSERT_GT(sleeping, 0);
    EXPECT_TRUE(process_runs(static_cast<std::uint32_t>(sleeping), sleeper.string()));
    fs::remove(sleeper);
    EXPECT_FALSE(process_runs(static_cast<std::uint32_t>(sleeping), sleeper.string()));
    end(sleeping);
}

// The nodes under a prefix report their opens and last closes, and the folder its nodes coming
// and going; nothing else in the folder does.
TEST(CaptureStreams, ANodeWatchReportsOpensClosesAndNodesThatCome) {
    TempDir dir;
    auto touch = [&](const std::string& name) { std::ofstream(dir / name).put('x'); };
    auto open_close = [&](const std::string& name) {
        const int descriptor = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0) << name;
        ::close(descriptor);
    };
    touch("video0");
    touch("other");
    NodeWatch nodes((dir / "video").string());
    ASSERT_TRUE(nodes.working());
    EXPECT_FALSE(nodes.take());

    open_close("video0");
    EXPECT_TRUE(nodes.take());
    EXPECT_FALSE(nodes.take());
    open_close("other");
    touch("other2");
    fs::remove(dir / "other2");
    EXPECT_FALSE(nodes.take());

    touch("video1");  // its own open and close come before its watch: the folder reports it
    EXPECT_TRUE(nodes.take());
    open_close("video1");
    EXPECT_TRUE(nodes.take());
    fs::rename(dir / "video1", dir / "other3");
    EXPECT_TRUE(nodes.take());
    open_close("other3");
    EXPECT_FALSE(nodes.take());
    fs::remove(dir / "video0");
    EXPECT_TRUE(nodes.take());
    EXPECT_FALSE(nodes.take());

    // A device node reports as a file does.
    if (::mknod((dir / "video9").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        EXPECT_TRUE(nodes.take());
        open_close("video9");
        EXPECT_TRUE(nodes.take());
    }

    EXPECT_FALSE(NodeWatch((dir / "missing" / "video").string()).working());
}

TEST(CaptureStreams, NoServerGivesNothingAndWaitsItsLimit) {
    TempDir run;
    CaptureStreams streams("unix:" + (run / "native").string());
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(streams.pass().empty());
    EXPECT_EQ(streams.list_reads(), 0u);
    // The next connection is due only kRetryAfter after the last: a short wait is the whole limit.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(streams.wait(std::chrono::milliseconds(200)), WaitEnd::due);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

// A wait ends at once when another thread wakes it, or when it was woken before it began, and
// when the watched nodes report something.
TEST(CaptureStreams, AWaitEndsWhenWokenOrWhenANodeReports) {
    TempDir run;
    std::ofstream(run / "video0").put('x');
    NodeWatch nodes((run / "video").string());
    ASSERT_TRUE(nodes.working());
    CaptureStreams streams("unix:" + (run / "native").string());
    EXPECT_TRUE(streams.pass().empty());
    constexpr auto kLong = std::chrono::minutes(10);

    streams.wake();
    EXPECT_EQ(streams.wait(kLong, &nodes), WaitEnd::woken);
    std::thread waker([&] {
        usleep(50'000);
        streams.wake();
    });
    EXPECT_EQ(streams.wait(kLong, &nodes), WaitEnd::woken);
    waker.join();

    std::thread opener([&] {
        usleep(50'000);
        ::close(::open((run / "video0").c_str(), O_RDONLY | O_CLOEXEC));
    });
    EXPECT_EQ(streams.wait(kLong, &nodes), WaitEnd::changed);
    opener.join();
    // What the nodes reported is the caller's to take: until it is taken, a wait ends at once.
    EXPECT_EQ(streams.wait(kLong, &nodes), WaitEnd::changed);
    EXPECT_TRUE(nodes.take());
    EXPECT_EQ(streams.wait(std::chrono::milliseconds(50), &nodes), WaitEnd::due);
}

// A private PulseAudio with a null source. Nothing a client says of its process is believed there:
// every recorder of the source is named as it calls itself, whatever pid, binary or PipeWire
// record it claims; a recorder of the sink's monitor is none. The lists are read again only when
// the server reports a stream come or go, and a wait ends on that report; a server that goes
// away gives nothing, without waiting.
TEST(CaptureStreams, FollowsARealPulseAudioAndBelievesNoClaim) {
    for (const char* tool : {"/usr/bin/pulseaudio", "/usr/bin/parecord", "/usr/bin/pactl"})
        if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    TempDir run;
    const std::string socket = (run / "native").string();
    setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
    setenv("HOME", run.path().c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    pid_t server = spawn({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                          "--log-target=file:" + (run / "log").string(),
                          "-L", "module-null-source source_name=testsrc", "-L", "module-null-sink",
                          "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
    ASSERT_GT(server, 0);
    // The server is ready once its socket exists (its sources are loaded before it).
    for (int i = 0; i < 1000 && !fs::exists(socket); ++i) usleep(10'000);
    ASSERT_TRUE(fs::exists(socket)) << "the sound server did not start";

    CaptureStreams streams;  // the usual server: PULSE_SERVER here
    EXPECT_TRUE(streams.pass().empty());
    EXPECT_EQ(streams.list_reads(), 1u);
    EXPECT_EQ(streams.server(), ServerKind::pulseaudio);
    auto names = [&] {
        auto found = streams.unconfirmed();
        std::sort(found.begin(), found.end());
        return found;
    };
    // Passes until the recorders read `want` (a process connects or goes a moment after it starts
    // or ends; up to a minute on a loaded machine), each after a wait for the server's report:
    // a wait that runs out means the report never came.
    auto follow = [&](const std::vector<std::string>& want) {
        for (int i = 0; i < 100 && names() != want; ++i) {
            EXPECT_EQ(streams.wait(std::chrono::minutes(1)), WaitEnd::changed);
            EXPECT_TRUE(streams.pass().empty());
        }
        return names();
    };
    EXPECT_EQ(streams.wait(std::chrono::milliseconds(100)), WaitEnd::due);

    const pid_t monitor = spawn({"/usr/bin/parecord", "--device=null.monitor", "--property=application.name=monitor", "/dev/null"});
    pid_t recorder = spawn({"/usr/bin/parecord", "--device=testsrc", "--property=application.name=rec", "/dev/null"});
    EXPECT_EQ(follow({"rec"}), std::vector<std::string>{"rec"});
    // The monitor's stream may reach the server after the recorder's. Once the server lists both,
    // it has sent what they changed, and the next pass reads it.
    for (int i = 0; i < 3000 && source_outputs() != 2; ++i) usleep(20'000);
    ASSERT_EQ(source_outputs(), 2);
    for (int i = 0; i < 100 && streams.wait(std::chrono::milliseconds(300)) == WaitEnd::changed; ++i) streams.pass();
    EXPECT_EQ(names(), std::vector<std::string>{"rec"});

    // Nothing changes: the answer stays and the server is not asked again.
    const std::uint64_t reads = streams.list_reads();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(streams.pass().empty());
    EXPECT_EQ(names(), std::vector<std::string>{"rec"});
    EXPECT_EQ(streams.list_reads(), reads);

    end(recorder);
    EXPECT_EQ(follow({}), std::vector<std::string>{});
    EXPECT_GT(streams.list_reads(), reads);

    // Claims of a running system program's pid and whole path, of PipeWire's record of it, of
    // init's and of this process's: each still named as it calls itself.
    const pid_t sleeping = spawn({"/usr/bin/sleep", "600"});
    const std::string sleep_pid = std::to_string(sleeping);
    std::vector<pid_t> claims;
    const std::pair<std::string, std::string> claimed[] = {
        {"claims-sleep", "application.process.id=" + sleep_pid},
        {"claims-vouched", "pipewire.sec.pid=" + sleep_pid},
        {"claims-init", "pipewire.sec.pid=1"},
        {"claims-own", "pipewire.sec.pid=" + std::to_string(getpid())},
    };
    for (const auto& [name, claim] : claimed) {
        claims.push_back(spawn({"/usr/bin/parecord", "--device=testsrc", "--property=application.name=" + name,
                                "--property=" + claim, "--property=application.process.binary=/usr/bin/sleep",
                                "/dev/null"}));
    }
    const std::vector<std::string> all{"claims-init", "claims-own", "claims-sleep", "claims-vouched"};
    EXPECT_EQ(follow(all), all);
    for (pid_t claim : claims) end(claim);
    end(sleeping);

    end(server);
    for (int i = 0; i < 3000 && !(streams.pass().empty() && streams.unconfirmed().empty()); ++i) usleep(20'000);
    EXPECT_TRUE(streams.unconfirmed().empty());
    end(monitor);
    unsetenv("PULSE_SERVER");
}
