/*
 * Keeps scan snapshots on disk, one JSON file per scan named "<target>-<taken_at>.json", and
 * compares an older snapshot with a finished tree. build_snapshot records the tree's largest
 * folders. save_snapshot writes that record and then prunes the target's older files.
 * list_snapshots and read_snapshot find records and parse them back, skipping any file that does
 * not parse. compare_snapshot reports folders that grew or shrank by at least kChangeThreshold
 * bytes; when the old record is of an earlier version, it first re-measures the tree in that
 * version's files-only measure.
 */
#include "modules/disk_usage/snapshots.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <span>

#include "core/json_record.h"
#include "core/text.h"
#include "platform/byte_source.h"
#include "platform/file_io.h"
#include "platform/folder_walk.h"

namespace brisklet::modules::disk_usage {

namespace {

// The suffix marks the folder's snapshot files when listing, and it is appended to an id when a
// file is removed.
constexpr std::string_view kSuffix = ".json";

// With only these characters an id holds no '/' or '.', so the path it names always lies directly
// in the folder.
bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// An optional sign and at least one digit, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed(std::string_view text) {
    // std::from_chars rejects a leading '+', so it is removed here: "+7" parses as 7.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text == "-") return std::nullopt;
    const std::string_view digits = text.front() == '-' ? text.substr(1) : text;
    // The all-digits check rejects text that from_chars would stop inside, such as " 7" or "0x7".
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value beyond the signed 64-bit range, such as 9223372036854775808, makes from_chars report
    // result_out_of_range, so the answer is nullopt.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// On success, the opened handle is moved into `open`, so the caller can remove files by name
// through the same handle. A failure to open or list answers an empty list, so a missing folder
// reads as having no snapshots.
std::vector<std::string> list_names(const std::filesystem::path& folder, platform::OpenFolder& open) {
    auto opened = platform::OpenFolder::open_path(folder);
    if (!opened.ok()) return {};
    open = opened.take_value();
    std::vector<platform::WalkEntry> entries;
    if (!open.list(entries).ok()) return {};
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (auto& entry : entries) names.push_back(std::move(entry.name));
    return names;
}

// Only unsigned JSON numbers count: a negative or fractional value makes the record unreadable.
std::optional<std::uint64_t> unsigned_value(const Json& value) {
    if (!value.is_number_unsigned()) return std::nullopt;
    return value.get<std::uint64_t>();
}

std::optional<std::map<std::string, std::uint64_t>> read_dirs(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    std::map<std::string, std::uint64_t> dirs;
    for (const auto& [key, size] : value.items()) {
        const auto bytes = unsigned_value(size);
        // One bad size rejects the whole dirs object rather than just that entry.
        if (!bytes) return std::nullopt;
        dirs.emplace(key, *bytes);
    }
    return dirs;
}

// Drops every entry that a deeper entry below it explains: one whose change is at least 0.7 of
// its own. Every entry is judged against the whole list.
std::vector<ChangedPath> thin_out(const std::vector<ChangedPath>& rows, bool grew) {
    // Each list holds only rows that changed in its own direction, so this unsigned subtraction
    // never wraps.
    auto change = [grew](const ChangedPath& row) {
        return static_cast<double>(grew ? row.after - row.before : row.before - row.after);
    };
    std::vector<ChangedPath> kept;
    for (const ChangedPath& outer : rows) {
        // The trailing "/" keeps "ab" from counting as below "a".
        const std::string prefix = outer.path + "/";
        // For example, if "a" grew by 1000 MB and "a/b" by 800 MB, then 800 ≥ 0.7 × 1000, so "a"
        // is dropped and "a/b" kept. If "a/b" grew by only 600 MB, both stay.
        const bool explained = std::any_of(rows.begin(), rows.end(), [&](const ChangedPath& inner) {
            return inner.path.size() > prefix.size() && inner.path.compare(0, prefix.size(), prefix) == 0 &&
                   change(inner) >= 0.7 * change(outer);
        });
        if (!explained) kept.push_back(outer);
    }
    // The largest change comes first. Rows with equal changes keep their input order, which is the
    // path order of the std::map they came from.
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const ChangedPath& a, const ChangedPath& b) { return change(a) > change(b); });
    // The list is cut to kChangeRows only after thinning, so a dropped parent never uses up a row.
    if (kept.size() > kChangeRows) kept.resize(kChangeRows);
    return kept;
}

