#include "core/disk/targets.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/ntfs/folder_scan.h"
#include "core/text.h"
#include "platform/ntfs_drives.h"
#include "platform/path_probe.h"
#include "platform/path_text.h"

namespace brisklet::disk {
namespace {

ScanTarget place(std::string id, std::string root, std::optional<std::string> label, bool cloud) {
    ScanTarget t;
    t.id = std::move(id);
    t.root = std::move(root);
    t.volume_root = t.root;
    t.label = std::move(label);
    t.cloud = cloud;
    t.logical_sizes = cloud;
    return t;
}

std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Equal paths, compared component by component.
bool same_path(std::string_view a, std::string_view b) {
    return platform::path_components(a) == platform::path_components(b);
}

std::string last_component(std::string_view path) {
    const auto parts = platform::path_components(path);
    return parts.empty() ? std::string() : std::string(parts.back());
}

// File systems that are never a local disk even on a block device: optical media, read-only
// images of packages, and RAM-backed block devices.
bool excluded_fs_type(std::string_view type) {
    return type == "iso9660" || type == "udf" || type == "squashfs" || type == "erofs" || type == "tmpfs" ||
           type == "ramfs";
}

bool ram_device(std::string_view source) {
    return source.starts_with("/dev/zram") || source.starts_with("/dev/ram");
}

// A mount point below the home folder is shown as "~/...", as paths are everywhere else.
std::string shown_mount_point(std::string_view mount_point, const std::optional<std::string>& home) {
    if (!home || platform::path_components(*home).empty()) return std::string(mount_point);
    return platform::home_relative_path(mount_point, *home).value_or(std::string(mount_point));
}

// A FUSE mount that may hold a disk image (a plain "fuse" or "fuseblk" mount, or an NTFS daemon's)
// whose source is a relative name: a file name read against a folder its daemon has left, so
// what it reads cannot be told. A source with a colon names a host ("host:", "user@host:/path"),
// and a FUSE daemon of another kind names only itself ("portal"): neither is a local drive.
bool relative_fuse_source(const platform::MountEntry& m) {
    const std::string_view type = m.fs_type;
    const bool disk_fuse = type == "fuse" || type == "fuseblk" ||
                           ((type.starts_with("fuse.") || type.starts_with("fuseblk.")) &&
                            type.find("ntfs") != std::string_view::npos);
    if (!disk_fuse || m.source.empty() || m.source.front() == '/') return false;
    return m.source.find(':') == std::string::npos;
}

}  // namespace

std::string path_hash12(std::string_view path) {
    const std::string text = utf8_lossy(path);
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    char out[13];
    std::snprintf(out, sizeof out, "%012llx", static_cast<unsigned long long>(hash & 0xffffffffffffull));
    return out;
}

std::string folder_target_id(std::string_view path) { return "folder_" + path_hash12(path); }

ScanTarget folder_target(std::string_view path) {
    std::string label = utf8_lossy(last_component(path));
    if (label.empty()) label = utf8_lossy(path);
    return place(folder_target_id(path), std::string(path), std::move(label), false);
}

std::string cloud_slug(std::string_view name) {
    std::string slug;
    bool only_underscores = true;
    for (unsigned char c : name) {
        // A multi-byte character counts once, as one "_".
        if ((c & 0xC0) == 0x80) continue;
        if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) slug += static_cast<char>(c);
        else if (c >= 'A' && c <= 'Z') slug += static_cast<char>(c - 'A' + 'a');
        else slug += '_';
        if (slug.back() != '_') only_underscores = false;
    }
    return only_underscores ? "disk" : slug;
}

