#include "platform/capture_streams.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using namespace brisklet::platform::capture;
using brisklet::testing::TempDir;
namespace fs = std::filesystem;

extern char** environ;

namespace {

const fs::path kFixtures = fs::path(BRISKLET_SOURCE_DIR) / "tests/fixtures/capture";

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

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

}  // namespace

// Samples recorded by copy_pactl.sh: one stream on a null source, one on a monitor source.
TEST(CaptureStreams, SamplesFromPactl) {
    auto monitors = parse_monitor_sources(read_text(kFixtures / "sources.json"));
    ASSERT_TRUE(monitors);
    EXPECT_EQ(*monitors, std::vector<std::uint64_t>{1});

    std::string outputs = read_text(kFixtures / "source-outputs.json");
    EXPECT_EQ(parse_capture_pids(outputs, *monitors), std::vector<std::uint32_t>{28167});
    EXPECT_EQ(parse_capture_pids(outputs, {}), (std::vector<std::uint32_t>{28167, 28177}));
    std::string corked = outputs;
    replace_all(corked, "\"corked\":false", "\"corked\":true");
    EXPECT_EQ(parse_capture_pids(corked, {}), std::vector<std::uint32_t>{});

    for (std::string_view bad : {"", "{}", "not json", "[1,"}) {
        EXPECT_FALSE(parse_capture_pids(bad, {})) << bad;
        EXPECT_FALSE(parse_monitor_sources(bad)) << bad;
    }
    // Streams without a usable pid are left out.
    EXPECT_EQ(parse_capture_pids(R"([{"source":0,"corked":false,"properties":{"application.process.id":"x"}},
                                     {"source":0,"properties":{}}, 5])",
                                 {}),
              std::vector<std::uint32_t>{});
}

TEST(CaptureStreams, MissingPactlGivesNothing) {
    CaptureStreams streams("/nonexistent/pactl");
    EXPECT_TRUE(streams.pass().empty());
    EXPECT_TRUE(streams.pass().empty());
}

// A private sound server with a null source, and a recorder on it found by its pid.
TEST(CaptureStreams, FindsARealRecorder) {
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
    pid_t recorder = spawn({"/usr/bin/parecord", "--device=testsrc", "/dev/null"});
    pid_t monitor = spawn({"/usr/bin/parecord", "--device=null.monitor", "/dev/null"});

    CaptureStreams streams;
    std::vector<std::uint32_t> pids;
    // The recorder connects a moment after it starts.
    for (int i = 0; i < 300; ++i) {
        pids = streams.pass();
        if (!pids.empty()) break;
        usleep(20'000);
    }
    EXPECT_EQ(pids, std::vector<std::uint32_t>{static_cast<std::uint32_t>(recorder)});
    end(recorder);
    end(monitor);
    end(server);
    unsetenv("PULSE_SERVER");
}
