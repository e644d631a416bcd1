/*
 * Serves the disk.usage module's calls over one DiskUsageShared that start builds and stop drops,
 * so every call first gets it through running() and fails as not running without it. begin_call
 * splits slow calls into argument checks made now and a rest that runs later with no lock held;
 * other calls answer at once through the call table. The scan state changes only under scan_lock.
 * scan_asks counts starts, cancels and stops, so a delayed start can see that it was overtaken.
 * Folder pickers run on the main loop and answer through the "folder_chosen" and "access_granted"
 * events.
 */
#include "modules/disk_usage/disk_usage.h"

#include <algorithm>
#include <charconv>

#include "core/disk/folder_picker.h"
#include "core/disk/path_services.h"
#include "core/disk/saved_folders.h"
#include "core/disk/scan_timings.h"
#include "core/text.h"
#include "modules/args.h"
#include "modules/disk_usage/duplicates.h"
#include "modules/disk_usage/manifest.h"
#include "modules/disk_usage/node_actions.h"
#include "modules/disk_usage/scan.h"
#include "modules/disk_usage/views.h"
#include "platform/disk_places.h"

namespace brisklet::modules {

namespace {

using namespace disk_usage;

// Rows per children page when the call names no limit; larger requests are cut to kMaxLimit.
constexpr std::uint64_t kDefaultLimit = 200;
constexpr std::uint64_t kMaxLimit = 1000;
// Sunburst depth when none is given; larger depths are cut to kMaxDepth.
constexpr std::uint8_t kDefaultDepth = 3;
constexpr std::uint8_t kMaxDepth = 4;

Message not_running() { return Message("error.module.not_running").with("id", "disk.usage"); }
Message no_scan() { return Message("error.disk.no_scan"); }
Message unknown_node(std::uint32_t id) { return Message("error.disk.unknown_node").with("node", std::to_string(id)); }

// A scan that read no volume figures gives null.
Json volume_json(const std::optional<disk::VolumeSpace>& volume) {
    if (!volume) return nullptr;
    return {{"total", volume->total}, {"available", volume->available}, {"available_for_user", volume->available_for_user}};
}

// Every key is present with the idle values, so each state has the same shape. Scanning fills
// target, progress and fast_off, done fills the totals and its extras, and failed fills only
// error; ntfs_metadata appears only when done.
Json summary_json(const ScanState& state) {
    Json out = {{"state", "idle"},  {"target", nullptr},      {"root", nullptr},     {"total_size", 0},
                {"total_items", 0}, {"denied_dirs", 0},       {"volume", nullptr},   {"duration_ms", 0},
                {"progress", nullptr}, {"error", nullptr},    {"needs_full_disk_access", false},
                {"left_out", Json::array()}, {"snapshot_error", nullptr}};
    // Only a scan that fast mode did not read its drive for says why.
    const auto fast_off = [&out](const std::string& reason) {
        if (!reason.empty()) out["fast_off"] = reason;
    };
    if (const auto* scanning = std::get_if<ScanScanning>(&state)) {
        out["state"] = "scanning";
        out["target"] = scanning->target;
        out["progress"] = scan::write_scan_progress(*scanning->progress);
        fast_off(scanning->fast_off);
    } else if (const auto* done = std::get_if<ScanDone>(&state)) {
        const ScanResult& result = *done->result;
        const scan::ScanNode root = result.tree.node(0);
        out["state"] = "done";
        out["target"] = result.target;
        out["root"] = utf8_lossy(result.tree.root().native());
        out["total_size"] = root.size;
        out["total_items"] = root.items;
        out["denied_dirs"] = result.tree.denied_dirs();
        out["volume"] = volume_json(result.volume);
        out["duration_ms"] = result.duration_ms;
        out["ntfs_metadata"] = result.ntfs_metadata;
        for (const Message& left : result.left_out) out["left_out"].push_back(message_json(left));
        if (result.snapshot_error) out["snapshot_error"] = message_json(*result.snapshot_error);
        fast_off(result.fast_off);
    } else if (const auto* failed = std::get_if<ScanFailed>(&state)) {
        out["state"] = "failed";
        out["error"] = message_json(failed->error);
    }
    return out;
}

// The system-file tags and protection rules, read once for this call. A row is protected when
// `trash` would refuse it, so an item already in the trash is too, and so is NTFS metadata.
struct CallMarks {
    // The protected roots are read once, when the marks are made. The closures from marks() hold
    // this, so the CallMarks must outlive every use of them; each caller keeps it for the whole
    // call.
    explicit CallMarks(const DiskUsageShared& shared) : roots(disk::current_protected_roots(*shared.places)) {}
    disk::SystemFileTagger tagger = disk::SystemFileTagger::current();
    disk::ProtectedRoots roots;
    PathMarks marks() const {
        return {[this](const std::filesystem::path& path) {
                    // A path is protected when it lies under a protected root, is already in the
                    // trash, or is tagged ntfs by the system-file tagger.
                    return disk::is_protected_path(path.native(), roots) || disk::is_in_trash(path.native(), roots) ||
                           tagger.tag(path.native()) == "ntfs";
                },
                [this](const std::filesystem::path& path) -> std::optional<std::string> {
                    const auto tag = tagger.tag(path.native());
                    return tag ? std::optional<std::string>(*tag) : std::nullopt;
                }};
    }
};

// Each row fast mode would scan says why it did not read that drive when a scan found it refused:
// "fast_off", a refusal's name; other rows have none.
void mark_fast_refusals(Json& rows, DiskUsageShared& shared) {
    // The refusals are copied under fast_lock, and the lock is released before the mounts are
    // read. The mount list is read only when something was refused.
    std::map<std::string, std::string> refused;
    {
        const std::lock_guard guard(shared.fast_lock);
        refused = shared.fast_refused;
    }
    const std::vector<platform::MountEntry> mounts =
        refused.empty() ? std::vector<platform::MountEntry>{} : platform::current_mounts();
    for (Json& row : rows) {
        // Rows that are not fast-scannable or have no text root are passed over; the rest are
        // matched to a refusal by their drive's key.
        if (refused.empty() || !row.value("fast", false) || !row["root"].is_string()) continue;
        const auto at = refused.find(drive_key(mounts, row["root"].get<std::string>()));
        if (at != refused.end()) row["fast_off"] = at->second;
    }
}

// A copy of the saved targets, taken under folders_lock so that the rest of the call can use it
// with the lock released.
std::vector<disk::TargetEntry> list_targets(DiskUsageShared& shared) {
    std::lock_guard guard(shared.folders_lock);
    return disk::target_entries(shared.saved_folders);
}

// A place no longer on the list (a drive unmounted since the list was read) is said to have gone,
// by the place the finished scan read when it is that one; the id is ours and never shown.
Result<disk::ScanTarget> find_target(DiskUsageShared& shared, const std::string& id) {
    // The folder list's lock is released before scan_lock is taken, so the two locks are never
    // held together here. An id found in neither place gives unknown_target.
    for (auto& entry : list_targets(shared))
        if (entry.target.id == id) return std::move(entry.target);
    std::optional<std::string> root;
    {
        std::lock_guard guard(shared.scan_lock);
        if (const auto* done = std::get_if<ScanDone>(&shared.scan); done && done->result->target == id)
            root = done->result->tree.root().native();
    }
    if (root) return Message("error.disk.target_gone").with("path", utf8_lossy(person_path(*root)));
    return Message("error.disk.unknown_target");
}

// Runs `view` with the finished result and an attached node, under the scan lock.
template <class View>
Result<Json> with_node(DiskUsageShared& shared, std::uint32_t id, View&& view) {
    // The view runs while scan_lock is held, so it must not take that lock itself. Without a
    // finished scan the answer is no_scan, and an id that node_is_attached refuses gives
    // unknown_node.
    std::lock_guard guard(shared.scan_lock);
    const auto* done = std::get_if<ScanDone>(&shared.scan);
    if (!done) return no_scan();
    const scan::ScanTree& tree = done->result->tree;
    if (!node_is_attached(tree, id)) return unknown_node(id);
    return view(*done->result, tree);
}

std::shared_ptr<disk::FolderPicker> picker_of(const DiskUsageShared& shared) {
    // A picker given to the module is used before the installed one.
    return shared.picker ? shared.picker : disk::installed_folder_picker();
}

void remember_chosen_folder(const std::shared_ptr<DiskUsageShared>& shared, const std::optional<std::string>& picked) {
    // A cancelled pick reports a null target and leaves the saved list as it was.
    if (!picked) {
        shared->context.emit("folder_chosen", Json{{"target", nullptr}});
        return;
    }
    // The pick is normalised as the saved folders are at start, then remembered and written while
    // folders_lock is held. The event follows once the lock is released.
    const std::vector<std::string> normalised = disk::normalised_folders({*picked}, *shared->places);
    const std::string& folder = normalised.front();
    {
        std::lock_guard guard(shared->folders_lock);
        disk::remember_picked_folder(shared->saved_folders, folder);
        disk::save_folder_list(shared->folders_file, shared->saved_folders);
    }
    shared->context.emit("folder_chosen", Json{{"target", disk::folder_target_id(folder)}});
}

void post_choose_folder(const std::shared_ptr<DiskUsageShared>& shared) {
    // The picker opens from the main loop. Its answer starts a thread that writes the list, and if
    // that thread cannot start, the pick is reported as cancelled.
    shared->context.run_on_main([shared] {
        const auto picker = picker_of(*shared);
        picker->pick({}, [shared](std::optional<std::string> picked) {
            // The answer comes on the main loop; the list is written from a thread of its own.
            auto saver = shared->start_thread("folder-save", [shared, picked] { remember_chosen_folder(shared, picked); });
            if (!saver.ok()) {
                shared->context.emit("folder_chosen", Json{{"target", nullptr}});
                return;
            }
            saver->detach();
        });
    });
}

void post_ask_access(const std::shared_ptr<DiskUsageShared>& shared, std::string id, std::string root,
                     std::string message) {
    shared->context.run_on_main([shared, id = std::move(id), root = std::move(root), message = std::move(message)] {
        // The answer says only whether a folder was picked: the target id when one was, and null
        // when none was.
        auto answer = [shared, id](const std::optional<std::string>& picked) {
            shared->context.emit("access_granted", Json{{"target", picked ? Json(id) : Json(nullptr)}});
        };
        const auto picker = picker_of(*shared);
        // The picker opens at the target's root, with the caller's message as its title and no way
        // to make a new folder.
        disk::FolderPickOptions options;
        options.title = message;
        options.start_folder = root;
        options.allow_create = false;
        picker->pick(std::move(options), answer);
    });
}

// `children` and `node`, whose rows are marked as protected or not.
Result<Json> marked_node_view(DiskUsageShared& shared, const std::string& method, const NodeArgs& read) {
    // The marks are made before with_node takes scan_lock, so the protected roots are never read
    // under that lock.
    const CallMarks marks(shared);
    if (method == "node") {
        return with_node(shared, read.node, [&](const ScanResult&, const scan::ScanTree& tree) -> Result<Json> {
            return node_record(tree, read.node, marks.marks());
        });
    }
    const std::uint64_t offset = read.offset.value_or(0);
    // Offset defaults to 0, and limit defaults to 200 with a cap of 1000, so a limit of 5000 reads
    // 1000 rows.
    const std::uint64_t limit = std::min(read.limit.value_or(kDefaultLimit), kMaxLimit);
    return with_node(shared, read.node, [&](const ScanResult&, const scan::ScanTree& tree) -> Result<Json> {
        return children_rows(tree, read.node, offset, limit, marks.marks());
    });
}

Result<Json> large_file_rows(DiskUsageShared& shared) {
    // As in marked_node_view, the marks are made before the lock is taken.
    const CallMarks marks(shared);
    std::lock_guard guard(shared.scan_lock);
    const auto* done = std::get_if<ScanDone>(&shared.scan);
    if (!done) return no_scan();
    Json rows = Json::array();
    for (const auto& file : done->result->tree.largest_files())
        rows.push_back(file_row(done->result->tree, file.id, marks.marks()));
    return rows;
}

// The rest of start_scan, run with no lock held while the root is asked: the scan starts unless
// a later start, cancel or stop was asked meanwhile (`ask` is the count of asks that this start
// made); one that is not started answers as a start at once cancelled would.
Result<Json> start_asked_scan(const std::shared_ptr<DiskUsageShared>& shared, const std::string& target_id,
                              std::uint64_t ask, const ScanOptions& options) {
    // Finding the target and asking its root run with no lock held; only the final check and the
    // switch of state take scan_lock.
    disk::ScanTarget target = TRY(find_target(*shared, target_id));
    if (!root_answers(target, options)) return not_answering(target.root);
    auto progress = std::make_shared<scan::ScanProgress>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard guard(shared->scan_lock);
        // The start was overtaken. For example, if this start got ask 5 and a cancel made
        // scan_asks 6 meanwhile, nothing starts and the answer is an empty object, as for a start
        // cancelled at once.
        if (shared->scan_asks != ask) return Json::object();
        // A scan that is already running is told to cancel before the new one replaces it in the
        // state.
        if (auto* scanning = std::get_if<ScanScanning>(&shared->scan)) scanning->cancel->store(true);
        shared->scan = ScanScanning{target.id, progress, cancel};
    }
    // Starting a scan also cancels any running duplicate search.
    shared->cancel_duplicate_search();
    auto thread = shared->start_thread("disk-scan", [target, shared, cancel, progress, options] {
        run_scan(target, shared, cancel, progress, options);
    });
    if (thread.ok()) {
        thread->detach();  // it holds what it uses and ends at its next look at the cancel flag
        return Json::object();
    }
    Message error = Message("error.disk.thread").with("detail", thread.error().text);
    {
        std::lock_guard guard(shared->scan_lock);
        // The failure is recorded only if this start is still the current scan, judged by the same
        // cancel flag; a newer start is left as it is. "finished" is emitted either way.
        if (const auto* scanning = std::get_if<ScanScanning>(&shared->scan); scanning && scanning->cancel == cancel)
            shared->scan = ScanFailed{error};
    }
    shared->context.emit("finished", Json::object());
    return error;
}

// With the call's arguments read and the module found running, `rest` (given both) is left to the
// rest of the call, which runs with no lock held.
template <class Args, class Rest>
CallAnswer later_with(const std::string& method, const Json& args,
                      Result<std::shared_ptr<DiskUsageShared>> running, Rest rest) {
    // Argument errors are reported before not-running errors. The rest gets its own reference to
    // the shared state and its own copy of the read arguments.
    auto read = read_args<Args>(method, args);
    if (!read.ok()) return Result<Json>(read.take_error());
    if (!running.ok()) return Result<Json>(running.take_error());
    return CallAnswer::later([shared = running.take_value(), read = read.take_value(), rest = std::move(rest)] {
        return rest(shared, read);
    });
}

}  // namespace

