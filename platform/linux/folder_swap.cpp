/*
 * Moves folders through one shared FolderMover: swapping two paths, moving without replacing, a
 * plain move, and fsync of a path. Swaps and no-replace moves use renameat2, and a no-replace move
 * falls back to a check and then a rename where the flag is unsupported.
 */
#include "platform/folder_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace brisklet::platform {
namespace {

SysStatus rename_with(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return {};
    const int error = errno;
    // Only the no-replace move has a fallback; a failed exchange is returned as is, for
    // cannot_exchange to tell.
    if (flags == RENAME_NOREPLACE && (error == EINVAL || error == ENOSYS)) {
        // No RENAME_NOREPLACE here: test first, then a plain rename (the window is ours alone,
        // as imports are serialised).
        std::error_code ec;
        if (std::filesystem::exists(to, ec)) return SysError::from_errno("rename", to.string(), EEXIST);
        if (::rename(from.c_str(), to.c_str()) == 0) return {};
        return SysError::from_errno("rename", from.string(), errno);
    }
    return SysError::from_errno("renameat2", from.string(), error);
}

class SystemFolderMover final : public FolderMover {
public:
    SysStatus exchange(const std::filesystem::path& a, const std::filesystem::path& b) override {
        return rename_with(a, b, RENAME_EXCHANGE);
    }
    SysStatus move_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return rename_with(from, to, RENAME_NOREPLACE);
    }
    SysStatus move(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::rename(from.c_str(), to.c_str()) == 0) return {};
        return SysError::from_errno("rename", from.string(), errno);
    }
    // Opens read-only just to fsync the path, a folder's entries after a rename included.
    SysStatus flush(const std::filesystem::path& path) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return SysError::from_errno("open", path.string(), errno);
        const int result = ::fsync(fd);
        const int error = errno;
        ::close(fd);
        if (result != 0) return SysError::from_errno("fsync", path.string(), error);
        return {};
    }
};

}  // namespace

bool cannot_exchange(const SysError& error) {
    // The errors meaning the system or file system cannot swap two paths.
    return error.code == EINVAL || error.code == ENOSYS || error.code == EOPNOTSUPP || error.code == ENOTSUP;
}

FolderMover& system_folder_mover() {
    // Created on first call; every caller shares this one instance.
    static SystemFolderMover mover;
    return mover;
}

}  // namespace brisklet::platform
