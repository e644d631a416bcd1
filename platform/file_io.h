#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/sys_error.h"

namespace brisklet::platform {

// Failures name the path that failed (the temporary file, the target or a folder).

// The whole file, or nothing when it is missing or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Reads the whole file; a missing file fails with code ENOENT, a folder with EISDIR.
SysResult<std::string> read_file_checked(const std::filesystem::path& path);

// Creates the folder and its missing parents.
SysStatus create_folders(const std::filesystem::path& dir);

// Writes the file whole: parents created, data to a temporary sibling (flushed to disk), then
// renamed over the target. The temporary file is named "<target name>.brisklet-<pid>-<n>.tmp",
// unique in the process; it is removed on every failure. Before writing, temporaries of that
// pattern in the target's folder that were last written before this process started (left by a
// process killed mid-write) are removed; those of writes in flight in this process are kept.
SysStatus write_file_atomically(const std::filesystem::path& target, std::string_view data);

}  // namespace brisklet::platform
