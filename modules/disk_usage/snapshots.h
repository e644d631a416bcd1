#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.h"
#include "core/result.h"
#include "core/scan/scan_tree.h"

namespace brisklet::modules::disk_usage {

// Version 2 sizes count every folder's own blocks, as du does; version 1 counted files only.
inline constexpr std::uint32_t kSnapshotVersion = 2;

// Where the space of a target went at one scan: the total and its large folders.
struct Snapshot {
    std::uint32_t version = kSnapshotVersion;
    std::string target;
    std::uint64_t taken_at = 0;
    std::uint64_t total_size = 0;
    std::map<std::string, std::uint64_t> dirs;  // relative folder path -> bytes, byte order

    bool operator==(const Snapshot&) const = default;
};

struct SnapshotInfo {
    std::string id;
    std::int64_t taken_at = 0;
    std::uint64_t total_size = 0;
    bool operator==(const SnapshotInfo&) const = default;
};

struct ChangedPath {
    std::string path;
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    bool operator==(const ChangedPath&) const = default;
};

struct SnapshotDiff {
    std::uint64_t taken_at = 0;
    std::uint64_t total_before = 0;
    std::uint64_t total_after = 0;
    std::vector<ChangedPath> grew;
    std::vector<ChangedPath> shrank;
};

inline constexpr std::uint64_t kSnapshotDepth = 8;
inline constexpr std::size_t kSnapshotMaxDirs = 5000;
inline constexpr std::uint64_t kChangeThreshold = 100'000'000;
inline constexpr std::size_t kChangeRows = 20;

// The record of a finished tree, taken at `taken_at`.
Snapshot build_snapshot(const scan::ScanTree& tree, std::string_view target, std::uint64_t taken_at);
// The compact file text: keys in record order, no white space, texts made valid UTF-8.
std::string write_snapshot(const Snapshot& snapshot);
// An id of ASCII letters, digits, "-" and "_" names "<folder>/<id>.json"; any other has no file.
std::optional<std::filesystem::path> snapshot_file_path(const std::filesystem::path& folder, std::string_view id);
// Writes the file "<target>-<taken_at>.json" (through a temporary sibling, see
// platform::write_file_atomically) and answers its id, or "error.snapshot.not_saved" {path, detail}
// when the folder or the file cannot be written.
Result<std::string> write_snapshot_file(const std::filesystem::path& folder, const Snapshot& snapshot);
// Deletes the target's files beyond the newest max(keep, 1).
void prune_snapshots(const std::filesystem::path& folder, std::string_view target, std::uint64_t keep);
// Deletes the file of one snapshot.
void remove_snapshot_file(const std::filesystem::path& folder, std::string_view id);
// write_snapshot_file, then prune_snapshots after a success.
Result<std::string> save_snapshot(const std::filesystem::path& folder, const Snapshot& snapshot, std::uint64_t keep);
// The target's readable snapshots, newest first.
std::vector<SnapshotInfo> list_snapshots(const std::filesystem::path& folder, std::string_view target);
std::optional<Snapshot> read_snapshot(const std::filesystem::path& folder, std::string_view id);
// Parses a snapshot text (an object with the five keys, or an array of the five values).
std::optional<Snapshot> parse_snapshot(std::string_view text);
// Compares an older snapshot with the current record and tree. One of an earlier version is
// compared with the tree in its own measure (files only), so the folders' own blocks, which it
// did not count, do not show as growth.
SnapshotDiff compare_snapshot(const Snapshot& old, const Snapshot& now, const scan::ScanTree& tree);
// Deletes every "*.json" file of the folder, one unlinkat each; answers how many went.
std::uint64_t delete_snapshot_files(const std::filesystem::path& folder);

Json snapshot_list_json(const std::vector<SnapshotInfo>& rows);
Json snapshot_compare_json(const SnapshotDiff& diff);

}  // namespace brisklet::modules::disk_usage