namespace {

std::vector<std::string> paths_of(const std::vector<CloudCandidate>& candidates) {
    std::vector<std::string> paths;
    paths.reserve(candidates.size());
    for (const CloudCandidate& c : candidates) paths.push_back(c.path);
    return paths;
}

// A cloud folder found, with the real path it was told apart by.
struct CloudRoot {
    ScanTarget target;
    std::string key;  // the canonical path, or the path as given when it has none
};

// find_cloud_roots with each candidate's answers already looked up (`found[i]` for candidate i).
std::vector<CloudRoot> cloud_roots_of(const std::vector<CloudCandidate>& candidates,
                                      const std::vector<platform::PathLookup>& found) {
    std::vector<CloudRoot> out;
    std::set<std::string> used;
    for (std::size_t i = 0; i < candidates.size() && i < found.size(); ++i) {
        const CloudCandidate& c = candidates[i];
        if (!found[i].directory) continue;
        std::string key = found[i].canonical.value_or(c.path);
        const auto same = [&](const CloudRoot& r) { return same_path(r.key, key); };
        if (std::any_of(out.begin(), out.end(), same)) continue;
        std::string id = "cloud_" + cloud_slug(c.name);
        while (used.count(id)) id += '_';
        used.insert(id);
        out.push_back({place(std::move(id), c.path, c.name, true), std::move(key)});
    }
    return out;
}

std::vector<ScanTarget> targets_of(std::vector<CloudRoot> roots) {
    std::vector<ScanTarget> out;
    out.reserve(roots.size());
    for (CloudRoot& r : roots) out.push_back(std::move(r.target));
    return out;
}

}  // namespace

std::vector<ScanTarget> find_cloud_roots(const std::vector<CloudCandidate>& candidates,
                                         const platform::PlaceSystem& system) {
    return targets_of(cloud_roots_of(candidates, system.look_up(paths_of(candidates))));
}

std::vector<CloudCandidate> cloud_candidates(const platform::PlaceSystem& system) {
    std::vector<CloudCandidate> out;
    for (const char* var : {"OneDriveConsumer", "OneDriveCommercial", "OneDrive"}) {
        const auto value = system.env(var);
        if (!value) continue;
        std::string name = utf8_lossy(last_component(*value));
        out.push_back({name.empty() ? std::string("OneDrive") : std::move(name), *value});
    }
    if (const auto home = system.home()) {
        out.push_back({"iCloud Drive", platform::join_path(*home, "iCloudDrive")});
        out.push_back({"Dropbox", platform::join_path(*home, "Dropbox")});
        out.push_back({"Box", platform::join_path(*home, "Box")});
    }
    return out;
}

std::vector<ScanTarget> drive_targets(const platform::PlaceSystem& system) {
    const std::vector<platform::MountEntry> mounts = platform::parse_mountinfo(system.mountinfo());
    std::vector<const platform::MountEntry*> chosen;
    std::set<const platform::MountEntry*> not_known;
    std::set<std::string> devices;
    for (const platform::MountEntry& m : mounts) {
        if (m.mount_point == "/") {
            devices.insert(m.source);
            continue;
        }
        if (m.root != "/") continue;
        if (excluded_fs_type(m.fs_type) || ram_device(m.source)) continue;
        // A later mount at the same place hides this one.
        const auto visible = platform::mount_holding(mounts, m.mount_point);
        if (!visible || !(*visible == m)) continue;
        // Listed with the reason fast mode never reads it; its source is not followed.
        if (relative_fuse_source(m)) {
            chosen.push_back(&m);
            continue;
        }
        // A drive whose look did not answer stays listed: dropping it would hide it without a word.
        // One whose look had no place in time is listed as it is: its space probe says whether
        // it answers.
        const platform::Look look = system.local_source_look(m.source);
        if (look == platform::Look::no) continue;
        if (look == platform::Look::not_known) not_known.insert(&m);
        chosen.push_back(&m);
    }
    std::sort(chosen.begin(), chosen.end(),
              [](const auto* a, const auto* b) { return a->mount_point < b->mount_point; });
    const std::optional<std::string> home = system.home();
    std::vector<ScanTarget> out;
    for (const platform::MountEntry* m : chosen) {
        const bool relative = relative_fuse_source(*m);
        // The device of "/" is the startup disk already; each other device is listed once. A
        // relative name may stand for another file at each mount: such a mount is its own drive.
        if (!devices.insert(relative ? "\n" + m->device : m->source).second) continue;
        const std::string fs_label =
            relative ? std::string() : utf8_lossy(trim(system.device_label(m->source).value_or("")));
        const std::string shown = utf8_lossy(shown_mount_point(m->mount_point, home));
        const bool cloud = ascii_lower(fs_label) == "google drive";
        out.push_back(place("drive_" + path_hash12(m->mount_point), m->mount_point, fs_label.empty() ? shown : fs_label, cloud));
        if (!fs_label.empty()) out.back().place = shown;
        out.back().not_answering = not_known.contains(m);
        if (relative) out.back().fast_off = std::string(platform::refusal_name(platform::Refusal::relative_mount));
    }
    return out;
}

