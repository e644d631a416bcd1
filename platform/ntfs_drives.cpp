/*
 * Turns the kernel's mount table text into MountEntry values and answers questions over them:
 * which mount holds a path, which mounts a scoped request concerns, whose share a look at a mount
 * takes, and where else a file is seen. Parsing splits lines and fields and undoes octal escapes.
 * The queries rest on mount_holding and whole-component prefix matching. Refusal values map to and
 * from their names through one table.
 */
#include "platform/ntfs_drives.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace brisklet::platform {

namespace {

// mountinfo writes space, tab, newline and backslash as three octal digits after a backslash.
std::string unescape(std::string_view field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A shorter or non-octal sequence after a backslash is copied as it stands, backslash
        // included.
        if (field[i] == '\\' && field.size() - i >= 4 && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            // Three bits per digit: "\040" gives 0*64 + 4*8 + 0 = 32, a space.
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

// Splits on runs of spaces only, so "a  b " gives "a","b" and never an empty field.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        const std::size_t end = line.find(' ', at);
        const std::size_t stop = end == std::string_view::npos ? line.size() : end;
        if (stop > at) fields.push_back(line.substr(at, stop - at));
        at = stop;
    }
    return fields;
}

// Keeps empty pieces, unlike split_fields: "a,,b" gives "a","","b" and "a," gives "a","", as the
// loop runs once more when `at` reaches the end.
std::vector<std::string_view> components_of(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(separator, at), text.size());
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::optional<MountEntry> parse_line(std::string_view line) {
    const std::vector<std::string_view> fields = split_fields(line);
    // Optional fields lie from index 6 up to the "-" separator, and the type, source and super
    // options follow it.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // With no "-", dash is left at the field count. That, or a "-" without both type and source
    // after it, drops the line.
    if (fields.size() < 6 || dash + 2 >= fields.size()) return std::nullopt;
    MountEntry entry{unescape(fields[3]), unescape(fields[4]), unescape(fields[dash + 1]),
                     unescape(fields[dash + 2]), std::string(fields[2]), std::nullopt};
    // A FUSE mount's user_id= names whom its daemon serves.
    if (entry.fs_type.starts_with("fuse") && dash + 3 < fields.size()) {
        for (std::string_view option : components_of(fields[dash + 3], ',')) {
            if (!option.starts_with("user_id=")) continue;
            option.remove_prefix(8);
            std::uint32_t uid = 0;
            const auto [end, ec] = std::from_chars(option.data(), option.data() + option.size(), uid);
            // Only an all-digit value that fits 32 bits counts: "user_id=1000" sets 1000,
            // "user_id=" or "user_id=12x" is ignored, and a later valid one overrides an earlier
            // one.
            if (ec == std::errc() && end == option.data() + option.size() && !option.empty()) entry.user_id = uid;
        }
    }
    return entry;
}

// Empty components are dropped, the same way prefix_depth counts them: "/a//b/" gives "a","b" and
// "/" gives none.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t end = path.find('/', at);
        const std::size_t stop = end == std::string_view::npos ? path.size() : end;
        if (stop > at) out.push_back(path.substr(at, stop - at));
        at = stop + 1;
    }
    return out;
}

bool is_prefix(const std::vector<std::string_view>& prefix, const std::vector<std::string_view>& path) {
    if (prefix.size() > path.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (prefix[i] != path[i]) return false;
    return true;
}

// The components of `prefix` when they begin those of `path` (empty ones, from repeated
// slashes, skipped in both), without taking either apart; nothing otherwise.
std::optional<std::size_t> prefix_depth(std::string_view prefix, std::string_view path) {
    const auto next = [](std::string_view& rest) {
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find('/'), rest.size());
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(end);
        return part;
    };
    std::size_t depth = 0;
    for (;;) {
        const std::string_view want = next(prefix);
        if (want.empty()) return depth;
        // A used-up path yields an empty part, never equal to `want`; "/mn" fails against "/mnt"
        // because components must match whole.
        if (next(path) != want) return std::nullopt;
        ++depth;
    }
}

// Refusal::none has no entry, so its name is empty and refusal_named never returns it.
constexpr std::pair<Refusal, std::string_view> kRefusalNames[] = {
    {Refusal::relative_mount, "relative_mount"}, {Refusal::several_daemons, "several_daemons"},
    {Refusal::other_user, "other_user"},         {Refusal::no_daemon, "no_daemon"},
    {Refusal::several_volumes, "several_volumes"}, {Refusal::not_ntfs, "not_ntfs"},
    {Refusal::no_device, "no_device"},           {Refusal::not_answering, "not_answering"},
    {Refusal::not_looked_at, "not_looked_at"},
};

}  // namespace

std::string_view refusal_name(Refusal refusal) {
    for (const auto& [value, name] : kRefusalNames)
        if (value == refusal) return name;
    return {};
}

