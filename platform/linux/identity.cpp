#include "platform/identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/file_io.h"

namespace brisklet::platform {

namespace fs = std::filesystem;

std::optional<std::string> current_user_sid() { return std::to_string(getuid()); }

std::optional<std::string> process_user_sid(pid_t pid) {
    struct stat st {};
    std::string proc = "/proc/" + std::to_string(pid);
    if (stat(proc.c_str(), &st) != 0) return std::nullopt;
    return std::to_string(st.st_uid);
}

std::optional<fs::path> process_image_path(pid_t pid) {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[1024];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

bool same_program_image(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    auto ca = fs::canonical(a, ea);
    auto cb = fs::canonical(b, eb);
    // Linux paths are case-sensitive, so canonical paths are compared exactly.
    if (!ea && !eb && ca == cb) return true;
    auto sa = fs::file_size(a, ea);
    auto sb = fs::file_size(b, eb);
    if (ea || eb || sa != sb) return false;
    const auto da = read_file(a);
    if (!da) return false;
    const auto db = read_file(b);
    return db && *da == *db;
}

}  // namespace brisklet::platform