namespace {

std::vector<ScanTarget> special_roots_with(const platform::PlaceSystem& system,
                                           const std::vector<CloudCandidate>& candidates,
                                           const std::vector<platform::PathLookup>& found) {
    std::vector<ScanTarget> drives = drive_targets(system);
    const auto drive_at = [&](std::string_view path) {
        return std::find_if(drives.begin(), drives.end(), [&](const ScanTarget& d) { return same_path(d.root, path); });
    };
    std::vector<ScanTarget> clouds;
    for (CloudRoot& c : cloud_roots_of(candidates, found)) {
        // A cloud folder that is a drive's mount point is one place: the drive, under the cloud's
        // name. The drive stays listed under the same id whether or not the folder answers.
        const auto at = drive_at(c.key);
        if (at != drives.end()) {
            at->label = std::move(c.target.label);
            at->place.reset();
        }
        else clouds.push_back(std::move(c.target));
    }
    // A cloud folder that does not answer is known by its place alone: a drive mounted there keeps
    // the cloud's name, so that it reads the same whether it answers or not.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i < found.size() && found[i].directory) continue;
        if (const auto at = drive_at(candidates[i].path); at != drives.end()) {
            at->label = candidates[i].name;
            at->place.reset();
        }
    }
    std::vector<ScanTarget> out;
    out.push_back(place("startup_disk", "/", std::nullopt, false));
    for (ScanTarget& d : drives) out.push_back(std::move(d));
    if (const auto home = system.home()) out.push_back(place("home", *home, std::nullopt, false));
    for (ScanTarget& c : clouds) out.push_back(std::move(c));
    return out;
}

}  // namespace

std::vector<ScanTarget> special_roots(const platform::PlaceSystem& system) {
    const std::vector<CloudCandidate> candidates = cloud_candidates(system);
    return special_roots_with(system, candidates, system.look_up(paths_of(candidates)));
}

std::vector<ScanTarget> special_roots() { return special_roots(platform::bounded_places()); }

std::vector<TargetEntry> target_entries(const std::vector<std::string>& saved_folders,
                                        const platform::PlaceSystem& system) {
    // The cloud candidates and the saved folders are asked in one go: paths that do not answer
    // wait one deadline together, not one each.
    const std::vector<CloudCandidate> candidates = cloud_candidates(system);
    std::vector<std::string> asked = paths_of(candidates);
    asked.insert(asked.end(), saved_folders.begin(), saved_folders.end());
    std::vector<platform::PathLookup> found = system.look_up(asked);
    found.resize(asked.size());
    const std::vector<platform::PathLookup> cloud_found(found.begin(), found.begin() + candidates.size());

    std::vector<TargetEntry> out;
    for (ScanTarget& t : special_roots_with(system, candidates, cloud_found)) out.push_back({std::move(t), false});
    for (std::size_t i = 0; i < saved_folders.size(); ++i)
        if (found[candidates.size() + i].directory) out.push_back({folder_target(saved_folders[i]), true});
    return out;
}

