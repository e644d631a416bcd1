/*
 * Finds duplicate files among a finished scan's files on a detached thread and reports the result
 * as JSON. start_duplicate_search gathers candidates from the ScanDone tree, marks the shared
 * state DuplicateSearching and starts run_duplicate_search. That function runs the search while a
 * ticker thread emits progress, then stores each group's ComparedFile copies by node and a
 * DuplicateDone. duplicate_status reads that state and shows only files whose nodes are still
 * attached to the current tree. duplicate_status holds duplicates_lock while it takes scan_lock,
 * so the search functions release scan_lock before they take duplicates_lock.
 */
#include "modules/disk_usage/duplicates.h"

#include <chrono>
#include <thread>

#include "core/duplicates/candidates.h"
#include "core/saturating.h"
#include "platform/disk_places.h"

namespace brisklet::modules::disk_usage {
namespace {

// Caps the shown groups, the unread rows and the in-trash entries at 300 each; total_groups and
// total_wasted still count every group.
constexpr std::size_t kShownGroups = 300;

Json progress_json(const duplicates::SearchProgress& progress) {
    return scan::write_duplicates_progress(progress_record(progress));
}

}  // namespace

// Walks every file of the tree, skipping ids with no path. Files in a trash become candidates with
// the fourth field set to true, so they can match copies elsewhere.
std::vector<duplicates::Candidate> duplicate_candidates(const scan::ScanTree& tree,
                                                        const std::optional<std::string>& home,
                                                        const disk::ProtectedRoots& roots) {
    std::vector<duplicates::Candidate> out;
    for (const auto& [id, size] : tree.files()) {
        const auto path = tree.path_of(id);
        if (!path) continue;
        const std::string& text = path->native();
        // A file the folder rule rejects is dropped unless it lies in a trash.
        if (!duplicates::passes_folder_rule(text, home)) {
            // Trash folders mostly lie in folders the rule skips (.local, .Trash-<uid>); a file in
            // one still tells a file outside that its copy is there. Only names that can be a
            // trash folder's are asked, so a skipped tree costs no more than before.
            if (text.find("Trash") != std::string::npos && disk::is_in_trash(text, roots))
                out.push_back({text, size, id, true});
            continue;
        }
        // What is in a trash already is no copy to free nor one that stays.
        if (disk::is_in_trash(text, roots)) {
            out.push_back({text, size, id, true});
            continue;
        }
        // A file that is not inside the home base and lies under a protected root is left out.
        if (!duplicates::base_path(text, home).inside && disk::is_protected_path(text, roots)) continue;
        out.push_back({text, size, id});
    }
    return out;
}

// Any stage other than sampling reads as "hashing"; each counter is loaded on its own, so one
// record can mix counts taken at slightly different moments.
scan::DuplicatesProgress progress_record(const duplicates::SearchProgress& progress) {
    scan::DuplicatesProgress record;
    record.stage = progress.stage.load() == duplicates::Stage::sampling ? "sampling" : "hashing";
    record.files_done = progress.files_done.load();
    record.files_total = progress.files_total.load();
    record.bytes_done = progress.bytes_done.load();
    record.bytes_total = progress.bytes_total.load();
    return record;
}

// Ticks about every 250 ms (25 sleeps of 10 ms) and checks the stop flag between sleeps, so a stop
// is seen within about 10 ms of the last tick.
void DuplicatesTicker::run(const std::atomic<bool>& stop) const {
    while (!stop.load()) {
        tick();
        for (int i = 0; i < 25 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Fails with error.disk.no_scan unless a scan has finished. The thread holds only a weak pointer
// to the scan result, so it can later tell whether that scan was replaced.
Result<Json> start_duplicate_search(const std::shared_ptr<DiskUsageShared>& shared) {
    std::vector<duplicates::Candidate> candidates;
    const disk::ProtectedRoots roots = disk::current_protected_roots(*shared->places);
    std::weak_ptr<const ScanResult> scanned;
    {
        std::lock_guard guard(shared->scan_lock);
        const auto* done = std::get_if<ScanDone>(&shared->scan);
        if (!done) return Message("error.disk.no_scan");
        candidates = duplicate_candidates(done->result->tree, platform::system_places().home(), roots);
        scanned = done->result;
    }
    auto progress = std::make_shared<duplicates::SearchProgress>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard guard(shared->duplicates_lock);
        // A search already running is told to cancel through its own flag before the new one takes
        // its place.
        if (auto* searching = std::get_if<DuplicateSearching>(&shared->duplicates)) searching->cancel->store(true);
        shared->duplicates = DuplicateSearching{cancel, progress};
    }
    // The candidates are moved into a shared vector so the thread's lambda copies only a pointer.
    auto list = std::make_shared<std::vector<duplicates::Candidate>>(std::move(candidates));
    auto thread = shared->start_thread("duplicates", [shared, list, progress, cancel, scanned] {
        run_duplicate_search(shared, *list, progress, cancel, scanned);
    });
    if (!thread.ok()) {
        // A search that never runs must not read as searching for ever.
        std::lock_guard guard(shared->duplicates_lock);
        // Resets to idle only if the state is still this search's; a newer start may already have
        // replaced it.
        if (auto* searching = std::get_if<DuplicateSearching>(&shared->duplicates); searching && searching->cancel == cancel)
            shared->duplicates = DuplicateIdle{};
        return Message("error.disk.thread").with("detail", thread.error().text);
    }
    thread->detach();  // it holds what it uses and ends at its next look at the cancel flag
    return Json::object();
}

void run_duplicate_search(const std::shared_ptr<DiskUsageShared>& shared, const std::vector<duplicates::Candidate>& candidates,
                          const std::shared_ptr<duplicates::SearchProgress>& progress,
                          const std::shared_ptr<std::atomic<bool>>& cancel, const std::weak_ptr<const ScanResult>& scanned) {
    const ModuleContext context = shared->context;
    auto stop_ticker = std::make_shared<std::atomic<bool>>(false);
    // If the ticker fails to start, the search still runs; only the interim progress events are
    // lost.
    auto ticker = shared->start_thread("", [context, progress, stop_ticker] {
        DuplicatesTicker(context, *progress).run(*stop_ticker);
    });
    std::vector<std::uint32_t> not_compared;
    std::vector<duplicates::DuplicateGroup> copies_in_trash;
    auto groups = duplicates::find_duplicate_groups(candidates, *progress, *cancel, &not_compared, &copies_in_trash);
    stop_ticker->store(true);
    if (ticker.ok()) ticker->join();
    // One last tick after the join reports the final counts.
    DuplicatesTicker(context, *progress).tick();
    // A failed or cancelled search returns here without recording any result.
    if (!groups || cancel->load()) return;
    // Where each copy is below the scanned folder, read before the duplicate list is locked (the
    // lock order).
    std::vector<std::shared_ptr<const std::vector<ComparedFile>>> compared;
    {
        std::lock_guard guard(shared->scan_lock);
        const auto* done = std::get_if<ScanDone>(&shared->scan);
        const auto current = scanned.lock();
        if (!done || done->result != current) return;  // another scan replaced it: its nodes are not these
        const scan::ScanTree& tree = current->tree;
        for (const auto& group : *groups) {
            auto files = std::make_shared<std::vector<ComparedFile>>();
            for (const auto& file : group.files) {
                ComparedFile f;
                f.node = file.node;
                // Only attached nodes get their names below the root. Device, inode and size are
                // set for every file, and the inode is 0 when the identity is unknown.
                if (node_is_attached(tree, file.node)) f.copy = platform::KeptCopy(names_below_root(tree, file.node));
                f.copy.device = file.device;
                f.copy.inode = file.identity.value_or(0);
                f.copy.size = group.length;
                files->push_back(std::move(f));
            }
            compared.push_back(std::move(files));
        }
    }
    {
        std::lock_guard guard(shared->duplicates_lock);
        // Checked again under the lock, so a search cancelled by a newer start does not overwrite
        // the newer search's state.
        if (cancel->load()) return;
        // The compared map is cleared when it belongs to another scan. Otherwise entries are added
        // or overwritten, and each file's node points to its whole group's shared vector.
        if (shared->compared.scan.lock() != scanned.lock()) shared->compared = ComparedCopies{scanned, {}};
        for (const auto& files : compared)
            for (const auto& file : *files) shared->compared.by_node[file.node] = files;
        shared->duplicates = DuplicateDone{std::move(*groups), std::move(not_compared), std::move(copies_in_trash)};
    }
    // Emitted after the lock is released.
    context.emit("duplicates_finished", Json::object());
}

Json duplicate_status(DiskUsageShared& shared, const PathMarks& marks) {
    std::lock_guard dup_guard(shared.duplicates_lock);
    if (const auto* searching = std::get_if<DuplicateSearching>(&shared.duplicates))
        return {{"state", "searching"}, {"progress", progress_json(*searching->progress)}};
    const auto* finished = std::get_if<DuplicateDone>(&shared.duplicates);
    if (!finished) return {{"state", "idle"}};
    std::lock_guard scan_guard(shared.scan_lock);
    const auto* done = std::get_if<ScanDone>(&shared.scan);
    if (!done) return {{"state", "idle"}};
    const scan::ScanTree& tree = done->result->tree;
    Json shown = Json::array();
    std::uint64_t total_groups = 0;
    std::uint64_t total_wasted = 0;
    // Keeps only the attached files of each group and drops a group left with fewer than two. For
    // example, a three-file group with one detached node is shown with two files, and its wasted
    // bytes are computed from those two.
    for (const auto& group : finished->groups) {
        std::vector<duplicates::DuplicateFile> kept;
        for (const auto& file : group.files)
            if (node_is_attached(tree, file.node)) kept.push_back(file);
        if (kept.size() < 2) continue;
        const std::uint64_t wasted = duplicates::group_wasted_bytes(group.length, kept);
        if (shown.size() < kShownGroups) {
            Json rows = Json::array();
            for (const auto& file : kept) {
                Json row = file_row(tree, file.node, marks);
                row["shares_storage"] = duplicates::shares_storage(file, kept);
                rows.push_back(std::move(row));
            }
            shown.push_back({{"length", group.length}, {"wasted", wasted}, {"files", std::move(rows)}});
        }
        ++total_groups;
        // The sum saturates instead of wrapping on overflow.
        total_wasted = saturating_add(total_wasted, wasted);
    }
    // The files that could not be read, and so may have copies no group shows.
    Json unread = Json::array();
    for (const std::uint32_t node : finished->not_compared)
        if (node_is_attached(tree, node) && unread.size() < kShownGroups) unread.push_back(file_row(tree, node, marks));
    // Files whose other copies all lie in a trash: none of them is offered to free, nothing counts.
    Json in_trash = Json::array();
    // The front file is the one shown; the rest are its trash copies. An entry is skipped when the
    // front node is detached or none of its copies is still attached.
    for (const auto& group : finished->copies_in_trash) {
        if (in_trash.size() >= kShownGroups) break;
        if (!node_is_attached(tree, group.files.front().node)) continue;
        Json copies = Json::array();
        for (std::size_t i = 1; i < group.files.size(); ++i)
            if (node_is_attached(tree, group.files[i].node)) copies.push_back(file_row(tree, group.files[i].node, marks));
        if (copies.empty()) continue;
        in_trash.push_back({{"length", group.length},
                            {"file", file_row(tree, group.files.front().node, marks)},
                            {"copies", std::move(copies)}});
    }
    return {{"state", "done"},
            {"groups", std::move(shown)},
            {"total_groups", total_groups},
            {"total_wasted", total_wasted},
            {"not_compared", std::move(unread)},
            {"in_trash", std::move(in_trash)}};
}

}  // namespace brisklet::modules::disk_usage
