#pragma once

#include <chrono>
#include <cstdint>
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

// How a file left by another program is read: at most `cap` bytes, within `deadline` between its
// reads, and a link at its last component followed only when `follow_link`.
struct LeftFileRead {
    std::uint64_t cap = 1u << 20;
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(2);
    bool follow_link = false;
    // Its first `cap` bytes when it holds more, in place of refusing it as too large.
    bool head_only = false;
};

// Why a file left by another program was not read.
enum class LeftFileRefusal {
    missing,      // nothing there, or a link to nothing
    link,         // a link where none was meant, or a loop of links
    not_regular,  // a folder, FIFO, device or socket: never opened for reading
    too_large,    // more than the cap, by its size or by what it gave
    unreadable,   // a read error (a /proc file that reads as size 0 and fails, say) or a refused open
    too_slow,     // the deadline passed while it was read
};
// "missing", "link", "not_regular", "too_large", "unreadable", "too_slow".
std::string_view left_file_refusal_name(LeftFileRefusal refusal);

// A file that another program may have put there, read once through one open descriptor: the
// open never waits (O_NONBLOCK) and what was opened must be a regular file by fstat of that
// descriptor, so a FIFO or device swapped in after any earlier look is refused, not waited on.
// Never throws; a failure is a refusal with the system's error where there is one.
struct LeftFile {
    std::optional<std::string> bytes;
    LeftFileRefusal refusal = LeftFileRefusal::unreadable;
    int error = 0;
};
LeftFile read_left_file(const std::filesystem::path& path, const LeftFileRead& how = {});

// Creates the folder and its missing parents.
SysStatus create_folders(const std::filesystem::path& dir);

// Writes the file whole: parents created, data to a temporary sibling (flushed to disk), then
// renamed over the target. The temporary file is named "<target name>.brisklet-<pid>-<n>.tmp",
// unique in the process; it is removed on every failure. Before writing, the folder's stale
// temporaries are removed (remove_stale_write_temps).
SysStatus write_file_atomically(const std::filesystem::path& target, std::string_view data);

// Removes from the folder the temporaries of write_file_atomically left by a process killed
// mid-write: those last written before this process started, and those of a pid other than this
// process's that no longer runs. Those of writes in flight in this process are kept; errors are
// ignored.
void remove_stale_write_temps(const std::filesystem::path& dir);

}  // namespace brisklet::platform