Json changed_paths_json(const std::vector<ChangedPath>& rows) {
    Json out = Json::array();
    for (const ChangedPath& row : rows) out.push_back({{"path", row.path}, {"before", row.before}, {"after", row.after}});
    return out;
}

// The record of the tree with every size taken from `measured` (by node id) when it is given.
Snapshot measure_snapshot(const scan::ScanTree& tree, std::string_view target, std::uint64_t taken_at,
                          std::span<const std::uint64_t> measured) {
    Snapshot out;
    out.target = std::string(target);
    out.taken_at = taken_at;
    // An empty tree gives a record with a zero total and no folders.
    if (tree.node_count() == 0) return out;
    // Node 0 is the root, so its size is the total.
    out.total_size = measured.empty() ? tree.node(0).size : measured[0];
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::uint64_t>> dirs;
    tree.snapshot_dirs(0, kSnapshotDepth, names, dirs, measured);
    // Only the kSnapshotMaxDirs largest folders are kept. The stable sort keeps the walk's order
    // among folders of equal size.
    std::stable_sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (dirs.size() > kSnapshotMaxDirs) dirs.resize(kSnapshotMaxDirs);
    // Names that are not UTF-8 are written with U+FFFD; two made equal keep the first (larger).
    for (auto& [path, size] : dirs) out.dirs.emplace(utf8_lossy(std::move(path)), size);
    return out;
}

SnapshotDiff compare_measured(const Snapshot& old, const Snapshot& now, const scan::ScanTree& tree,
                              std::span<const std::uint64_t> measured) {
    SnapshotDiff diff;
    diff.taken_at = old.taken_at;
    diff.total_before = old.total_size;
    diff.total_after = now.total_size;
    std::vector<ChangedPath> grew;
    for (const auto& [path, after] : now.dirs) {
        const auto found = old.dirs.find(path);
        // A path that the old record lacks counts from 0, so a new folder of at least
        // kChangeThreshold bytes shows as grown.
        const std::uint64_t before = found == old.dirs.end() ? 0 : found->second;
        // The after ≥ before test guards the unsigned subtraction. For example, 50,000,000 growing
        // to 160,000,000 gives 110,000,000 ≥ 100,000,000, so the folder is listed.
        if (after >= before && after - before >= kChangeThreshold) grew.push_back({path, before, after});
    }
    std::vector<ChangedPath> shrank;
    for (const auto& [path, before] : old.dirs) {
        std::uint64_t after = 0;
        if (const auto found = now.dirs.find(path); found != now.dirs.end()) {
            after = found->second;
        } else if (const auto id = tree.find_by_path(path)) {
            after = measured.empty() ? tree.node(*id).size : measured[*id];
        }
        if (before >= after && before - after >= kChangeThreshold) shrank.push_back({path, before, after});
    }
    diff.grew = thin_out(grew, true);
    diff.shrank = thin_out(shrank, false);
    return diff;
}

}  // namespace

Snapshot build_snapshot(const scan::ScanTree& tree, std::string_view target, std::uint64_t taken_at) {
    // The empty span makes every size come from the tree's own nodes.
    return measure_snapshot(tree, target, taken_at, {});
}