namespace disk_usage {

// Missing, empty, negative or non-digit text gives 10, and a leading plus is dropped. "007" gives
// 7 and "0" gives 0, while a number past 2^64 − 1 fails in from_chars and gives 10.
std::uint64_t parse_keep_count(std::optional<std::string_view> text) {
    constexpr std::uint64_t kDefault = 10;
    if (!text || text->empty() || *text == "+" || *text == "-") return kDefault;
    std::string_view digits = *text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return kDefault;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return kDefault;
    return value;
}

}  // namespace disk_usage

DiskUsage::DiskUsage(std::filesystem::path data_dir)
    : DiskUsage(std::move(data_dir), fast::process_fast_seam(), platform::system_thread_starter(), {}) {}

DiskUsage::DiskUsage(std::filesystem::path data_dir, std::shared_ptr<fast::FastSeam> fast, platform::ThreadStarter start_thread,
                     ScanOptions options, std::shared_ptr<disk::FolderPicker> picker)
    : ModuleBase(read_embedded_manifest(disk_usage::kManifest, disk_usage::kStopText)),
      data_dir_(std::move(data_dir)),
      fast_(std::move(fast)),
      start_thread_(std::move(start_thread)),
      options_(std::move(options)),
      picker_(std::move(picker)) {}

Status DiskUsage::start(const ModuleContext& context) {
    // shared_ is set only after every field is filled. Interrupted trash moves are swept once
    // here. Snapshots stay off unless their toggle is set, and the keep count goes through
    // parse_keep_count.
    auto shared = std::make_shared<DiskUsageShared>();
    shared->context = context;
    shared->snapshots_folder = data_dir_ / "snapshots";
    shared->folders_file = data_dir_ / std::string(disk::kSavedFoldersFile);
    shared->timings_file = data_dir_ / std::string(disk::kScanTimingsFile);
    shared->fast = fast_;
    shared->start_thread = start_thread_;
    shared->actions = std::make_shared<platform::BoundedWorkers>(
        platform::BoundedWorkers::Limits{.thread_name = "disk-action", .workers = kActionWorkers, .cap = kActionThreads},
        start_thread_);
    shared->trash_lanes = std::make_shared<disk_usage::TrashLanes>(shared->actions);
    platform::sweep_interrupted_trash_entries(shared->actions);
    shared->picker = picker_;
    const auto toggle = context.toggles.find("snapshots");
    shared->settings.enabled = toggle != context.toggles.end() && toggle->second;
    const auto choice = context.choices.find("snapshots_keep");
    shared->settings.keep =
        parse_keep_count(choice == context.choices.end() ? std::nullopt : std::optional<std::string_view>(choice->second));
    shared->saved_folders = disk::normalised_folders(disk::read_folder_list(shared->folders_file), *shared->places);
    shared_ = std::move(shared);
    return {};
}

