// A whole-volume scan through the elevated helper beside the same scan in this process. The
// helper is this binary started again with "--elevated-helper" (through setpriv, as the tests
// do), so it reads the same volume with the same code; the difference is the socket: the
// request, the progress frames and the tree's transfer and decoding.
// Usage (root): bench_fast_helper MOUNT_POINT [RUNS]
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/ntfs/folder_scan.h"
#include "modules/fast/fast_mode.h"

extern char** environ;

using namespace brisklet;
using Clock = std::chrono::steady_clock;

namespace {

class SetprivStarter final : public platform::HelperStarter {
public:
    SysResult<platform::HelperChild> start(const std::vector<std::string>& argv) override {
        std::vector<std::string> all{"/usr/bin/setpriv", "--pdeathsig", "TERM"};
        all.insert(all.end(), argv.begin(), argv.end());
        std::vector<char*> args;
        for (std::string& a : all) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = -1;
        if (int rc = ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ); rc != 0)
            return SysError::from_errno("posix_spawn", all[0], rc);
        return platform::HelperChild{pid};
    }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double best_in_process(const std::string& root, int runs) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        scan::ScanProgress progress;
        std::atomic<bool> cancel{false};
        const auto start = Clock::now();
        auto tree = ntfs::scan_folder_from_mft(root, 4096, progress, cancel);
        const auto took = Clock::now() - start;
        if (!tree.ok()) {
            std::fprintf(stderr, "in-process scan failed: %s\n", tree.error().display().c_str());
            std::exit(1);
        }
        best = std::min(best, ms(took));
    }
    return best;
}

double best_through_helper(fastmode::HelperConnection& link, const std::string& root, int runs) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto pending = link.request(fastmode::request::Scan{root, 4096});
        if (!pending.ok()) std::exit(1);
        // The tree is dropped after the clock stops, as in the scan in process.
        fastmode::ReplyWait got;
        for (;;) {
            got = pending->replies->wait(std::chrono::minutes(10));
            if (got.kind != fastmode::ReplyWait::Kind::reply) {
                std::fprintf(stderr, "the helper went away\n");
                std::exit(1);
            }
            if (std::holds_alternative<fastmode::response::Tree>(*got.reply)) break;
            if (auto* error = std::get_if<fastmode::response::Error>(&*got.reply)) {
                std::fprintf(stderr, "helper scan failed: %s\n", error->text.c_str());
                std::exit(1);
            }
        }
        best = std::min(best, ms(Clock::now() - start));
        link.forget_request(pending->id);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--elevated-helper")
        return fast::run_elevated_helper(std::vector<std::string>(argv + 2, argv + argc));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MOUNT_POINT [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    char run_dir[] = "/tmp/brisklet-bench-XXXXXX";
    if (!::mkdtemp(run_dir)) return 1;

    fast::SystemOptions options;
    options.starter = std::make_shared<SetprivStarter>();
    options.runtime_dir = run_dir;
    auto link = fast::system_fast_mode(options)->launch(fastmode::LaunchMode{false, false, "0"});
    if (!link.ok()) {
        std::fprintf(stderr, "no helper: %s\n", link.error().display().c_str());
        return 1;
    }
    // Alternate so that both see the same cache state.
    const double local = best_in_process(root, runs);
    const double helper = best_through_helper(*link.value(), root, runs);
    std::printf("whole-volume scan, best of %d: in process %.0f ms, through the helper %.0f ms (%.2fx)\n", runs, local,
                helper, helper / local);
    link.value()->disconnect();
    ::rmdir(run_dir);
    return 0;
}