std::string write_snapshot(const Snapshot& snapshot) {
    // ordered_json writes the keys in the order they are set here.
    nlohmann::ordered_json out;
    out["version"] = snapshot.version;
    out["target"] = snapshot.target;
    out["taken_at"] = snapshot.taken_at;
    out["total_size"] = snapshot.total_size;
    out["dirs"] = nlohmann::ordered_json::object();
    for (const auto& [path, size] : snapshot.dirs) out["dirs"][path] = size;
    // The replace handler writes invalid UTF-8 as U+FFFD instead of throwing.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::filesystem::path> snapshot_file_path(const std::filesystem::path& folder, std::string_view id) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_id_char)) return std::nullopt;
    return folder / (std::string(id) + std::string(kSuffix));
}

Result<std::string> write_snapshot_file(const std::filesystem::path& folder, const Snapshot& snapshot) {
    // A target holding any character outside is_id_char gives no path. It then fails at the EINVAL
    // step, after the folder has already been made.
    const std::string id = snapshot.target + "-" + std::to_string(snapshot.taken_at);
    const auto path = snapshot_file_path(folder, id);
    const auto failed = [&](const SysError& error) {
        return Message("error.snapshot.not_saved").with("path", utf8_lossy(folder.native())).with("detail", platform::os_error_text(error.code));
    };
    if (const auto made = platform::create_folders(folder); !made.ok()) return failed(made.error());
    if (!path) return failed(SysError::from_errno("open", id, EINVAL));
    if (const auto written = platform::write_file_atomically(*path, write_snapshot(snapshot)); !written.ok())
        return failed(written.error());
    return id;
}

void prune_snapshots(const std::filesystem::path& folder, std::string_view target, std::uint64_t keep) {
    const auto rows = list_snapshots(folder, target);
    // keep is clamped to at least 1, so the newest file always stays. rows come newest first, so
    // with keep 0 and three files, the two oldest are deleted. Files that fail to parse are not
    // listed, so they are never pruned.
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(keep, 1), rows.size()));
    if (kept >= rows.size()) return;
    const auto open = platform::OpenFolder::open_path(folder);
    // Failed removals are ignored. If the folder cannot be opened, nothing is removed.
    for (std::size_t i = kept; open.ok() && i < rows.size(); ++i) (void)open->remove_file(rows[i].id + std::string(kSuffix));
}

void remove_snapshot_file(const std::filesystem::path& folder, std::string_view id) {
    const auto open = platform::OpenFolder::open_path(folder);
    if (open.ok()) (void)open->remove_file(std::string(id) + std::string(kSuffix));
}

Result<std::string> save_snapshot(const std::filesystem::path& folder, const Snapshot& snapshot, std::uint64_t keep) {
    // TRY returns the write's error at once, so pruning runs only after a successful write.
    std::string id = TRY(write_snapshot_file(folder, snapshot));
    prune_snapshots(folder, snapshot.target, keep);
    return id;
}

std::vector<SnapshotInfo> list_snapshots(const std::filesystem::path& folder, std::string_view target) {
    platform::OpenFolder open;
    std::vector<SnapshotInfo> rows;
    for (const std::string& name : list_names(folder, open)) {
        if (!is_valid_utf8(name) || !ends_with(name, kSuffix)) continue;
        const std::string_view stem = std::string_view(name).substr(0, name.size() - kSuffix.size());
        // The '-' must follow the target directly. A stem such as "a-b-5" under target "a" then
        // fails the number parse.
        if (stem.size() < target.size() + 1 || stem.substr(0, target.size()) != target || stem[target.size()] != '-')
            continue;
        // The time is read from the file name, not from the file's contents, and it is what the
        // rows are sorted by.
        const auto taken_at = parse_signed(stem.substr(target.size() + 1));
        if (!taken_at) continue;
        // Each listed file is fully read and parsed, both to skip unreadable ones and to get
        // total_size.
        const auto snapshot = read_snapshot(folder, stem);
        if (!snapshot) continue;
        rows.push_back({std::string(stem), *taken_at, snapshot->total_size});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SnapshotInfo& a, const SnapshotInfo& b) { return a.taken_at > b.taken_at; });
    return rows;
}