void DiskUsage::stop() {
    // shared_ is emptied first, so new calls fail as not running, while calls and threads that
    // already hold the shared state keep it alive. Bumping scan_asks keeps a start whose rest has
    // not run from starting, and any running scan is told to cancel.
    if (!shared_) return;
    const auto shared = std::move(shared_);
    shared_.reset();
    shared->cancel_duplicate_search();
    std::lock_guard guard(shared->scan_lock);
    ++shared->scan_asks;
    if (auto* scanning = std::get_if<ScanScanning>(&shared->scan)) scanning->cancel->store(true);
    shared->scan = ScanIdle{};
}

void DiskUsage::on_toggle(const std::string& toggle_id, bool value) {
    if (!shared_ || toggle_id != "snapshots") return;
    // Settings change under settings_lock; when the module is stopped, the change is dropped.
    std::lock_guard guard(shared_->settings_lock);
    shared_->settings.enabled = value;
}

void DiskUsage::on_choice(const std::string& choice_id, const std::string& value) {
    if (!shared_ || choice_id != "snapshots_keep") return;
    std::lock_guard guard(shared_->settings_lock);
    shared_->settings.keep = parse_keep_count(value);
}

Result<std::shared_ptr<DiskUsageShared>> DiskUsage::running() const {
    if (!shared_) return not_running();
    return shared_;
}

