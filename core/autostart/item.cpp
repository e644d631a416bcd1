/*
 * Builds and serializes AutostartItem records. make_item copies the collected fields and
 * normalizes a program path that has dot segments or doubled slashes. From that normalized path it
 * then derives whether the program exists, a fallback app name, the trash flag and the reveal
 * path. skipped_item and cap_folder_entries make rows for entries that were not read; the latter
 * keeps the first kMaxFolderEntries names in byte order and folds the rest into one "too_many" row
 * with a count and a digest. The kind tables map the enum by index to names, and item_json
 * converts text lossily to UTF-8.
 */
#include "core/autostart/item.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/autostart/rules.h"
#include "core/text.h"

namespace brisklet::autostart {

namespace {
// Both tables are indexed by the enum's underlying value, so their order must follow
// AutostartKind's declaration order.
constexpr std::string_view kJsonNames[] = {"user_agent", "global_agent", "daemon", "scheduled_task", "login_item"};
constexpr std::string_view kKeyNames[] = {"UserAgent", "GlobalAgent", "Daemon", "ScheduledTask", "LoginItem"};

// Absent text becomes JSON null rather than an empty string.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(utf8_lossy(*s)) : Json(nullptr); }
}  // namespace

std::string_view kind_json_name(AutostartKind kind) { return kJsonNames[static_cast<int>(kind)]; }
std::string_view kind_key_name(AutostartKind kind) { return kKeyNames[static_cast<int>(kind)]; }

std::optional<AutostartKind> kind_from_json_name(std::string_view name) {
    // 5 is the number of entries in kJsonNames; an unknown name gives nullopt.
    for (int i = 0; i < 5; ++i) {
        if (kJsonNames[i] == name) return static_cast<AutostartKind>(i);
    }
    return std::nullopt;
}

AutostartItem skipped_item(AutostartKind kind, std::string label, std::string location, std::string reason) {
    AutostartItem item;
    item.kind = kind;
    item.label = std::move(label);
    item.location = std::move(location);
    // A skipped row is always marked disabled.
    item.enabled = false;
    item.skipped = std::move(reason);
    return item;
}

CappedNames cap_folder_entries(std::vector<std::string> names, AutostartKind kind, std::string label, std::string location) {
    std::sort(names.begin(), names.end());
    CappedNames out;
    // With kMaxFolderEntries + 3 names, the last three in sorted order go into the digest,
    // left_out is 3, and the kept list is cut to the limit.
    if (names.size() > kMaxFolderEntries) {
        AutostartItem rest = skipped_item(kind, std::move(label), std::move(location), "too_many");
        rest.left_out = names.size() - kMaxFolderEntries;
        // FNV-1a of each name, summed: the same names give the same digest.
        for (std::size_t i = kMaxFolderEntries; i < names.size(); ++i) {
            std::uint64_t hash = 14695981039346656037ull;
            for (const char c : names[i]) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
            // The sum wraps modulo 2^64 and does not depend on the order in which names are added.
            rest.left_out_digest += hash;
        }
        names.resize(kMaxFolderEntries);
        out.too_many = std::move(rest);
    }
    out.kept = std::move(names);
    return out;
}

bool in_trash(std::string_view program, const TrashPlaces& trash) {
    // The recycle-bin test ignores letter case and matches that backslash-delimited folder
    // anywhere. The home Trash must be a prefix, while the volume Trash may appear at any depth.
    if (ascii_lower(program).find("\\$recycle.bin\\") != std::string::npos) return true;
    if (!trash.home_trash.empty() && program.starts_with(trash.home_trash)) return true;
    return !trash.volume_trash.empty() && program.find(trash.volume_trash) != std::string_view::npos;
}

namespace {

// A program's path as the system reaches it: a "." or ".." in it is read after the links before
// it, as the system reads them ("<home>/../../usr/bin/x" is "/usr/bin/x"); a path without them
// stays as written.
std::string normal_program_path(const std::string& program) {
    // Empty and relative programs are returned untouched.
    if (program.empty() || program.front() != '/') return program;
    const std::filesystem::path path(program);
    // A doubled slash also calls for normalization, even with no dot parts.
    bool dots = program.find("//") != std::string::npos;
    for (const auto& part : path) dots = dots || part == "." || part == "..";
    if (!dots) return program;
    std::error_code ec;
    const auto name = path.filename();
    // When the last part is an ordinary name, only the parent is resolved and the name is appended
    // again, so a link at the end is not followed and the program keeps its own name. A path
    // ending in ".", ".." or a slash is resolved whole.
    std::filesystem::path out = name == "." || name == ".." || name.empty()
                                    ? std::filesystem::weakly_canonical(path, ec)
                                    : std::filesystem::weakly_canonical(path.parent_path(), ec) / name;
    // If resolution fails, a purely textual normalization is used instead, and it follows no
    // links.
    if (ec) return path.lexically_normal().string();
    return out.string();
}

}  // namespace

AutostartItem make_item(ItemFields f, const TrashPlaces& trash) {
    AutostartItem item;
    item.kind = f.kind;
    item.label = std::move(f.label);
    item.app_name = std::move(f.app_name);
    item.location = std::move(f.location);
    item.run_at_load = f.run_at_load;
    item.interval_seconds = f.interval_seconds;
    item.enabled = f.enabled;
    item.running = f.running;
    if (f.program) {
        // The normalized path is the one tested for existence, stem and trash, and it is the one
        // stored.
        f.program = normal_program_path(*f.program);
        std::error_code ec;
        // An empty path or a filesystem error counts as not existing, and the error_code overload
        // reports failure without throwing.
        item.program_exists = !f.program->empty() && std::filesystem::exists(*f.program, ec) && !ec;
        // An app name from the caller takes priority over the file stem.
        if (!item.app_name) item.app_name = path_file_stem(*f.program);
        item.program_in_trash = in_trash(*f.program, trash);
    }
    item.program = std::move(f.program);
    item.command = std::move(f.command);
    item.reveal = std::move(f.reveal);
    // reveal falls back to the program only when the program exists, so a missing program with no
    // given reveal leaves it empty.
    if (!item.reveal && item.program_exists) item.reveal = item.program;
    return item;
}

// exec_keys, left_out_digest and defined_in are not written.
Json item_json(const AutostartItem& item) {
    return Json{{"kind", std::string(kind_json_name(item.kind))},
                {"label", utf8_lossy(item.label)},
                {"developer", optional_text(item.developer)},
                {"app_name", optional_text(item.app_name)},
                {"program", optional_text(item.program)},
                {"program_exists", item.program_exists},
                {"program_in_trash", item.program_in_trash},
                {"location", utf8_lossy(item.location)},
                {"reveal", optional_text(item.reveal)},
                {"run_at_load", item.run_at_load},
                {"keep_alive", item.keep_alive},
                {"interval_seconds", item.interval_seconds ? Json(*item.interval_seconds) : Json(nullptr)},
                {"schedule", optional_text(item.schedule)},
                {"enabled", item.enabled},
                {"running", item.running ? Json(*item.running) : Json(nullptr)},
                {"signature", item.signature ? item.signature->to_json() : Json(nullptr)},
                {"interpreter", optional_text(item.interpreter)},
                {"unsure", optional_text(item.unsure)},
                {"unsure_detail", optional_text(item.unsure_detail)},
                {"builtin", optional_text(item.builtin)},
                {"command", optional_text(item.command)},
                {"skipped", optional_text(item.skipped)},
                {"left_out", item.left_out ? Json(*item.left_out) : Json(nullptr)}};
}

}  // namespace brisklet::autostart
