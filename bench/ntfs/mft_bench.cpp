// Reading a large volume's table: records and megabytes per second with one and four
// workers, the folder tree built from it, and for comparison `ntfsls -R` on the same image
// and a directory walk of the same volume mounted through ntfs-3g.
//
// Environment: BRISKLET_NTFS_BENCH_IMAGE (default bench/out/ntfs-bench.img, made by
// make_image.sh) and BRISKLET_NTFS_BENCH_MOUNT (the image mounted; the walk is skipped without).

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ntfs/folder_scan.h"
#include "core/ntfs/mft_reader.h"
#include "platform/byte_source.h"

extern char** environ;

namespace {

using namespace brisklet;

std::string image_path() {
    const char* path = std::getenv("BRISKLET_NTFS_BENCH_IMAGE");
    return path ? path : BRISKLET_NTFS_BENCH_IMAGE;
}

std::vector<std::unique_ptr<platform::ByteSource>> open_readers(std::size_t count) {
    std::vector<std::unique_ptr<platform::ByteSource>> readers;
    for (std::size_t i = 0; i < count; ++i) {
        platform::OpenedSource opened = platform::open_byte_source(image_path());
        if (!opened.source) return {};
        readers.push_back(std::move(opened.source));
    }
    return readers;
}

void BM_ReadVolumeMft(benchmark::State& state) {
    const auto readers = open_readers(static_cast<std::size_t>(state.range(1)));
    if (readers.empty()) return state.SkipWithError("no image: run bench/ntfs/run.sh");
    std::atomic<bool> cancel{false};
    std::uint64_t records = 0, bytes = 0;
    for (auto _ : state) {
        auto listing = ntfs::read_volume_mft(readers, cancel, nullptr, {.workers = static_cast<unsigned>(state.range(0))});
        if (!listing.ok()) return state.SkipWithError(listing.error().display().c_str());
        records += listing->records_read;
        bytes += listing->records_read * 1024;
        state.counters["records"] = static_cast<double>(listing->record_count);
    }
    state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadVolumeMft)->ArgNames({"workers", "readers"})->Args({1, 1})->Args({4, 4})->Args({4, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_ScanWholeVolume(benchmark::State& state) {
    std::uint64_t records = 0;
    for (auto _ : state) {
        auto readers = open_readers(4);
        if (readers.empty()) return state.SkipWithError("no image: run bench/ntfs/run.sh");
        scan::ScanProgress progress;
        std::atomic<bool> cancel{false};
        auto tree = ntfs::scan_opened_volume(std::move(readers), "/", {}, 4096, progress, cancel,
                                             scan::StepTimes::Clock::now(), {.workers = 4});
        if (!tree.ok()) return state.SkipWithError(tree.error().display().c_str());
        for (const scan::StepTime& step : progress.steps.snapshot())
            if (step.first == "count_mft_records_read") records += step.second;
        benchmark::DoNotOptimize(tree->folders.size());
    }
    state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanWholeVolume)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// `ntfsls -R` on the image, output discarded: names only (read from the folder indexes), or
// with -l the sizes and times as well, which the table reader also gives. -f because the
// walk's read-only mount of the same image is up meanwhile.
void BM_NtfslsRecursive(benchmark::State& state) {
    const std::string image = image_path();
    if (::access(image.c_str(), R_OK) != 0) return state.SkipWithError("no image: run bench/ntfs/run.sh");
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv = {const_cast<char*>("ntfsls"), const_cast<char*>("-R"), const_cast<char*>("-f")};
        if (state.range(0)) argv.push_back(const_cast<char*>("-l"));
        argv.push_back(const_cast<char*>(image.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "ntfsls", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return state.SkipWithError("ntfsls is not installed");
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("ntfsls failed");
    }
}
BENCHMARK(BM_NtfslsRecursive)->ArgName("long")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// What an ordinary scan does on the mounted volume: list every folder and stat every entry.
std::uint64_t walk(const std::string& root) {
    std::uint64_t entries = 0;
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        while (dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            ++entries;
            if (S_ISDIR(st.st_mode)) pending.push_back(folder + "/" + entry->d_name);
        }
        ::closedir(dir);
    }
    return entries;
}

void BM_MountedWalk(benchmark::State& state) {
    const char* mount = std::getenv("BRISKLET_NTFS_BENCH_MOUNT");
    if (!mount) return state.SkipWithError("set BRISKLET_NTFS_BENCH_MOUNT to the mounted image");
    std::uint64_t entries = 0;
    for (auto _ : state) entries += walk(mount);
    state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MountedWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
