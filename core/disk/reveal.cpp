#include "core/disk/path_services.h"

#include <cerrno>
#include <system_error>

#include "core/text.h"
#include "platform/file_manager.h"
#include "platform/open_path.h"
#include "platform/path_probe.h"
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
    // No file manager answers on the bus: open the containing folder instead, only once it is
    // known to be one. A path such as ".../notes.txt/inner" has a file there, which is never
    // opened. The drive is asked first, so a stuck one holds only its probe.
    const std::string parent = parent_folder(path);
    const auto facts = platform::system_path_probe().ask(parent);
    if (!facts) return fail(shown_items.error().text + "; " + parent + ": the drive does not answer");
    if (!facts->identity) return fail(shown_items.error().text + "; " + std::generic_category().message(ENOENT));
    const auto not_folder = [&] { return Message("error.disk.reveal_not_folder").with("path", shown).with("name", name); };
    if (!facts->directory || !facts->canonical) return not_folder();
    // The folder the links lead to, opened and looked at as it is now; that one is handed on.
    const std::string& folder = *facts->canonical;
    if (const SysStatus checked = platform::check_opened_folder(folder); !checked.ok()) {
        if (checked.error().code == ENOTDIR || checked.error().code == ELOOP) return not_folder();
        return fail(shown_items.error().text + "; " + checked.error().text);
    }
    const SysStatus opened = open(platform::file_uri(folder));
    if (!opened.ok() && opened.error().code == ENOTSUP)
        return Message("error.disk.reveal_no_app")
            .with("path", shown)
            .with("name", name)
            .with("detail", utf8_lossy(shown_items.error().text + "; " + opened.error().text));
    if (!opened.ok()) return fail(shown_items.error().text + "; " + opened.error().text);
    return {};
}

Status reveal_in_explorer(std::string_view path) { return reveal_in_explorer(path, platform::default_folder_opener()); }

}  // namespace brisklet::disk
