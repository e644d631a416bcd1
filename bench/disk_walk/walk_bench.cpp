// Walks a folder the way a disk scan does and prints one line: wall time, counts and the scan
// tree's bytes per node. Usage: bench_disk_walk FOLDER [THREADS [HELD]] (THREADS 0 or absent:
// all workers). With HELD, an earlier walk of FOLDER first leaves HELD reads that never come
// back, as a stopped drive does, and ends at its deadline; the timed walk comes after it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/scan/scan_tree.h"
#include "modules/disk_usage/walk.h"

int main(int argc, char** argv) {
    using namespace brisklet;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [THREADS]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0;
    const unsigned held = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 0;
    if (held > 0) {
        modules::disk_usage::WalkContext stuck;
        stuck.threads = held;
        stuck.deadline = std::chrono::milliseconds(500);
        stuck.before_read = [top = root.native()](const std::string& path) {
            if (path == top) return;
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // until the process ends
        };
        auto left = modules::disk_usage::walk_folder_tree(root, root.native(), 0, std::move(stuck));
        if (!left.ok() || left->not_answering.size() != held) {
            std::fprintf(stderr, "the earlier walk did not leave %u reads held\n", held);
            return 1;
        }
    }
    auto shared_progress = std::make_shared<scan::ScanProgress>();
    const scan::ScanProgress& progress = *shared_progress;
    modules::disk_usage::WalkContext context;
    context.progress = shared_progress;
    context.threads = threads;
    const auto start = std::chrono::steady_clock::now();
    auto walk = modules::disk_usage::walk_folder_tree(root, root.native(), 0, std::move(context));
    if (!walk.ok()) return 1;
    scan::RawFolder raw = std::move(walk->tree);
    const auto walked = std::chrono::steady_clock::now();
    scan::ScanTree tree(root);
    if (!tree.add_folder(std::move(raw)).ok()) return 1;
    const auto built = std::chrono::steady_clock::now();
    auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
    std::printf("held=%u threads=%u walk_ms=%.0f build_ms=%.0f dirs=%llu files=%llu bytes=%llu nodes=%u bytes_per_node=%.1f\n",
                held, threads, ms(start, walked), ms(walked, built), (unsigned long long)progress.dirs.load(),
                (unsigned long long)progress.files.load(), (unsigned long long)progress.bytes.load(), tree.node_count(),
                double(tree.memory_bytes()) / tree.node_count());
    return 0;
}