std::optional<Refusal> refusal_named(std::string_view name) {
    for (const auto& [value, known] : kRefusalNames)
        if (known == name) return value;
    return std::nullopt;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (auto entry = parse_line(text.substr(at, stop - at))) mounts.push_back(std::move(*entry));
        at = stop + 1;
    }
    return mounts;
}

std::optional<MountEntry> mount_holding(const std::vector<MountEntry>& mounts, std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    const MountEntry* best = nullptr;
    std::size_t best_depth = 0;
    for (const MountEntry& mount : mounts) {
        const auto depth = prefix_depth(mount.mount_point, path);
        // Equal depths are not skipped, so the last entry at one place wins. For "/mnt/win/a",
        // both "/" (depth 0) and "/mnt/win" (depth 2) hold it, and the latter is kept.
        if (!depth || (best && *depth < best_depth)) continue;
        best = &mount;
        best_depth = *depth;
    }
    if (!best) return std::nullopt;
    return *best;
}

std::uint32_t look_owner(const MountEntry& mount) { return mount.user_id.value_or(0); }

// Walks from a mount to the mount holding its source, at most mounts.size()+1 steps. A root-served
// mount of "/home/u/disk.img", held by a FUSE mount with user_id=1000, gives 1000. A non-path
// source, no holder, or a mount holding its own source gives 0.
std::uint32_t look_owner(const MountEntry& mount, const std::vector<MountEntry>& mounts) {
    MountEntry at = mount;
    // Bounded: a table whose sources lie on each other in a ring ends as root's.
    for (std::size_t depth = 0; depth <= mounts.size(); ++depth) {
        if (at.user_id.value_or(0) != 0) return *at.user_id;
        if (!at.source.starts_with('/')) return 0;
        std::optional<MountEntry> holder = mount_holding(mounts, at.source);
        if (!holder || *holder == at) return 0;
        at = std::move(*holder);
    }
    return 0;
}

bool may_be_ntfs_type(std::string_view fs_type) {
    return fs_type == "ntfs" || fs_type == "ntfs3" || fs_type == "fuse" || fs_type == "fuseblk" ||
           fs_type.starts_with("fuse.") || fs_type.starts_with("fuseblk.");
}

std::vector<MountEntry> mounts_concerning(const std::vector<MountEntry>& mounts,
                                          const std::optional<std::string>& scope) {
    const std::optional<MountEntry> holder = scope ? mount_holding(mounts, *scope) : std::nullopt;
    std::vector<MountEntry> out;
    for (const MountEntry& mount : mounts) {
        if (!may_be_ntfs_type(mount.fs_type)) continue;
        // Visible means mount_holding picks this entry for its own point, so an earlier entry at
        // the same place loses to a later one.
        const std::optional<MountEntry> visible = mount_holding(mounts, mount.mount_point);
        if (!visible || !(*visible == mount)) continue;
        // Besides the mount holding the scope, keeps those whose point has the scope as a
        // component prefix: scope "/mnt" keeps "/mnt/win", not "/mntx".
        if (scope && !(holder && *holder == mount) && !prefix_depth(*scope, mount.mount_point)) continue;
        out.push_back(mount);
    }
    return out;
}

std::vector<std::string> other_mount_places(const std::vector<MountEntry>& mounts, std::string_view path) {
    const std::optional<MountEntry> holder = mount_holding(mounts, path);
    if (!holder || holder->device.empty()) return {};
    const std::vector<std::string_view> parts = components(path);
    // The place within the file system is the holder's root, then the path's components past the
    // mount point. "/mnt/win/docs/a" on a mount at "/mnt/win" with root "/" gives "docs","a".
    std::vector<std::string_view> on_volume = components(holder->root);
    on_volume.insert(on_volume.end(), parts.begin() + static_cast<std::ptrdiff_t>(components(holder->mount_point).size()),
                     parts.end());
    std::vector<std::string> out;
    for (const MountEntry& mount : mounts) {
        if (mount.device != holder->device) continue;
        const std::vector<std::string_view> root = components(mount.root);
        // Another mount of the device shows the place only if its root begins it: one at "/srv/s"
        // with root "/docs" yields "/srv/s/a".
        if (!is_prefix(root, on_volume)) continue;
        std::vector<std::string_view> seen = components(mount.mount_point);
        seen.insert(seen.end(), on_volume.begin() + static_cast<std::ptrdiff_t>(root.size()), on_volume.end());
        // The path itself, from the holder or any mount giving the same components, is left out.
        if (seen == parts) continue;
        std::string place;
        for (std::string_view p : seen) place.append("/").append(p);
        if (place.empty()) place = "/";
        if (std::find(out.begin(), out.end(), place) == out.end()) out.push_back(std::move(place));
    }
    return out;
}

}  // namespace brisklet::platform
