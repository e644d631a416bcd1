// Listing sockets with their owners while 10,000 loopback TCP sockets are open (5,000 connected
// pairs held by 20 processes, made by open_sockets.py): the socket table read with the owner walk,
// `network.ports` list, `network.connections` list, and `ss -tanp` into /dev/null beside them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "modules/connections/connections.h"
#include "modules/ports/ports.h"
#include "platform/ports.h"

extern char** environ;

namespace {

using namespace brisklet;

// The script gets these counts: 5,000 pairs held by 20 processes, which is 10,000 sockets.
constexpr int kPairs = 5000;
constexpr int kProcesses = 20;

ModuleContext context(const std::string& id) { return {id, host::default_sink(), host::default_runner(), {}, {}}; }

// Times one read of the socket table; rows reports the count from the last iteration.
void BM_list_sockets(benchmark::State& state) {
    std::size_t rows = 0;
    for (auto _ : state) {
        auto list = platform::ports::list_sockets();
        rows = list->size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// The module is started once, outside the timed loop, and the result of start is ignored. A failed
// list call stops the benchmark with its error.
template <class M>
void BM_module_list(benchmark::State& state, const char* id) {
    M module;
    (void)module.start(context(id));
    std::size_t rows = 0;
    for (auto _ : state) {
        auto list = module.call("list", Json::object());
        if (!list.ok()) {
            state.SkipWithError(list.error().display().c_str());
            return;
        }
        rows = list->size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// Output goes to /dev/null, so the time covers starting ss and its work. The file actions are
// built once, outside the loop.
void BM_ss_tanp(benchmark::State& state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("ss"), const_cast<char*>("-tanp"), nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawnp(&pid, "ss", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("ss cannot be started");
            break;
        }
        waitpid(pid, nullptr, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

BENCHMARK(BM_list_sockets)->Unit(benchmark::kMillisecond);
void BM_ports_list(benchmark::State& state) { BM_module_list<modules::PortsModule>(state, "network.ports"); }
void BM_connections_list(benchmark::State& state) {
    BM_module_list<modules::ConnectionsModule>(state, "network.connections");
}

BENCHMARK(BM_ports_list)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_connections_list)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ss_tanp)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The sockets stay open while the script's standard input does.
    std::string command = std::string("python3 ") + BRISKLET_PORTS_BENCH_SCRIPT + " " + std::to_string(kPairs) + " " +
                          std::to_string(kProcesses);
    int to_script[2];
    if (pipe(to_script) != 0) return 1;
    int from_script[2];
    if (pipe(from_script) != 0) return 1;
    pid_t script = fork();
    // In the child, standard input reads to_script and standard output writes from_script, then
    // the script runs through sh. Status 127 reports a failed exec.
    if (script == 0) {
        dup2(to_script[0], 0);
        dup2(from_script[1], 1);
        close(to_script[1]);
        close(from_script[0]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Closing the unused ends here lets closing to_script[1] later bring the script to the end of
    // its input.
    close(to_script[0]);
    close(from_script[1]);
    char ready[6] = {};
    // The script writes "ready" once its sockets are open; anything else ends this process with
    // status 1.
    if (read(from_script[0], ready, 5) != 5 || std::string(ready) != "ready") {
        std::cerr << "the socket script did not start\n";
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    // End of input tells the script to close its sockets, and the wait reaps it.
    close(to_script[1]);
    waitpid(script, nullptr, 0);
    benchmark::Shutdown();
    return 0;
}