Result<Json> DiskUsage::start_scan(const std::string& method, const Json& args) {
    // Goes through begin_target_call, the same path that begin_call uses, and answers with its
    // finish().
    return begin_target_call(method, args).finish();
}

Result<Json> DiskUsage::compare(const std::string& method, const Json& args) {
    const auto read = TRY(read_args<SnapshotArgs>(method, args));
    const auto shared = TRY(running());
    // The snapshot file is read before scan_lock is taken.
    const auto old = read_snapshot(shared->snapshots_folder, read.snapshot);
    if (!old) return Message("error.snapshot.not_found");
    std::lock_guard guard(shared->scan_lock);
    const auto* done = std::get_if<ScanDone>(&shared->scan);
    if (!done) return no_scan();
    const ScanResult& result = *done->result;
    Json out = snapshot_compare_json(compare_snapshot(*old, result.snapshot, result.tree));
    // Each grown or shrunk row gets the node of its path in the current tree, or null when that
    // path is not in the tree.
    for (const char* list : {"grew", "shrank"}) {
        for (Json& row : out[list]) {
            const auto id = result.tree.find_by_path(row["path"].get<std::string>());
            row["node"] = id ? Json(*id) : Json(nullptr);
        }
    }
    return out;
}

Result<Json> DiskUsage::call(const std::string& method, Json args) {
    // Names that share a handler, such as children and node, sunburst and breadcrumb, or the node
    // actions, are told apart inside that handler by the method name.
    static constexpr MethodOf<DiskUsage> kMethods[] = {
        {"fast_status", &DiskUsage::fast_status},
        {"summary", &DiskUsage::summary},
        {"targets", &DiskUsage::targets},
        {"start_scan", &DiskUsage::start_scan},
        {"cancel_scan", &DiskUsage::cancel_scan},
        {"children", &DiskUsage::view_with_rest},
        {"sunburst", &DiskUsage::node_view},
        {"breadcrumb", &DiskUsage::node_view},
        {"node", &DiskUsage::view_with_rest},
        {"large_files", &DiskUsage::view_with_rest},
        {"snapshots", &DiskUsage::snapshots},
        {"compare", &DiskUsage::compare},
        {"clear_snapshots", &DiskUsage::clear_snapshots},
        {"choose_folder", &DiskUsage::choose_folder},
        {"forget_folder", &DiskUsage::forget_folder},
        {"ask_access", &DiskUsage::ask_access},
        {"enable_fast", &DiskUsage::enable_fast},
        {"disable_fast", &DiskUsage::disable_fast},
        {"path", &DiskUsage::node_action},
        {"open", &DiskUsage::node_action},
        {"reveal", &DiskUsage::node_action},
        {"trash", &DiskUsage::node_action},
        {"preview", &DiskUsage::node_action},
        {"check_shown", &DiskUsage::check_shown},
        {"treemap", &DiskUsage::view_with_rest},
        {"find_duplicates", &DiskUsage::view_with_rest},
        {"cancel_duplicates", &DiskUsage::cancel_duplicates},
        {"cancel_trash", &DiskUsage::cancel_trash},
        {"duplicates", &DiskUsage::view_with_rest},
    };
    return call_method(kMethods, method, args);
}

