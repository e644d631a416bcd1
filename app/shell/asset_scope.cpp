#include "app/shell/asset_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/config/asset_table.h"
#include "core/page_path.h"

namespace brisklet::shell {
namespace fs = std::filesystem;

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        other.fd_ = -1;
    }
    return *this;
}

OpenedFile::~OpenedFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<OpenedFile> open_admitted(const AdmittedFile& file) {
    // O_NONBLOCK: a fifo put in the file's place must not hold the open; it is refused below.
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) return Message("error.asset.changed").with("detail", "the file is now a link");
        return Message("error.asset.open").with("detail", std::strerror(error));
    }
    OpenedFile opened(fd, 0);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Message("error.asset.open").with("detail", std::strerror(errno));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != file.device ||
        static_cast<std::uint64_t>(st.st_ino) != file.inode)
        return Message("error.asset.changed").with("detail", "the file was replaced");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return OpenedFile(opened.release(), static_cast<std::uint64_t>(st.st_size));
}

Status AssetScope::admit(std::string_view window, const fs::path& path) {
    if (!path.is_absolute()) return Message("error.asset.scope").with("detail", "not an absolute path");
    const fs::path asked = path.lexically_normal();
    if (!asked.has_filename()) return Message("error.asset.scope").with("detail", "not a file");
    // The folder is resolved; the file itself must be no link, so that what is served is what
    // was shown under this name.
    std::error_code ec;
    const fs::path folder = fs::canonical(asked.parent_path(), ec);
    if (ec) return Message("error.asset.scope").with("detail", ec.message());
    const fs::path real = folder / asked.filename();
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0) return Message("error.asset.scope").with("detail", std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return Message("error.asset.scope").with("detail", "a link");
    if (!S_ISREG(st.st_mode)) return Message("error.asset.scope").with("detail", "not a file");
    const AdmittedFile file{real, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    std::lock_guard guard(lock_);
    auto& files = admitted_[std::string(window)];
    files[asked] = file;
    files[real] = file;
    return {};
}

void AssetScope::end(std::string_view window) {
    std::lock_guard guard(lock_);
    if (const auto it = admitted_.find(window); it != admitted_.end()) admitted_.erase(it);
}

std::optional<AdmittedFile> AssetScope::resolve(std::string_view window, std::string_view request_path) const {
    if (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
    // The page may name the file by its page path, a "file://" URI when its bytes are not UTF-8.
    const fs::path asked = fs::path(path_from_page(config::percent_decode(request_path))).lexically_normal();
    if (!asked.is_absolute()) return std::nullopt;
    std::lock_guard guard(lock_);
    const auto files = admitted_.find(window);
    if (files == admitted_.end()) return std::nullopt;
    const auto it = files->second.find(asked);
    if (it == files->second.end()) return std::nullopt;
    return it->second;
}

}  // namespace brisklet::shell
