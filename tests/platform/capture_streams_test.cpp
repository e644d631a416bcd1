#include "platform/capture_streams.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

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

// Passes until `want` holds (a process connects or goes a moment after it starts or ends; up to a
// minute on a loaded machine).
std::vector<std::uint32_t> pass_until(CaptureStreams& streams, const std::function<bool(const std::vector<std::uint32_t>&)>& want) {
    std::vector<std::uint32_t> pids;
    for (int i = 0; i < 3000; ++i) {
        pids = streams.pass();
        if (want(pids)) break;
        usleep(20'000);
    }
    return pids;
}

}  // namespace

TEST(CaptureStreams, RecordingPidsLeaveOutCorkedMonitorAndUnnamedStreams) {
    struct Case {
        StreamRecord stream;
        bool counted;
    };
    const std::vector<std::uint32_t> monitors{1, 7};
    const Case cases[] = {
        {{0, false, "28167"}, true},
        {{3, false, "42"}, true},
        {{0, true, "28168"}, false},   // corked
        {{1, false, "28169"}, false},  // records a monitor source
        {{7, false, "28170"}, false},
        {{0, false, ""}, false},  // no process id property
        {{0, false, "x"}, false},
        {{0, false, "12a"}, false},
        {{0, false, "0"}, false},
        {{0, false, "-5"}, false},
        {{0, false, "4294967296"}, false},  // beyond a pid's range
    };
    for (const auto& c : cases) {
        const auto pids = recording_pids({c.stream}, monitors);
        const std::vector<std::uint32_t> want =
            c.counted ? std::vector<std::uint32_t>{static_cast<std::uint32_t>(std::stoul(c.stream.process_id))}
                      : std::vector<std::uint32_t>{};
        EXPECT_EQ(pids, want) << c.stream.source << " " << c.stream.corked << " '" << c.stream.process_id << "'";
    }
    // Several streams keep the server's order; one process may record twice.
    EXPECT_EQ(recording_pids({{0, false, "9"}, {1, false, "8"}, {0, false, "3"}, {2, false, "9"}}, monitors),
              (std::vector<std::uint32_t>{9, 3, 9}));
}

// A pid is believed when the server vouches for it, or when the claimed process exists and runs
// the stated binary; pid 1 and this process never are. Any other recorder is still one, named as
// it calls itself.
TEST(CaptureStreams, OnlyAVouchedOrConfirmedPidNamesARecorder) {
    const std::vector<std::uint32_t> monitors{7};
    const auto own = static_cast<std::uint32_t>(getpid());
    auto runs = [](std::uint32_t pid, const std::string& binary) { return pid == 4242 && binary == "parecord"; };
    struct Case {
        StreamRecord stream;
        std::vector<Recorder> found;
    };
    const Case cases[] = {
        {{0, false, "4242", "", "parecord", "rec"}, {{4242, ""}}},
        {{0, false, "3999999", "", "parecord", "rec"}, {{std::nullopt, "rec"}}},  // no such process
        {{0, false, "4242", "", "other", "rec"}, {{std::nullopt, "rec"}}},        // another binary
        {{0, false, "1", "", "parecord", "rec"}, {{std::nullopt, "rec"}}},
        {{0, false, std::to_string(own), "", "parecord", ""}, {{std::nullopt, "parecord"}}},
        {{0, false, "", "", "/usr/bin/parecord", ""}, {{std::nullopt, "parecord"}}},
        {{0, false, "1", "4243", "parecord", "rec"}, {{4243, ""}}},  // the server's own record wins
        {{0, false, "", "", "", ""}, {{std::nullopt, ""}}},
        {{0, true, "4242", "", "parecord", "rec"}, {}},
        {{7, false, "4242", "4242", "parecord", "rec"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recorders({c.stream}, monitors, runs), c.found) << c.stream.process_id << " " << c.stream.vouched_pid;
    }
    EXPECT_TRUE(process_runs(own, fs::read_symlink("/proc/self/exe").string()));
    EXPECT_FALSE(process_runs(own, "no-such-binary"));
    EXPECT_FALSE(process_runs(own, ""));
}

TEST(CaptureStreams, NoServerGivesNothing) {
    TempDir run;
    CaptureStreams streams("unix:" + (run / "native").string());
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(streams.pass().empty());
    EXPECT_EQ(streams.list_reads(), 0u);
}

// A private sound server with a null source: a recorder on it is found by its pid, a recorder of
// the sink's monitor is not; the lists are read again only when a stream comes or goes; a server
// that goes away gives nothing, without waiting.
TEST(CaptureStreams, FollowsARealServer) {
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

    pid_t monitor = spawn({"/usr/bin/parecord", "--device=null.monitor", "/dev/null"});
    pid_t recorder = spawn({"/usr/bin/parecord", "--device=testsrc", "/dev/null"});
    const std::vector<std::uint32_t> only_recorder{static_cast<std::uint32_t>(recorder)};
    EXPECT_EQ(pass_until(streams, [&](const auto& pids) { return pids == only_recorder; }), only_recorder);
    // The monitor's stream may reach the server after the recorder's. Once the server lists both,
    // it has sent what they changed, and the next pass reads it.
    for (int i = 0; i < 3000 && source_outputs() != 2; ++i) usleep(20'000);
    ASSERT_EQ(source_outputs(), 2);
    EXPECT_EQ(pass_until(streams, [&](const auto& pids) { return pids == only_recorder; }), only_recorder);

    // Nothing changes: the answer stays and the server is not asked again.
    const std::uint64_t reads = streams.list_reads();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(streams.pass(), only_recorder);
    EXPECT_EQ(streams.list_reads(), reads);

    end(recorder);
    EXPECT_EQ(pass_until(streams, [](const auto& pids) { return pids.empty(); }), std::vector<std::uint32_t>{});
    EXPECT_GT(streams.list_reads(), reads);
    recorder = spawn({"/usr/bin/parecord", "--device=testsrc", "/dev/null"});
    const std::vector<std::uint32_t> next_recorder{static_cast<std::uint32_t>(recorder)};
    EXPECT_EQ(pass_until(streams, [&](const auto& pids) { return pids == next_recorder; }), next_recorder);

    // A recorder claiming a process that does not exist, or pid 1, is still a recorder: not named
    // by that process, but by itself.
    pid_t missing = spawn({"/usr/bin/parecord", "--device=testsrc", "--property=application.process.id=3999999",
                           "--property=application.name=claims-missing", "/dev/null"});
    pid_t init = spawn({"/usr/bin/parecord", "--device=testsrc", "--property=application.process.id=1",
                        "--property=application.name=claims-init", "/dev/null"});
    auto claimed = [&] {
        auto names = streams.unconfirmed();
        std::sort(names.begin(), names.end());
        return names;
    };
    for (int i = 0; i < 3000 && claimed() != std::vector<std::string>{"claims-init", "claims-missing"}; ++i) {
        streams.pass();
        usleep(20'000);
    }
    EXPECT_EQ(claimed(), (std::vector<std::string>{"claims-init", "claims-missing"}));
    EXPECT_EQ(streams.pass(), next_recorder);
    end(missing);
    end(init);

    end(server);
    EXPECT_TRUE(pass_until(streams, [](const auto& pids) { return pids.empty(); }).empty());
    end(recorder);
    end(monitor);
    unsetenv("PULSE_SERVER");
}
