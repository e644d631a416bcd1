// PDF text extraction beside pdftotext on the same files, by kind of file: in-process time of
// our reader (Google Benchmark), then a summary where both programs run as processes, with
// pages per second, MB per second, the ratio and each program's peak memory.
//
//   bench_pdf_text                  the benchmarks and the summary
//   bench_pdf_text --extract FILE   reads one file and prints its text (the process measured)
// The set folder is BRISKLET_PDF_BENCH_SET (environment), else the compiled-in default.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/pdf/reader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct BenchFile {
    fs::path path;
    std::string bytes;
    int pages = 0;
};

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The kind of a file is its name without the size number: latin-40-aes256.pdf -> latin-aes256.
std::string kind_of(const fs::path& path) {
    std::string stem = path.stem().string();
    std::string kind;
    std::stringstream parts(stem);
    std::string part;
    while (std::getline(parts, part, '-')) {
        if (!part.empty() && std::all_of(part.begin(), part.end(), ::isdigit)) continue;
        kind += (kind.empty() ? "" : "-") + part;
    }
    return kind;
}

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    std::string output;
};

// Runs a program to completion, capturing its standard output. Its peak memory comes from GNU
// time, which starts it from a small process of its own: a child spawned straight from this
// one would report this process's resident memory as its own peak.
Run run_process(std::vector<std::string> argv, bool measure_memory = false) {
    std::string peak_file;
    if (measure_memory) {
        char name[] = "/tmp/pdf-bench-peak-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        peak_file = name;
        argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", peak_file});
    }
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    Run run;
    if (rc != 0) {
        close(pipe_fds[0]);
        return run;
    }
    char buffer[65536];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!peak_file.empty()) {
        std::ifstream(peak_file) >> run.peak_kib;
        std::remove(peak_file.c_str());
    }
    return run;
}

std::string self_path;
std::map<std::string, std::vector<BenchFile>> files_by_kind;

void load_set() {
    const char* env = std::getenv("BRISKLET_PDF_BENCH_SET");
    fs::path dir = env ? env : BRISKLET_PDF_BENCH_SET;
    if (!fs::is_directory(dir)) {
        std::cerr << "no benchmark set at " << dir << "; make it with scripts/fixtures/pdf.sh bench " << dir << "\n";
        std::exit(1);
    }
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".pdf") paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        BenchFile f{p, read_bytes(p), 0};
        // Pages from pdftotext's form feeds, one per page.
        Run oracle = run_process({"pdftotext", "-q", p.string(), "-"});
        f.pages = int(std::count(oracle.output.begin(), oracle.output.end(), '\f'));
        files_by_kind[kind_of(p)].push_back(std::move(f));
    }
}

void BM_ReadPdfText(benchmark::State& state, const std::string& kind) {
    const auto& files = files_by_kind[kind];
    int64_t pages = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const auto& f : files) {
            auto text = brisklet::pdf::read_pdf_text(f.bytes);
            benchmark::DoNotOptimize(text);
            pages += f.pages;
            bytes += int64_t(f.bytes.size());
        }
    }
    state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(bytes);
}

struct Totals {
    double seconds = 0;
    long peak_kib = 0;
};

std::vector<std::string> command(const BenchFile& f, bool ours) {
    if (ours) return {self_path, "--extract", f.path.string()};
    return {"pdftotext", "-q", "-enc", "UTF-8", f.path.string(), "-"};
}

// Mean time of a round over all files, and the largest peak memory of one file.
Totals run_all(const std::vector<BenchFile>& files, bool ours, int rounds) {
    Totals t;
    for (int r = 0; r < rounds; ++r)
        for (const auto& f : files) t.seconds += run_process(command(f, ours)).seconds;
    t.seconds /= rounds;
    for (const auto& f : files) t.peak_kib = std::max(t.peak_kib, run_process(command(f, ours), true).peak_kib);
    return t;
}

void print_summary() {
    constexpr int kRounds = 3;
    std::printf("\nBoth programs as processes, %d rounds, mean time per round:\n", kRounds);
    std::printf("%-16s %5s %6s %8s | %10s %9s %8s | %10s %9s %8s | %6s\n", "kind", "files", "pages", "MB",
                "ours ms", "pages/s", "peak MiB", "ptt ms", "pages/s", "peak MiB", "ratio");
    double all_ours = 0, all_theirs = 0;
    for (const auto& [kind, files] : files_by_kind) {
        int pages = 0;
        double mb = 0;
        for (const auto& f : files) {
            pages += f.pages;
            mb += double(f.bytes.size()) / 1e6;
        }
        Totals ours = run_all(files, true, kRounds);
        Totals theirs = run_all(files, false, kRounds);
        all_ours += ours.seconds;
        all_theirs += theirs.seconds;
        std::printf("%-16s %5zu %6d %8.2f | %10.1f %9.0f %8.1f | %10.1f %9.0f %8.1f | %6.2f\n", kind.c_str(),
                    files.size(), pages, mb, ours.seconds * 1e3, pages / ours.seconds, ours.peak_kib / 1024.0,
                    theirs.seconds * 1e3, pages / theirs.seconds, theirs.peak_kib / 1024.0, theirs.seconds / ours.seconds);
    }
    std::printf("all kinds: ours %.0f ms, pdftotext %.0f ms, pdftotext takes %.2fx as long\n", all_ours * 1e3,
                all_theirs * 1e3, all_theirs / all_ours);
}

int extract(const char* path) {
    std::string bytes = read_bytes(path);
    auto text = brisklet::pdf::read_pdf_text(bytes);
    if (!text) return 2;
    std::fwrite(text->data(), 1, text->size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--extract") return extract(argv[2]);
    self_path = fs::canonical("/proc/self/exe").string();
    load_set();
    for (const auto& [kind, files] : files_by_kind)
        benchmark::RegisterBenchmark(("BM_ReadPdfText/" + kind).c_str(), BM_ReadPdfText, kind)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    return 0;
}
