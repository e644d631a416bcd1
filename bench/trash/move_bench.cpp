// bench_trash_moves FOLDER: moves each file of FOLDER into the trash of its file system
// (XDG_DATA_HOME's when it lies there), one call per file as a press on the Disk page makes it;
// prints how many moved and the seconds.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/trash.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::absolute(argv[1]))) files.push_back(entry.path().native());
    const auto start = std::chrono::steady_clock::now();
    std::size_t failed = 0;
    for (const std::string& file : files)
        if (!brisklet::platform::move_to_trash(file).ok()) ++failed;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu moved, %zu failed, %.3f s\n", files.size() - failed, failed, seconds);
    return failed == 0 ? 0 : 1;
}
