#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "core/scan/raw_folder.h"
#include "core/scan/scan_progress.h"

namespace brisklet::modules::disk_usage {

// What the walk of one target needs besides the folder.
struct WalkContext {
    std::uint64_t small_file_limit = 1'048'576;
    bool logical_sizes = false;  // st_size instead of the allocated blocks
    scan::ScanProgress& progress;
    const std::atomic<bool>& cancel;
    unsigned threads = 0;  // 0: every worker of the pool
};

// The root of a walk: its last-write time (Unix seconds, 0 before 1970).
struct WalkRoot {
    std::uint64_t modified = 0;
};

// Reads the root without following a link at it: "error.disk.cannot_open" {path, detail} when it
// cannot be read, "error.disk.not_a_directory" {path} when it is not a folder (a link to one too).
Result<WalkRoot> open_walk_root(const std::filesystem::path& root);

// Walks the folder and everything below it on one file system, in parallel. Links, mount points
// and /proc, /sys, /dev count as files (a mount point as 0 bytes) and are not entered. Every
// folder's own blocks count as its own_size, so the root's total is what du -sx counts. A file
// with several hard links counts once, at the same name on every walk of an unchanged tree.
// No call-stack frame and no descriptor is held per level, so chains of any depth are walked.
// Names are kept as the file system's bytes, UTF-8 or not: they make the paths the actions use.
scan::RawFolder walk_folder_tree(const std::filesystem::path& path, std::string name, std::uint64_t modified,
                                 WalkContext& context);

}  // namespace brisklet::modules::disk_usage
