// bench_blake3_file FILE [portable|sse4.1|avx2|avx512]: hashes FILE on one thread with read() into a
// buffer of the size the program reads in for hashing (BENCH_READ_KIB sets another) and prints the
// digest, the path and the speed.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "core/blake3/blake3.h"

using brisklet::blake3::Path;

// Exit codes: 2 for bad usage or an unknown path name, 3 when the CPU lacks the chosen path, and 1
// when opening or reading the file fails.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [portable|sse4.1|avx2|avx512]\n", argv[0]);
        return 2;
    }
    if (argc > 2) {
        bool known = false;
        // The argument is compared with each path's name; force_path returning false means this
        // CPU cannot run that path.
        for (Path p : {Path::portable, Path::sse41, Path::avx2, Path::avx512}) {
            if (std::strcmp(argv[2], brisklet::blake3::path_name(p)) != 0) continue;
            known = true;
            if (!brisklet::blake3::force_path(p)) {
                std::fprintf(stderr, "this CPU lacks %s\n", argv[2]);
                return 3;
            }
        }
        if (!known) {
            std::fprintf(stderr, "unknown path %s\n", argv[2]);
            return 2;
        }
    }
    int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const char* read_kib = std::getenv("BENCH_READ_KIB");
    // BENCH_READ_KIB is read as KiB in decimal; without it, the buffer uses the library's read
    // size.
    std::vector<unsigned char> buf(read_kib ? std::strtoul(read_kib, nullptr, 10) * 1024 : brisklet::blake3::kReadBytes);
    // The timing covers the reads and the hashing, but not opening the file.
    const auto start = std::chrono::steady_clock::now();
    brisklet::blake3::Hasher h;
    std::uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            std::perror("read");
            return 1;
        }
        if (n == 0) break;
        h.update(buf.data(), static_cast<std::size_t>(n));
        total += static_cast<std::uint64_t>(n);
    }
    const auto digest = h.finalize();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    // Speed is in decimal GB/s: 2e9 bytes hashed in one second prints 2.00. The path printed is
    // the one active after hashing.
    std::printf("%s  %s  %.2f GB/s\n", brisklet::lower_hex(digest).c_str(),
                brisklet::blake3::path_name(brisklet::blake3::active_path()), total / seconds / 1e9);
    return 0;
}
