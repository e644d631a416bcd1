#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/disk/folder_picker.h"
#include "core/disk/path_services.h"
#include "core/disk/targets.h"
#include "core/duplicates/search.h"
#include "core/external/open_with_shell.h"
#include "core/module.h"
#include "core/scan/scan_progress.h"
#include "core/scan/scan_tree.h"
#include "modules/fast/fast_seam.h"
#include "modules/disk_usage/snapshots.h"
#include "modules/disk_usage/trash_moves.h"
#include "platform/bounded_workers.h"
#include "platform/path_probe.h"
#include "platform/trash.h"
#include "platform/worker_thread.h"

namespace brisklet::modules::disk_usage {

inline constexpr std::chrono::seconds kActionDeadline{5};
// A move to the trash whose work makes no progress this long (no step of its checks or its move, no
// bytes of its compare) has its drive looked at, with the look's own deadline: given up, and its
// drive taken as not answering, only when that look gets no answer; else it is waited for.
inline constexpr std::chrono::seconds kTrashNoProgress{5};
// One that keeps making progress is still given up once its work has run kTrashOuterBase plus its
// compare's bytes at kTrashSlowRate in all ("error.disk.trash_overdue"); it never renames then.
inline constexpr std::chrono::seconds kTrashOuterBase{120};
inline constexpr std::uint64_t kTrashSlowRate = 1ull << 20;  // bytes a second
// Node actions whose file work runs at once, and threads of that work, stuck ones included: a
// worker let go is replaced until the stuck ones fill the cap.
inline constexpr std::size_t kActionWorkers = 4;
inline constexpr std::size_t kActionThreads = 8;

// What a finished scan leaves.
struct ScanResult {
    std::optional<disk::VolumeSpace> volume;
    std::string target;
    scan::ScanTree tree{""};
    Snapshot snapshot;
    std::optional<std::string> snapshot_id;
    std::optional<Message> snapshot_error;  // the snapshot was to be saved and could not be
    std::vector<Message> left_out;          // "error.disk.not_answering" of each folder left out
    std::uint64_t duration_ms = 0;
    std::uint64_t ntfs_metadata = 0;  // bytes of the NTFS file system's own files at the root
    bool logical_sizes = false;       // sizes are lengths, not allocated blocks
    std::string fast_off;             // why fast mode did not read the drive (a refusal's name), if it did not
};

struct ScanIdle {};
struct ScanScanning {
    std::string target;
    std::shared_ptr<scan::ScanProgress> progress;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::string fast_off;  // why fast mode does not read the drive, once the scan knows
};
struct ScanDone {
    std::shared_ptr<ScanResult> result;
};
struct ScanFailed {
    Message error;
};
using ScanState = std::variant<ScanIdle, ScanScanning, ScanDone, ScanFailed>;

struct SnapshotSettings {
    bool enabled = false;
    std::uint64_t keep = 10;
};

// The duplicate finder's state as far as this module keeps it.
struct DuplicateIdle {};
struct DuplicateSearching {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<duplicates::SearchProgress> progress;
};
struct DuplicateDone {
    std::vector<duplicates::DuplicateGroup> groups;
    std::vector<std::uint32_t> not_compared;  // files that could not be read
    // Files whose only copies lie in a trash: each one first, then those copies.
    std::vector<duplicates::DuplicateGroup> copies_in_trash;
};
using DuplicateSearch = std::variant<DuplicateIdle, DuplicateSearching, DuplicateDone>;

// The copies each file was found a duplicate of, as the search compared them, for the scan they were
// found in. A press on one of them carries the others, however the duplicate list changed since (a
// search started again or cancelled, a copy moved): a file once shown with copies never moves as
// a plain file.
struct ComparedFile {
    std::uint32_t node = 0;
    platform::KeptCopy copy;  // names empty: it was no longer in the tree when the search ended
};
struct ComparedCopies {
    std::weak_ptr<const ScanResult> scan;
    std::map<std::uint32_t, std::shared_ptr<const std::vector<ComparedFile>>> by_node;
};

// What the module, its method handlers and its threads share from start to stop. The handles
// are fixed at start; each changing part has a lock of its own.
struct DiskUsageShared {
    ModuleContext context;
    std::filesystem::path snapshots_folder;
    std::filesystem::path folders_file;
    std::filesystem::path timings_file;
    std::shared_ptr<fast::FastSeam> fast;
    platform::ThreadStarter start_thread;
    std::shared_ptr<disk::FolderPicker> picker;  // absent: the program's installed one
    // How `open` and `reveal` act on a node's path; tests put fakes in after start.
    std::function<Status(const std::filesystem::path&)> open = [](const std::filesystem::path& path) {
        return open_with_shell(path);
    };
    std::function<Status(std::string_view)> reveal = [](std::string_view path) {
        return disk::reveal_in_explorer(path);
    };
    // Where the protection rules read the mount table and real paths, and what moves a checked
    // item into the trash; tests put fakes in.
    const platform::PlaceSystem* places = &platform::bounded_places();
    std::function<platform::TrashOutcome(const platform::ScannedItem& item, const platform::KeptCopies& kept,
                                         const platform::TrashWatch* watch)>
        move_to_trash = platform::trash_scanned_item_watched;
    // Whether the drive holding a node's path answers, asked before a node action touches it;
    // absent: the path probe asked about the mount point holding the path.
    std::function<bool(const std::string& path)> drive_answers;
    // How long a node action's file work is waited for; the file work runs on "disk-action"
    // workers, kActionThreads threads at most, and one still out after this is let go and replaced.
    std::chrono::steady_clock::duration action_deadline = kActionDeadline;
    // Made at start, on start_thread; info files that moves of runs that ended left without their
    // item are swept on it from then.
    std::shared_ptr<platform::BoundedWorkers> actions;
    // Moves to the trash, one after another on each drive; made at start, on `actions`.
    std::shared_ptr<TrashLanes> trash_lanes;
    // How long a move's work may make no progress before its drive is looked at; it is given up
    // only when that look gets no answer.
    std::chrono::steady_clock::duration trash_no_progress = kTrashNoProgress;
    // The part of a move's outer bound that does not grow with its compare's bytes.
    std::chrono::steady_clock::duration trash_outer_base = kTrashOuterBase;

