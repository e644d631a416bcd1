#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/disk/targets.h"
#include "platform/ntfs_drives.h"
#include "modules/disk_usage/shared.h"
#include "modules/disk_usage/walk.h"

namespace brisklet::modules::disk_usage {

// Sends "progress" every 250 ms until stopped; tick() sends one.
class ProgressTicker {
public:
    ProgressTicker(const ModuleContext& context, const scan::ScanProgress& progress)
        : context_(context), progress_(progress) {}
    void tick() const { scan::emit_progress(context_, progress_); }
    // The body of the ticker thread: ticks until `stop` or `cancel` is set.
    void run(const std::atomic<bool>& stop, const std::atomic<bool>& cancel) const;

private:
    const ModuleContext& context_;
    const scan::ScanProgress& progress_;
};

// The fast folder scan in this (elevated) process.
using InProcessScan = std::function<Result<scan::RawFolder>(std::string_view root, std::uint64_t small_file_limit,
                                                            scan::ScanProgress& progress, const std::atomic<bool>& cancel)>;

// How the scan runs; tests set fewer threads or a fake fast-mode seam through DiskUsageShared.
struct ScanOptions {
    unsigned threads = 0;  // walk workers; 0: all
    std::chrono::milliseconds helper_wait{100};
    std::function<std::uint64_t()> now_unix_seconds;  // absent: the system clock
    std::function<bool(const disk::ScanTarget&)> fast_applies;  // absent: disk::fast_scan_applies
    InProcessScan scan_in_process;  // absent: ntfs::scan_folder_from_mft
    // How long a read of the root, or every read of the walk, may go without an answer.
    std::chrono::steady_clock::duration read_deadline = kReadDeadline;
    std::function<std::chrono::steady_clock::time_point()> steady_now;  // absent: the steady clock
    std::function<void(const std::string&)> before_read;                // handed to the walk
    // Whether a target's root answers; absent: the drives' record, which probes a drive not known
    // to stop within the probe's deadline.
    std::function<bool(const std::string&)> answering;
    // The drives' record: asked before the root is read, told of a root or walk that passed its
    // deadline; absent: the program's.
    platform::DriveAnswers* drives = nullptr;
};

// Whether the target's root answers now, as the options ask it.
bool root_answers(const disk::ScanTarget& target, const ScanOptions& options);

// The body of the "disk-scan" thread: one scan of the target, ending in Done or Failed and a
// "finished" event while it is still the current scan, else in nothing (no snapshot, state or
// event). Folders that do not answer are left out and named; a cancel ends it at once, letting
// go of a read still held in the kernel.
void run_scan(const disk::ScanTarget& target, const std::shared_ptr<DiskUsageShared>& shared,
              const std::shared_ptr<std::atomic<bool>>& cancel,
              const std::shared_ptr<scan::ScanProgress>& progress, const ScanOptions& options = {});

// The fast path: the tree from the helper or the elevated program, or nothing (not tried or
// failed; a failure records "fast_mode_failed"). When fast mode does not read the target's
// drive, `refused` gets why (a platform::Refusal's name).
std::optional<scan::RawFolder> try_fast_scan(const disk::ScanTarget& target, DiskUsageShared& shared,
                                             const std::atomic<bool>& cancel, scan::ScanProgress& progress,
                                             const ScanOptions& options, std::string* refused = nullptr);

// What the volume's own table lists below `root` that another mount covers, taken out of `tree`
// (the tree of `root`) as the walk leaves it out: the mount points of the visible mounts below
// `root`, not below one another, sorted, whether or not the table lists their folders.
std::vector<std::string> leave_out_covered(scan::RawFolder& tree, std::string_view root,
                                           const std::vector<platform::MountEntry>& mounts);

// The mount point of the drive holding `path`, by which a drive's refusal is kept; empty when
// no mount holds it.
std::string drive_key(const std::vector<platform::MountEntry>& mounts, std::string_view path);

}  // namespace brisklet::modules::disk_usage