// Answers even when the module is stopped, since it does not go through running().
Result<Json> DiskUsage::fast_status(const std::string&, const Json&) { return fast_->fast_status(); }

Result<Json> DiskUsage::summary(const std::string&, const Json&) {
    const auto shared = TRY(running());
    std::lock_guard guard(shared->scan_lock);
    return summary_json(shared->scan);
}

Result<Json> DiskUsage::targets(const std::string& method, const Json& args) {
    return begin_target_call(method, args).finish();
}

Result<Json> DiskUsage::cancel_scan(const std::string&, const Json&) {
    // scan_asks is bumped whatever the state, so a start whose rest has not yet run will not
    // start. Only a running scan is dropped to idle; a finished or failed one is kept.
    const auto shared = TRY(running());
    std::lock_guard guard(shared->scan_lock);
    ++shared->scan_asks;
    if (auto* scanning = std::get_if<ScanScanning>(&shared->scan)) {
        scanning->cancel->store(true);
        shared->scan = ScanIdle{};
    }
    return Json::object();
}

// `sunburst` and `breadcrumb`: views of one node of the finished scan.
Result<Json> DiskUsage::node_view(const std::string& method, const Json& args) {
    // breadcrumb lists the node's ancestors, with their names as UTF-8. sunburst reads a subtree
    // at most kMaxDepth deep (3 unless a depth is given) and passes ring_minimum of the node's
    // size to subtree.
    const auto read = TRY(read_args<NodeArgs>(method, args));
    const auto shared = TRY(running());
    if (method == "breadcrumb") {
        return with_node(*shared, read.node, [&](const ScanResult&, const scan::ScanTree& tree) -> Result<Json> {
            Json out = Json::array();
            for (const auto& [name, id] : tree.ancestors(read.node))
                out.push_back({{"id", id}, {"name", utf8_lossy(name)}});
            return out;
        });
    }
    const std::uint8_t depth = std::min(read.depth.value_or(kDefaultDepth), kMaxDepth);
    return with_node(*shared, read.node, [&](const ScanResult&, const scan::ScanTree& tree) -> Result<Json> {
        return ring_json(tree.subtree(read.node, depth, ring_minimum(tree.node(read.node).size)));
    });
}

