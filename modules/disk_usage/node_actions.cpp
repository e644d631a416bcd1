#include "modules/disk_usage/node_actions.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "core/disk/path_services.h"
#include "core/page_path.h"
#include "core/places/places_table.h"
#include "core/saturating.h"
#include "core/scan/treemap.h"
#include "core/text.h"
#include "modules/disk_usage/views.h"
#include "platform/bounded_workers.h"
#include "platform/data_dir.h"
#include "platform/disk_places.h"
#include "platform/file_io.h"
#include "platform/ntfs_drives.h"
#include "platform/drive_answers.h"
#include "platform/path_probe.h"

namespace brisklet::modules::disk_usage {
namespace {

Message no_scan() { return Message("error.disk.no_scan"); }
Message unknown_node(std::uint32_t id) { return Message("error.disk.unknown_node").with("node", std::to_string(id)); }
Message no_path() { return Message("error.disk.no_path"); }

// The finished tree and an attached node, or the error the node methods answer.
Result<ScanResult*> resolve(DiskUsageShared& shared, std::uint32_t id) {
    auto* done = std::get_if<ScanDone>(&shared.scan);
    if (!done) return no_scan();
    if (!node_is_attached(done->result->tree, id)) return unknown_node(id);
    return done->result.get();
}

std::vector<std::string_view> shown_components(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") out.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

std::string_view place_name(scan::PlaceType type) {
    switch (type) {
        case scan::PlaceType::apps: return "apps";
        case scan::PlaceType::system: return "system";
        case scan::PlaceType::app_data: return "app_data";
        case scan::PlaceType::caches: return "caches";
        case scan::PlaceType::dev: return "dev";
        case scan::PlaceType::documents: return "documents";
        case scan::PlaceType::downloads: return "downloads";
        case scan::PlaceType::media: return "media";
        case scan::PlaceType::other: return "other";
    }
    return "other";
}

scan::KnownPlaces current_places() {
    const auto home = platform::system_places().home();
    std::string user_dirs;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') {
        user_dirs = platform::read_file(std::filesystem::path(config) / "user-dirs.dirs").value_or("");
    } else if (home) {
        user_dirs = platform::read_file(std::filesystem::path(*home) / ".config" / "user-dirs.dirs").value_or("");
    }
    return places::places_table(home, user_dirs);
}

// {key, size} rows without zeros, largest first.
template <class Key, class NameOf>
Json sized_rows(const std::map<Key, std::uint64_t>& totals, NameOf name_of) {
    std::vector<std::pair<Key, std::uint64_t>> rows(totals.begin(), totals.end());
    std::erase_if(rows, [](const auto& row) { return row.second == 0; });
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Json out = Json::array();
    for (const auto& [key, size] : rows) out.push_back({{"key", name_of(key)}, {"size", size}});
    return out;
}

// What a trash acts on: the item as the scan recorded it, and the other copies of a duplicate.
struct TrashRequest {
    platform::ScannedItem item;
    platform::KeptCopies kept;
};

// Under the scan lock, with `group` the copies the node was found a duplicate of (if any): each of
// them, moved since or not, as the search compared it.
TrashRequest trash_request(const ScanResult& result, std::uint32_t id, const std::vector<ComparedFile>* group) {
    const scan::ScanTree& tree = result.tree;
    const scan::ScanNode node = tree.node(id);
    TrashRequest request;
    platform::ScannedItem& item = request.item;
    item.root = tree.root().native();
    item.root_inode = tree.inode_of(0);
    item.names = names_below_root(tree, id);
    item.folder = node.kind == scan::kKindFolder;
    item.device = tree.device();
    item.inode = tree.inode_of(id);
    item.size = node.size;
    item.logical_sizes = result.logical_sizes;
    item.modified = node.modified;
    if (group)
        for (const ComparedFile& other : *group)
            if (other.node != id) request.kept.push_back(other.copy);
    return request;
}

// Whether the drive holding `path` answers: at once for a drive the drive record knows not to
// answer, else within the probe's deadline. The mount point is probed, not the item, so that a
// stopped drive keeps one probe out however many of its items are asked.
bool drive_answers(const DiskUsageShared& shared, const std::string& path) {
    if (shared.drive_answers) return shared.drive_answers(path);
    return platform::system_drive_answers().check({path}).front();
}

// Runs `work` on the action workers, keyed by the item's path, and waits for it at most the
// action deadline. A job still out then is let go (answering `late`): it is told so through its
// flag and holds its thread until it comes back; another of the same path waits behind it instead
// of taking a worker. With every thread taken by such jobs, the action answers the same at once.
Status off_worker(DiskUsageShared& shared, const std::string& path, const Message& late,
                  std::function<Status(const std::atomic<bool>& let_go)> work) {
    auto let_go = std::make_shared<std::atomic<bool>>(false);
    auto status = std::make_shared<std::optional<Status>>();
    auto ticket = shared.actions->submit(path, platform::BoundedWorkers::Admit::kRefuseWhenFull,
                                         [let_go, status, work = std::move(work)]() mutable {
                                             *status = work(*let_go);
                                             work = nullptr;
                                         });
    if (!ticket) return late;
    if (!ticket->wait_for(shared.action_deadline)) {
        // A job that threw failed alone (the crash log has it): no drive is to blame.
        if (ticket->threw()) return Message("error.disk.action_failed").with("path", utf8_lossy(path));
        *let_go = true;
        // The program's drive record hears of it (a test's stand-in answers for itself).
        if (!shared.drive_answers) platform::system_drive_answers().not_answering(path);
        return late;
    }
    return std::move(**status);  // written before the job was marked done, read after
}

std::string_view stage_name(PendingMove::Stage stage) {
    switch (stage) {
        case PendingMove::Stage::waiting: return "waiting";
        case PendingMove::Stage::running: return "checking";
        default: return "moving";
    }
}

// Queues the move in its drive's lane and waits for its outcome, telling the page how it stands
// (waiting its turn, the compare's bytes, moving). A move whose work stops progressing has its
// drive looked at, and the drive of the records of moves: given up, and that drive recorded as not
// answering, only when the look gets no answer; given up or cancelled, it never renames.
Result<disk::TrashedItem> move_in_turn(const std::shared_ptr<DiskUsageShared>& holder, std::uint32_t id,
                                       const std::shared_ptr<ScanResult>& scanned, const std::filesystem::path& path,
                                       const TrashRequest& request, const Message& late) {
    DiskUsageShared& shared = *holder;
    auto move = std::make_shared<PendingMove>(
        id, scanned.get(), path.native(),
        [request, places = shared.places, mover = shared.move_to_trash](PendingMove& self) -> Result<disk::TrashedItem> {
            self.progressed(0, 0);
            // The rules hold for the system as it is at the move's turn.
            const disk::ProtectedRoots roots = disk::current_protected_roots(*places);
            self.progressed(0, 0);
            const platform::TrashWatch watch = self.watch();
            return disk::move_scanned_to_recycle_bin(
                request.item, request.kept, roots,
                [&](const platform::ScannedItem& item, const platform::KeptCopies& kept) {
                    return mover(item, kept, &watch);
                });
        });
    // One lane per drive, whatever scan the press came from: two scans of overlapping folders
    // hold the same files.
    const std::string lane = platform::system_drive_answers().key(path.native());
    shared.trash_lanes->enqueue(lane, move, late);
    const ModuleContext context = shared.context;
    const std::string records = platform::app_data_dir().native();
    const auto stuck = [&]() -> std::optional<Message> {
        if (!drive_answers(shared, path.native())) return late;
        // The records of moves lie in the data folder, maybe on another drive: that drive is its own.
        if (!records.empty() && !drive_answers(shared, records)) return not_answering(records);
        return std::nullopt;
    };
    bool gave_up = false;
    // A move that keeps progressing is given up at its outer bound too: its drive answers.
    const Message overdue = Message("error.disk.trash_overdue").with("path", utf8_lossy(person_path(path.native())));
    Result<disk::TrashedItem> moved = move->await(
        shared.trash_no_progress, stuck, PendingMove::OuterBound{shared.trash_outer_base, kTrashSlowRate}, overdue,
        [&](const PendingMove::Seen& seen) {
            Json event{{"node", id}, {"state", stage_name(seen.stage)}};
            if (seen.total != 0) {
                event["compared"] = seen.compared;
                event["total"] = seen.total;
            }
            context.emit("trash_progress", std::move(event));
        },
        &gave_up);
    if (move->abandoned()) {
        move->let_go();
        shared.trash_lanes->release(lane, move.get());
    }
    return moved;
}

// What touches the item, after the host's caller unlocked it: the drive is asked first, then the
// file work runs within the action deadline.
Result<Json> act_on_node(const std::shared_ptr<DiskUsageShared>& holder, const std::string& method, std::uint32_t id,
                         const std::shared_ptr<ScanResult>& scanned, const std::filesystem::path& path,
                         const std::optional<TrashRequest>& trash) {
    DiskUsageShared& shared = *holder;
    // NTFS keeps its own records in files that a fast scan lists; they are never moved. Telling
    // them reads the boot sector of a FUSE mount's device, so it waits for no lock's holder.
    if (method == "trash" && disk::system_file_tag(path.native()) == "ntfs")
        return Message("error.disk.ntfs_metadata").with("path", utf8_lossy(path.native()));
    // A drive that stopped since the scan answers no further.
    const Message late = method == "trash" ? trash_not_answering(path.native()) : not_answering(path.native());
    if (!drive_answers(shared, path.native())) return late;
    if (method == "open") {
        TRY(off_worker(shared, path.native(), late, [path, open = shared.open](const std::atomic<bool>&) { return open(path); }));
        return Json::object();
    }
    if (method == "reveal") {
        TRY(off_worker(shared, path.native(), late,
                       [path, reveal = shared.reveal](const std::atomic<bool>&) { return reveal(path.native()); }));
        return Json::object();
    }
    if (method == "trash") {
        auto moved = move_in_turn(holder, id, scanned, path, *trash, late);
        if (!moved.ok()) return moved.take_error();
        // The item is in the trash: its node leaves the tree, if that is still the scan it came from.
        Json answer{{"freed", moved->freed}};
        if (moved->other_links) answer["other_links"] = true;
        if (moved->shared_storage) answer["shared_storage"] = true;
        std::lock_guard guard(shared.scan_lock);
        const auto* done = std::get_if<ScanDone>(&shared.scan);
        if (done && done->result == scanned && node_is_attached(scanned->tree, id)) scanned->tree.detach(id);
        return answer;
    }
    std::lock_guard guard(shared.preview_lock);
    shared.preview_path = path;
    return Json{{"path", page_path(path.native())}};
}

}  // namespace

bool same_shown_path(std::string_view a, std::string_view b) {
    return a.starts_with('/') == b.starts_with('/') && shown_components(a) == shown_components(b);
}

CallAnswer begin_node_action(const std::shared_ptr<DiskUsageShared>& holder, std::string_view method,
                             std::uint32_t id) {
    DiskUsageShared& shared = *holder;
    std::shared_ptr<ScanResult> scanned;
    std::filesystem::path path;
    std::optional<TrashRequest> trash;
    // The copies the node was found a duplicate of, read before the scan lock is taken (the lock
    // order), and the scan they belong to.
    std::shared_ptr<const std::vector<ComparedFile>> group;
    std::shared_ptr<const ScanResult> group_scan;
    if (method == "trash") {
        std::lock_guard guard(shared.duplicates_lock);
        if (const auto found = shared.compared.by_node.find(id); found != shared.compared.by_node.end()) {
            group = found->second;
            group_scan = shared.compared.scan.lock();
        }
    }
    {
        std::lock_guard guard(shared.scan_lock);
        auto result = resolve(shared, id);
        if (!result.ok()) return Result<Json>(result.take_error());
        scan::ScanTree& tree = (*result)->tree;
        auto found = tree.path_of(id);
        if (!found) return Result<Json>(no_path());
        if (method == "preview" && tree.node(id).kind != scan::kKindFile) return Result<Json>(no_path());
        scanned = std::get<ScanDone>(shared.scan).result;
        path = std::move(*found);
        if (method == "trash") trash = trash_request(*scanned, id, group_scan == scanned ? group.get() : nullptr);
    }
    if (method == "path") return Result<Json>(Json{{"path", page_path(path.native())}});
    return CallAnswer::later([holder, method = std::string(method), id, scanned, path, trash] {
        return act_on_node(holder, method, id, scanned, path, trash);
    });
}

CallAnswer begin_shown_action(const std::shared_ptr<DiskUsageShared>& holder, std::string_view method,
                              std::string_view page) {
    if (method != "open" && method != "reveal") return Result<Json>(Message("error.search.not_shown"));
    std::filesystem::path path;
    {
        std::lock_guard guard(holder->preview_lock);
        if (!holder->preview_path || !same_shown_path(holder->preview_path->native(), path_from_page(page)))
            return Result<Json>(Message("error.search.not_shown"));
        path = *holder->preview_path;
    }
    // Open and reveal need no node: the file is the one handed out, wherever the scan stands now.
    return CallAnswer::later([holder, method = std::string(method), path] {
        return act_on_node(holder, method, 0, nullptr, path, std::nullopt);
    });
}

Result<Json> node_action(const std::shared_ptr<DiskUsageShared>& shared, std::string_view method, std::uint32_t node) {
    return begin_node_action(shared, method, node).finish();
}

Result<Json> cancel_trash(DiskUsageShared& shared, std::uint32_t node) {
    const void* scan = nullptr;
    {
        std::lock_guard guard(shared.scan_lock);
        if (const auto* done = std::get_if<ScanDone>(&shared.scan)) scan = done->result.get();
    }
    if (!scan) return no_scan();
    std::uint64_t cancelled = 0;
    for (const auto& move : shared.trash_lanes->of_node(node, scan))
        if (move->abandon(Message("error.disk.trash_cancelled").with("path", utf8_lossy(move->path())))) ++cancelled;
    return Json{{"cancelled", cancelled}};
}

Result<Json> check_shown(DiskUsageShared& shared, std::string_view path) {
    std::lock_guard guard(shared.preview_lock);
    if (shared.preview_path && same_shown_path(shared.preview_path->native(), path_from_page(path)))
        return Json::object();
    return Message("error.search.not_shown");
}

Json tile_number(float value) {
    if (!std::isfinite(value)) return nullptr;
    const float rounded = std::round(value * 100.0f) / 100.0f;  // halves away from zero
    if (!std::isfinite(rounded)) return nullptr;
    // Written as the shortest text of the single-precision value, so 12.35 stays 12.35.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, rounded).ptr;
    double out = 0;
    std::from_chars(text, end, out);
    return out;
}

Result<Json> treemap(DiskUsageShared& shared, TreemapArgs args) {
    // NaN takes the lower bound too.
    const float width = args.width >= 80.0f ? std::min(args.width, 10'000.0f) : 80.0f;
    const float height = args.height >= 60.0f ? std::min(args.height, 10'000.0f) : 60.0f;
    // Read before the scan is locked: the user's folder list lies on the home folder's drive.
    const scan::KnownPlaces places = current_places();
    const auto tagger = disk::SystemFileTagger::current();
    std::lock_guard guard(shared.scan_lock);
    ScanResult* result = TRY(resolve(shared, args.node));
    const scan::ScanTree& tree = result->tree;

    scan::PlaceType place = scan::PlaceType::other;
    for (const auto& [name, id] : tree.ancestors(args.node)) {
        const auto path = tree.path_of(id).value_or(tree.root());
        place = scan::child_place_type(tree.node(id).kind, name, path.native(), place, places);
    }

    Json tiles = Json::array();
    const scan::ScanNode node = tree.node(args.node);
    if (node.kind == scan::kKindFolder) {
        const auto path = tree.path_of(args.node).value_or(tree.root());
        scan::TreemapLayout layout{tree, places, 30'000, 6.0f, {}};
        scan::layout_treemap(layout, args.node, 0, 0, width, height, 0, place, path, std::nullopt);
        for (const auto& t : layout.tiles) {
            Json tile = {{"i", t.node ? Json(*t.node) : Json(nullptr)},
                         {"k", node_kind_name(t.kind)},
                         {"n", utf8_lossy(t.name)},
                         {"s", t.size},
                         {"c", t.items},
                         {"d", t.depth},
                         {"p", t.parent ? Json(*t.parent) : Json(nullptr)},
                         {"x", tile_number(t.x)},
                         {"y", tile_number(t.y)},
                         {"w", tile_number(t.w)},
                         {"h", tile_number(t.h)},
                         {"g", place_name(t.place)}};
            if (t.nested) tile["o"] = t.passthrough ? 3 : t.banded ? 2 : 1;
            if (t.kind == scan::kKindFile || t.kind == scan::kKindBucket)
                tile["t"] = file_kind_name(file_kind(t.kind, t.name));
            if (t.kind == scan::kKindFile && t.node) {
                if (const auto file_path = tree.path_of(*t.node))
                    if (const auto tag = tagger.tag(file_path->native())) tile["sys"] = *tag;
            }
            tiles.push_back(std::move(tile));
        }
    }

    std::map<scan::PlaceType, std::uint64_t> by_place;
    if (const auto path = tree.path_of(args.node)) tree.sizes_by_kind(args.node, place, *path, places, by_place);

    std::map<FileKind, std::uint64_t> by_kind;
    if (node.kind == scan::kKindFolder) {
        std::vector<std::uint32_t> stack(node.children.begin(), node.children.end());
        while (!stack.empty()) {
            const std::uint32_t id = stack.back();
            stack.pop_back();
            const scan::ScanNode child = tree.node(id);
            if (child.kind == scan::kKindFolder) {
                stack.insert(stack.end(), child.children.begin(), child.children.end());
            } else {
                auto& total = by_kind[file_kind(child.kind, child.name)];
                total = saturating_add(total, child.size);
            }
        }
    }
    return Json{{"tiles", std::move(tiles)},
                {"places", sized_rows(by_place, place_name)},
                {"types", sized_rows(by_kind, file_kind_name)}};
}

}  // namespace brisklet::modules::disk_usage
