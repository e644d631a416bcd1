// bench_content_search [-l] [-w] [-n] FOLDER TERM...: one content search over FOLDER as the
// program runs it (each reading holding a pass of its drive from the program's drives' record);
// prints the hits found, the files and bytes read, the wall time, the time to the first hit and
// the rate. The hits' paths go to standard output with -l, the figures always to standard error.
// -w also tells when the walk ended, seen by a thread that looks every millisecond (which costs a
// little). -n reads without the drives' passes, to measure what they cost.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/content/content_search.h"
#include "platform/drive_answers.h"

int main(int argc, char** argv) {
    using namespace brisklet::content;
    bool list = false;
    bool watch_walk = false;
    bool passes = true;
    int first_arg = 1;
    for (; first_arg < argc && argv[first_arg][0] == '-'; ++first_arg) {
        if (std::strcmp(argv[first_arg], "-l") == 0) {
            list = true;
        } else if (std::strcmp(argv[first_arg], "-w") == 0) {
            watch_walk = true;
        } else if (std::strcmp(argv[first_arg], "-n") == 0) {
            passes = false;
        } else {
            break;
        }
    }
    if (argc - first_arg < 2) {
        std::fprintf(stderr, "usage: %s [-l] [-w] [-n] FOLDER TERM...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> terms(argv + first_arg + 1, argv + argc);
    const auto needles = build_needle_set(terms);
    if (!needles) {
        std::fprintf(stderr, "no term of two or more characters\n");
        return 2;
    }
    const auto held_stats = std::make_shared<ContentStats>();
    ContentStats& stats = *held_stats;
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::uint64_t hits = 0;
    const auto start = std::chrono::steady_clock::now();
    double first_hit = -1;
    double walked = -1;
    std::thread watch;
    if (watch_walk)
        watch = std::thread([&] {
            while (!done.load() && (stats.walkers_running.load() != 0 || stats.files_queued.load() == 0))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            walked = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
    ContentOptions options;
    if (passes) options.drives = &brisklet::platform::system_drive_answers();
    search_contents(
        {argv[first_arg]}, std::make_shared<const NeedleSet>(std::move(*needles)),
        std::make_shared<std::atomic<bool>>(false), held_stats,
        [&](const std::string& path) {
            std::lock_guard lock(mutex);
            if (hits++ == 0)
                first_hit = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (list) std::printf("%s\n", path.c_str());
            return true;
        },
        done, std::move(options));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (watch.joinable()) watch.join();
    const double mb = static_cast<double>(stats.bytes_read.load()) / 1e6;
    std::fprintf(stderr, "%llu hits, %llu files read, %llu unreadable, %.1f MB, %.3f s, first hit %.3f s",
                 static_cast<unsigned long long>(hits), static_cast<unsigned long long>(stats.files_read.load()),
                 static_cast<unsigned long long>(stats.unreadable.load()), mb, seconds, first_hit);
    if (watch_walk) std::fprintf(stderr, ", walk ended %.3f s", walked);
    std::fprintf(stderr, ", %.0f MB/s\n", mb / seconds);
    return 0;
}
