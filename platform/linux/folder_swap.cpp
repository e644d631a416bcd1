#include "platform/folder_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brisklet::platform {
namespace {

MoveOutcome from_errno(int error) {
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP)
        return {MoveOutcome::Kind::unsupported, std::strerror(error)};
    return {MoveOutcome::Kind::failed, std::strerror(error)};
}

MoveOutcome rename_with(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return {};
    const int error = errno;
    if (flags == RENAME_NOREPLACE && (error == EINVAL || error == ENOSYS)) {
        // No RENAME_NOREPLACE here: test first, then a plain rename (the window is ours alone,
        // as imports are serialised).
        std::error_code ec;
        if (std::filesystem::exists(to, ec)) return {MoveOutcome::Kind::failed, std::strerror(EEXIST)};
        if (::rename(from.c_str(), to.c_str()) == 0) return {};
        return {MoveOutcome::Kind::failed, std::strerror(errno)};
    }
    return from_errno(error);
}

class SystemFolderMover final : public FolderMover {
public:
    MoveOutcome exchange(const std::filesystem::path& a, const std::filesystem::path& b) override {
        return rename_with(a, b, RENAME_EXCHANGE);
    }
    MoveOutcome move_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
        MoveOutcome outcome = rename_with(from, to, RENAME_NOREPLACE);
        if (outcome.kind == MoveOutcome::Kind::unsupported) outcome.kind = MoveOutcome::Kind::failed;
        return outcome;
    }
    MoveOutcome move(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::rename(from.c_str(), to.c_str()) == 0) return {};
        return {MoveOutcome::Kind::failed, std::strerror(errno)};
    }
    MoveOutcome flush(const std::filesystem::path& path) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {MoveOutcome::Kind::failed, std::strerror(errno)};
        const int result = ::fsync(fd);
        const int error = errno;
        ::close(fd);
        if (result != 0) return {MoveOutcome::Kind::failed, std::strerror(error)};
        return {};
    }
};

}  // namespace

FolderMover& system_folder_mover() {
    static SystemFolderMover mover;
    return mover;
}

}  // namespace brisklet::platform
