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

// Writes the file whole: parents created, data to "<target>.tmp" (flushed to disk), then renamed
// over the target. A failed rename leaves the temporary file in place.
SysStatus write_file_atomically(const std::filesystem::path& target, std::string_view data);
// As write_file_atomically, through the temporary file given (a sibling of the target).
SysStatus write_file_through(const std::filesystem::path& target, const std::filesystem::path& tmp,
                             std::string_view data);

}  // namespace brisklet::platform