std::vector<TargetEntry> target_entries(const std::vector<std::string>& saved_folders) {
    return target_entries(saved_folders, platform::bounded_places());
}

namespace {

std::optional<VolumeSpace> space_of(const std::optional<platform::VolumeBytes>& bytes) {
    if (!bytes) return std::nullopt;
    return VolumeSpace{bytes->total, bytes->free_for_user, bytes->free_for_user};
}

}  // namespace

std::optional<VolumeSpace> disk_free_space(std::string_view path) {
    const auto facts = platform::system_path_probe().ask(std::string(path));
    return facts ? space_of(facts->space) : std::nullopt;
}

std::vector<VolumeAnswer> volume_answers(const std::vector<std::string>& paths) {
    std::vector<VolumeAnswer> answers;
    for (const auto& facts : platform::system_path_probe().ask(paths))
        answers.push_back(facts ? VolumeAnswer{true, space_of(facts->space)} : VolumeAnswer{false, std::nullopt});
    return answers;
}

bool fast_scan_applies(const ScanTarget& target, const std::function<bool(std::string_view)>& on_local_ntfs) {
    if (target.logical_sizes || !is_valid_utf8(target.root)) return false;
    if (!ntfs::split_drive_path(target.root)) return false;
    return on_local_ntfs(target.root);
}

bool fast_scan_applies(const ScanTarget& target) {
    return fast_scan_applies(target,
                             // A drive whose look did not answer is left to the helper, which
                             // reads it, names it not answering, or says why it does not.
                             [](std::string_view root) {
                                 return platform::look_for_ntfs_drive(root).look != platform::Look::no;
                             });
}

Json target_rows(const std::vector<TargetEntry>& entries,
                 const std::function<std::vector<VolumeAnswer>(const std::vector<std::string>&)>& volumes,
                 const std::function<bool(const ScanTarget&)>& fast) {
    // Every volume is asked at once, so that the rows wait at most one deadline together.
    std::vector<std::string> asked;
    for (const TargetEntry& e : entries)
        if (!e.target.cloud) asked.push_back(e.target.volume_root);
    std::vector<VolumeAnswer> answers = volumes(asked);
    answers.resize(asked.size(), VolumeAnswer{false, std::nullopt});
    auto answer = answers.begin();

    Json rows = Json::array();
    for (const TargetEntry& e : entries) {
        const ScanTarget& t = e.target;
        Json volume = nullptr;
        bool answering = true;
        if (!t.cloud) {
            const VolumeAnswer& got = *answer++;
            answering = got.answered && !t.not_answering;
            // A drive taken as not answering shows no space, as one whose query did not answer.
            if (const auto& space = got.space; space && answering)
                volume = Json{{"total", space->total},
                              {"available", space->available},
                              {"available_for_user", space->available_for_user}};
        }
        Json row = Json::object();
        row["id"] = t.id;
        row["label"] = t.label ? Json(utf8_lossy(*t.label)) : Json(nullptr);
        row["root"] = utf8_lossy(t.root);
        if (t.place) row["place"] = utf8_lossy(*t.place);
        row["volume"] = std::move(volume);
        row["cloud"] = t.cloud;
        row["folder"] = e.folder;
        row["granted"] = true;
        // A volume that does not answer cannot be scanned, fast or not; a drive fast mode never
        // reads says why.
        row["fast"] = answering && t.fast_off.empty() && fast(t);
        if (!t.fast_off.empty()) row["fast_off"] = t.fast_off;
        row["answering"] = answering;
        rows.push_back(std::move(row));
    }
    return rows;
}

Json target_rows(const std::vector<TargetEntry>& entries) {
    return target_rows(entries, volume_answers, [](const ScanTarget& t) { return fast_scan_applies(t); });
}

}  // namespace brisklet::disk
