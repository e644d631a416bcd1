/*
 * Decides by folder names whether a file may be a duplicate candidate. base_path strips the home
 * folder from a path, but only on whole path components. passes_folder_rule then walks each parent
 * component of that result through skipped_folder_name, which matches exact tool and system names,
 * numbered volume trash names and bundle extensions.
 */
#include "core/duplicates/candidates.h"

#include <array>
#include <string>

namespace brisklet::duplicates {
namespace {

// These are compared exactly, case included.
constexpr std::array<std::string_view, 9> kNames = {
    "node_modules", ".git", ".Trash", "Library", "AppData", "$Recycle.Bin",
    // This platform's application data and caches in the home folder.
    ".local", ".config", ".cache"};

// Compared against the extension after it is lowered to ASCII lowercase.
constexpr std::array<std::string_view, 10> kBundleExtensions = {
    "app", "framework", "bundle", "plugin", "kext", "xcarchive", "photoslibrary", "musiclibrary", "tvlibrary",
    "sparsebundle"};

// ".Trash-<uid>": the trash of a mounted volume.
bool volume_trash(std::string_view name) {
    constexpr std::string_view kPrefix = ".Trash-";
    // At least one character must follow the prefix. ".Trash-501" passes; ".Trash-" and ".Trash-a"
    // do not.
    if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return false;
    for (char c : name.substr(kPrefix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool skipped_folder_name(std::string_view name) {
    for (auto n : kNames)
        if (name == n) return true;
    if (volume_trash(name)) return true;
    // Uses the last dot, so "Foo.App" yields "app" and is skipped, and so is a name like ".app". A
    // trailing dot gives an empty extension, which never matches.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string ext = ascii_lower(name.substr(dot + 1));
    for (auto e : kBundleExtensions)
        if (ext == e) return true;
    return false;
}

BasePath base_path(std::string_view path, std::optional<std::string_view> home) {
    if (!home) return {path, false};
    std::string_view h = *home;
    while (h.size() > 1 && h.back() == '/') h.remove_suffix(1);
    // A home of "/Users/a/" is trimmed to "/Users/a". A path "/Users/ab/x" still matches byte by
    // byte here, but it is rejected below because the rest, "b/x", does not start with a slash.
    if (h.empty() || path.size() < h.size() || path.substr(0, h.size()) != h) return {path, false};
    std::string_view rest = path.substr(h.size());
    // When home is "/", the rest already starts after the slash. When the path equals home, the
    // rest is empty and the result is still inside.
    if (h != "/" && !rest.empty()) {
        if (rest.front() != '/') return {path, false};
        rest.remove_prefix(1);
    }
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return {rest, true};
}

bool passes_folder_rule(std::string_view path, std::optional<std::string_view> home) {
    // Whether the path was inside home does not matter here; only the relative or full path is
    // used.
    std::string_view base = base_path(path, home).path;
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    // An empty base means the path is home itself, which has no parent to test.
    if (base.empty() || base == "/") return false;
    auto last = base.rfind('/');
    if (last == std::string_view::npos) return true;  // directly in the home folder: no parent components
    // For example, home "/h" and path "/h/node_modules/x/f" give the parent "node_modules/x",
    // whose first component is skipped, so the result is false. The file's own name is never
    // tested.
    std::string_view parent = base.substr(0, last);
    if (base.front() == '/') parent.remove_prefix(1);  // the root "/" is never a skipped name
    while (!parent.empty()) {
        auto slash = parent.find('/');
        std::string_view name = parent.substr(0, slash);
        // Empty components from doubled slashes are passed over.
        if (!name.empty() && skipped_folder_name(name)) return false;
        if (slash == std::string_view::npos) break;
        parent.remove_prefix(slash + 1);
    }
    return true;
}

}  // namespace brisklet::duplicates