// `children`, `node`, `large_files`, `treemap`, `find_duplicates` and `duplicates`, rest and all.
Result<Json> DiskUsage::view_with_rest(const std::string& method, const Json& args) {
    return begin_view_call(method, args).finish();
}

Result<Json> DiskUsage::snapshots(const std::string&, const Json&) {
    // The target and the result's own snapshot id are read under scan_lock. The folder is listed
    // after the lock is released, and the snapshot that this result saved is left out.
    const auto shared = TRY(running());
    std::string target;
    std::optional<std::string> own;
    {
        std::lock_guard guard(shared->scan_lock);
        const auto* done = std::get_if<ScanDone>(&shared->scan);
        if (!done) return no_scan();
        target = done->result->target;
        own = done->result->snapshot_id;
    }
    auto rows = list_snapshots(shared->snapshots_folder, target);
    std::erase_if(rows, [&](const SnapshotInfo& row) { return own && row.id == *own; });
    return snapshot_list_json(rows);
}

Result<Json> DiskUsage::clear_snapshots(const std::string&, const Json&) {
    const auto shared = TRY(running());
    return Json{{"deleted", delete_snapshot_files(shared->snapshots_folder)}};
}

Result<Json> DiskUsage::choose_folder(const std::string&, const Json&) {
    const auto shared = TRY(running());
    // Answers at once with an empty object; the pick arrives later as "folder_chosen".
    post_choose_folder(shared);
    return Json::object();
}

