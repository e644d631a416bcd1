#include "core/disk/path_services.h"

#include <cerrno>

#include "core/text.h"
#include "platform/file_manager.h"
#include "platform/path_text.h"

namespace brisklet::disk {
namespace {

std::string parent_folder(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

// The item's own name, as the message calls it; the path itself for "/".
std::string item_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.find_last_of('/');
    return utf8_lossy(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

}  // namespace

Status reveal_in_explorer(std::string_view path, const platform::UriOpener& open) {
    const std::string shown = utf8_lossy(path);
    const std::string name = item_name(path);
    const auto fail = [&](std::string detail) {
        return Message("error.disk.reveal_failed").with("path", shown).with("name", name).with("detail", utf8_lossy(detail));
    };
    if (shown.find('"') != std::string::npos) return fail("path contains a quote");
    if (!path.starts_with('/')) return fail("not an absolute path");
    const SysStatus shown_items = platform::file_manager_show_items({platform::file_uri(path)});
    if (shown_items.ok()) return {};
    // No file manager answers on the bus: open the containing folder instead.
    const SysStatus opened = open(platform::file_uri(parent_folder(path)));
    if (!opened.ok() && opened.error().code == ENOTSUP)
        return Message("error.disk.reveal_no_app")
            .with("path", shown)
            .with("name", name)
            .with("detail", utf8_lossy(shown_items.error().text + "; " + opened.error().text));
    if (!opened.ok()) return fail(shown_items.error().text + "; " + opened.error().text);
    return {};
}

Status reveal_in_explorer(std::string_view path) { return reveal_in_explorer(path, platform::default_uri_opener()); }

}  // namespace brisklet::disk