    std::mutex scan_lock;
    ScanState scan = ScanIdle{};
    // Why fast mode did not read a drive (a refusal's name), by its mount point: set by a scan
    // it refused, dropped by one it read; the drive's row says it.
    std::mutex fast_lock;
    std::map<std::string, std::string> fast_refused;
    // Under scan_lock: how many times a scan was asked for, cancelled or the module stopped. A
    // start whose drive check comes back after a later one starts nothing.
    std::uint64_t scan_asks = 0;
    // Held by a scan thread from the save of its snapshot to the store of its result, so that a
    // scan that is no longer current takes its snapshot back before a newer scan saves one.
    std::mutex result_lock;
    std::mutex settings_lock;
    SnapshotSettings settings;
    std::mutex duplicates_lock;
    DuplicateSearch duplicates = DuplicateIdle{};
    ComparedCopies compared;  // under duplicates_lock
    std::mutex folders_lock;
    std::vector<std::string> saved_folders;
    std::mutex preview_lock;
    std::optional<std::filesystem::path> preview_path;

    // Sets the duplicate search's cancel flag and makes it idle.
    void cancel_duplicate_search();
};

// A path as its owner knows it: "~" for the home folder and "~/..." below it.
std::string person_path(std::string_view path);
// "error.disk.not_answering" {path: person_path}.
Message not_answering(std::string_view path);
// "error.disk.trash_not_answering" {path: person_path}: the item was not moved.
Message trash_not_answering(std::string_view path);
// A Message as the page reads it: {key, params}, params present even when empty.
Json message_json(const Message& message);

}  // namespace brisklet::modules::disk_usage