Result<Json> DiskUsage::forget_folder(const std::string& method, const Json& args) {
    const auto read = TRY(read_args<TargetArgs>(method, args));
    const auto shared = TRY(running());
    // The list is changed and written while folders_lock is held, the same lock that
    // remember_chosen_folder writes under.
    std::lock_guard guard(shared->folders_lock);
    disk::retain_other_folders(shared->saved_folders, read.target);
    disk::save_folder_list(shared->folders_file, shared->saved_folders);
    return Json::object();
}

Result<Json> DiskUsage::ask_access(const std::string& method, const Json& args) {
    return begin_target_call(method, args).finish();
}

Result<Json> DiskUsage::enable_fast(const std::string&, const Json&) {
    const auto shared = TRY(running());
    return fast_->enable_fast(shared->context);
}

Result<Json> DiskUsage::disable_fast(const std::string&, const Json&) {
    const auto shared = TRY(running());
    return fast_->disable_fast(shared->context);
}

namespace {

// Whether an open or reveal names the previewed file by its path rather than a node.
bool names_shown_file(const std::string& method, const Json& args) {
    return (method == "open" || method == "reveal") && args.is_object() && args.contains("path") && !args.contains("node");
}

}  // namespace

// `path`, `open`, `reveal`, `trash` and `preview` of a node; `open` and `reveal` also of the file
// `preview` handed out, by its path.
Result<Json> DiskUsage::node_action(const std::string& method, const Json& args) {
    // An open or reveal of a shown file goes through the split path and its finish(); every other
    // action answers directly by node.
    if (names_shown_file(method, args)) {
        const auto read = TRY(read_args<PathArgs>(method, args));
        const auto shared = TRY(running());
        return disk_usage::begin_shown_action(shared, method, read.path).finish();
    }
    const auto read = TRY(read_args<NodeArgs>(method, args));
    const auto shared = TRY(running());
    return disk_usage::node_action(shared, method, read.node);
}