std::optional<Snapshot> read_snapshot(const std::filesystem::path& folder, std::string_view id) {
    const auto path = snapshot_file_path(folder, id);
    if (!path) return std::nullopt;
    const auto text = platform::read_file(*path);
    if (!text) return std::nullopt;
    return parse_snapshot(*text);
}

std::optional<Snapshot> parse_snapshot(std::string_view text) {
    auto parsed = parse_json_text(text);
    if (!parsed.ok()) return std::nullopt;
    const ParsedJson& json = parsed.value();
    for (const auto& [pointer, position] : json.source.duplicates) {
        (void)position;
        // A repeated key inside "dirs" makes the record unreadable instead of letting one value
        // silently win.
        if (pointer.rfind("/dirs/", 0) == 0) return std::nullopt;
    }
    const Json& value = json.value;
    const Json *version = nullptr, *target = nullptr, *taken_at = nullptr, *total = nullptr, *dirs = nullptr;
    if (value.is_array()) {
        if (value.size() != 5) return std::nullopt;
        // The array form is positional: version, target, taken_at, total_size, dirs.
        version = &value[0], target = &value[1], taken_at = &value[2], total = &value[3], dirs = &value[4];
    } else if (value.is_object()) {
        JsonRecordReader reader(value, &json.source, "");
        auto field = [&](std::string_view name) -> const Json* {
            auto member = reader.member(name);
            // A member the reader cannot give becomes null, so a missing key rejects the record.
            return member.ok() ? member.value() : nullptr;
        };
        version = field("version"), target = field("target"), taken_at = field("taken_at");
        total = field("total_size"), dirs = field("dirs");
        if (!version || !target || !taken_at || !total || !dirs) return std::nullopt;
    } else {
        return std::nullopt;
    }
    Snapshot out;
    const auto v = unsigned_value(*version);
    const auto at = unsigned_value(*taken_at);
    const auto size = unsigned_value(*total);
    auto map = read_dirs(*dirs);
    // The version must fit the 32-bit field.
    if (!v || *v > std::numeric_limits<std::uint32_t>::max() || !target->is_string() || !at || !size || !map)
        return std::nullopt;
    out.version = static_cast<std::uint32_t>(*v);
    out.target = target->get<std::string>();
    out.taken_at = *at;
    out.total_size = *size;
    out.dirs = std::move(*map);
    return out;
}

SnapshotDiff compare_snapshot(const Snapshot& old, const Snapshot& now, const scan::ScanTree& tree) {
    // A current-version record is compared with the new record and the tree's own node sizes.
    if (old.version >= kSnapshotVersion) return compare_measured(old, now, tree, {});
    // For an older record, file_sizes gives each node's files-only size. The new side is rebuilt
    // in that measure, and the same sizes are used for folders looked up in the tree.
    const std::vector<std::uint64_t> files = tree.file_sizes();
    return compare_measured(old, measure_snapshot(tree, now.target, now.taken_at, files), tree, files);
}

std::uint64_t delete_snapshot_files(const std::filesystem::path& folder) {
    platform::OpenFolder open;
    std::uint64_t deleted = 0;
    for (const std::string& name : list_names(folder, open))
        if (ends_with(name, kSuffix) && open.remove_file(name).ok()) ++deleted;
    return deleted;
}

// One object per row, with keys id, taken_at and total_size, in the rows' order.
Json snapshot_list_json(const std::vector<SnapshotInfo>& rows) {
    Json out = Json::array();
    for (const SnapshotInfo& row : rows)
        out.push_back({{"id", row.id}, {"taken_at", row.taken_at}, {"total_size", row.total_size}});
    return out;
}

Json snapshot_compare_json(const SnapshotDiff& diff) {
    return {{"taken_at", diff.taken_at},
            {"total_before", diff.total_before},
            {"total_after", diff.total_after},
            {"grew", changed_paths_json(diff.grew)},
            {"shrank", changed_paths_json(diff.shrank)}};
}

}  // namespace brisklet::modules::disk_usage
