#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/path_services.h"
#include "core/duplicates/search.h"
#include "core/result.h"
#include "modules/disk_usage/shared.h"
#include "modules/disk_usage/views.h"

namespace brisklet::modules::disk_usage {

// The files of a finished scan worth comparing, in the order the tree lists them: not below
// tool, trash or application-data folders, and outside `home` not protected; and, marked in_trash,
// the files inside a trash folder of `roots`, which only tell a file outside that its copies are
// there.
std::vector<duplicates::Candidate> duplicate_candidates(const scan::ScanTree& tree,
                                                        const std::optional<std::string>& home,
                                                        const disk::ProtectedRoots& roots);

scan::DuplicatesProgress progress_record(const duplicates::SearchProgress& progress);

// Sends "duplicates_progress" every 250 ms until stopped; tick() sends one.
class DuplicatesTicker {
public:
    DuplicatesTicker(const ModuleContext& context, const duplicates::SearchProgress& progress)
        : context_(context), progress_(progress) {}
    void tick() const { scan::emit_duplicates_progress(context_, progress_record(progress_)); }
    void run(const std::atomic<bool>& stop) const;

private:
    const ModuleContext& context_;
    const duplicates::SearchProgress& progress_;
};

// find_duplicates: candidates from the finished scan, a new search replacing (and cancelling) the
// running one, the thread "duplicates".
Result<Json> start_duplicate_search(const std::shared_ptr<DiskUsageShared>& shared);

// The body of the "duplicates" thread.
void run_duplicate_search(const std::shared_ptr<DiskUsageShared>& shared, const std::vector<duplicates::Candidate>& candidates,
                          const std::shared_ptr<duplicates::SearchProgress>& progress,
                          const std::shared_ptr<std::atomic<bool>>& cancel, const std::weak_ptr<const ScanResult>& scanned);

// The answer of `duplicates`: idle, searching with its counters, or the groups whose files are still
// attached (300 shown, totals over all).
Json duplicate_status(DiskUsageShared& shared, const PathMarks& marks);

}  // namespace brisklet::modules::disk_usage