// The targets are listed by asking their drives (each within the probe's deadline): that is left
// to the rest, with no lock held.
CallAnswer DiskUsage::begin_target_call(const std::string& method, const Json& args) {
    auto running_now = running();
    if (!running_now.ok()) return Result<Json>(running_now.take_error());
    auto shared = running_now.take_value();
    if (method == "targets") {
        // A look at the drives: the records of moves into the trash of a drive that was away are
        // swept again, now that it may be back.
        platform::sweep_kept_trash_entries(shared->actions);
        return CallAnswer::later([shared]() -> Result<Json> {
            Json rows = disk::target_rows(list_targets(*shared));
            mark_fast_refusals(rows, *shared);
            return rows;
        });
    }
    if (method == "ask_access") {
        // ask_access finds its target in the rest, because finding it lists the drives.
        return later_with<AskArgs>(method, args, shared, [](const auto& held, const AskArgs& read) -> Result<Json> {
            const disk::ScanTarget target = TRY(find_target(*held, read.target));
            post_ask_access(held, target.id, target.root, read.message);
            return Json::object();
        });
    }
    // For start_scan, the ask number is taken now, under scan_lock, so asks are ordered as the
    // calls arrive, not as their rests run.
    auto read = read_args<TargetArgs>(method, args);
    if (!read.ok()) return Result<Json>(read.take_error());
    std::uint64_t ask = 0;
    {
        std::lock_guard guard(shared->scan_lock);
        ask = ++shared->scan_asks;
    }
    return CallAnswer::later([shared, target = read->target, ask, options = options_] {
        return start_asked_scan(shared, target, ask, options);
    });
}

CallAnswer DiskUsage::begin_call(const std::string& method, Json args) {
    // Methods with no later part go straight to call. path is one of them, so it answers at once
    // through node_action, while open, reveal, trash and preview get a split action.
    if (method == "targets" || method == "start_scan" || method == "ask_access") return begin_target_call(method, args);
    if (method == "children" || method == "node" || method == "large_files" || method == "treemap" ||
        method == "find_duplicates" || method == "duplicates")
        return begin_view_call(method, args);
    if (method != "open" && method != "reveal" && method != "trash" && method != "preview")
        return call(method, std::move(args));
    if (names_shown_file(method, args)) {
        auto read = read_args<PathArgs>(method, args);
        if (!read.ok()) return Result<Json>(read.take_error());
        auto shared = running();
        if (!shared.ok()) return Result<Json>(shared.take_error());
        return disk_usage::begin_shown_action(*shared, method, read->path);
    }
    auto read = read_args<NodeArgs>(method, args);
    if (!read.ok()) return Result<Json>(read.take_error());
    auto shared = running();
    if (!shared.ok()) return Result<Json>(shared.take_error());
    return disk_usage::begin_node_action(*shared, method, read->node);
}

Result<Json> DiskUsage::check_shown(const std::string& method, const Json& args) {
    const auto read = TRY(read_args<PathArgs>(method, args));
    const auto shared = TRY(running());
    return disk_usage::check_shown(*shared, read.path);
}

Result<Json> DiskUsage::cancel_trash(const std::string& method, const Json& args) {
    const auto read = TRY(read_args<NodeArgs>(method, args));
    const auto shared = TRY(running());
    return disk_usage::cancel_trash(*shared, read.node);
}

Result<Json> DiskUsage::cancel_duplicates(const std::string&, const Json&) {
    const auto shared = TRY(running());
    shared->cancel_duplicate_search();
    return Json::object();
}

// The rows that are marked as protected or not need the user's folders, each asked of its drive
// within the probe's deadline; the duplicate search leaves the protected ones out; the treemap
// reads the user's folder list: that is left to the rest, with no lock held.
CallAnswer DiskUsage::begin_view_call(const std::string& method, const Json& args) {
    if (method == "children" || method == "node")
        return later_with<NodeArgs>(method, args, running(), [method](const auto& shared, const NodeArgs& read) {
            return marked_node_view(*shared, method, read);
        });
    if (method == "treemap")
        return later_with<TreemapArgs>(method, args, running(), [](const auto& shared, const TreemapArgs& read) {
            return disk_usage::treemap(*shared, read);
        });
    // large_files, find_duplicates and duplicates read no arguments, so only running() is checked
    // now.
    auto running_now = running();
    if (!running_now.ok()) return Result<Json>(running_now.take_error());
    auto shared = running_now.take_value();
    if (method == "large_files") return CallAnswer::later([shared] { return large_file_rows(*shared); });
    if (method == "find_duplicates") return CallAnswer::later([shared] { return start_duplicate_search(shared); });
    // For duplicates, the answer is the search's status, with its rows marked by protection rules
    // built in the rest.
    return CallAnswer::later([shared]() -> Result<Json> {
        const CallMarks marks(*shared);
        return duplicate_status(*shared, marks.marks());
    });
}

}  // namespace brisklet::modules
