// bench_duplicates_search FOLDER: lists the regular files of FOLDER (at least 1 MiB, as a scan
// lists them) and times the duplicate search over them; prints groups, wasted bytes and seconds.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/duplicates/search.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    std::vector<brisklet::duplicates::Candidate> candidates;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(argv[1], ec), end; it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const auto size = it->file_size(ec);
        if (ec || size < (1u << 20)) continue;
        candidates.push_back({it->path().string(), size, static_cast<std::uint32_t>(candidates.size())});
    }
    brisklet::duplicates::SearchProgress progress;
    std::atomic<bool> cancel{false};
    const auto start = std::chrono::steady_clock::now();
    const auto groups = brisklet::duplicates::find_duplicate_groups(candidates, progress, cancel);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t wasted = 0;
    for (const auto& g : *groups) wasted += brisklet::duplicates::group_wasted_bytes(g.length, g.files);
    std::printf("%zu candidates, %zu groups, %llu bytes wasted, %.3f s\n", candidates.size(), groups->size(),
                static_cast<unsigned long long>(wasted), seconds);
    return 0;
}
