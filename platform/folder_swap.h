#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Putting a finished folder in place of another in one step.
namespace brisklet::platform {

struct MoveOutcome {
    enum class Kind { ok, unsupported, failed };
    Kind kind = Kind::ok;
    std::string error;  // the system's description when not ok

    bool ok() const { return kind == Kind::ok; }
};

class FolderMover {
public:
    virtual ~FolderMover() = default;
    // Swaps the two existing entries atomically; `unsupported` when the file system cannot.
    virtual MoveOutcome exchange(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
    // Renames `from` to `to`, failing when `to` exists.
    virtual MoveOutcome move_new(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Plain rename (replaces an empty folder `to`).
    virtual MoveOutcome move(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Flushes a file or folder to disk; failures are reported.
    virtual MoveOutcome flush(const std::filesystem::path& path) = 0;
};

// renameat2 and fsync.
FolderMover& system_folder_mover();

}  // namespace brisklet::platform
