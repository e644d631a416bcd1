#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brisklet::platform {

// Outcome of a file operation: on failure, the path that failed and the system's description.
struct IoOutcome {
    bool ok = true;
    std::filesystem::path path;
    std::string error;
};

// The whole file, or nothing when it is missing or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Reads the whole file; distinguishes a missing file (missing = true) from other failures.
struct ReadOutcome {
    bool ok = false;
    bool missing = false;
    std::string data;
    std::string error;
};
ReadOutcome read_file_checked(const std::filesystem::path& path);

// Creates the folder and its missing parents.
IoOutcome create_folders(const std::filesystem::path& dir);

// Writes the file whole: parents created, data to "<target>.tmp" (flushed to disk), then renamed
// over the target. A failed rename leaves the temporary file in place.
IoOutcome write_file_atomically(const std::filesystem::path& target, std::string_view data);
// As write_file_atomically, through the temporary file given (a sibling of the target).
IoOutcome write_file_through(const std::filesystem::path& target, const std::filesystem::path& tmp,
                             std::string_view data);

}  // namespace brisklet::platform
