#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/sys_error.h"

// Putting a finished folder in place of another in one step.
namespace brisklet::platform {

class FolderMover {
public:
    virtual ~FolderMover() = default;
    // Swaps the two existing entries atomically; cannot_exchange tells when the file system cannot.
    virtual SysStatus exchange(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
    // Renames `from` to `to`, failing when `to` exists.
    virtual SysStatus move_new(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Plain rename (replaces an empty folder `to`).
    virtual SysStatus move(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Flushes a file or folder to disk; failures are reported.
    virtual SysStatus flush(const std::filesystem::path& path) = 0;
};

// The error says the file system has no atomic exchange (EINVAL, ENOSYS, EOPNOTSUPP).
bool cannot_exchange(const SysError& error);

// renameat2 and fsync.
FolderMover& system_folder_mover();

}  // namespace brisklet::platform
