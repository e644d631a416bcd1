#include "core/disk/path_services.h"

#include "core/text.h"
#include "platform/trash.h"

namespace brisklet::disk {

Status move_to_recycle_bin(std::string_view path, const ProtectedRoots& roots) {
    const std::string shown = utf8_lossy(path);
    if (is_protected_path(path, roots)) return Message("error.disk.protected").with("path", shown);
    // What is moved is the parent's real folder joined with the item's own name; that path is
    // checked again and reached without following links, so a link swapped in later is never used.
    const auto failed = [&](const SysError& error) {
        return Message("error.disk.trash_failed").with("path", shown).with("detail", utf8_lossy(error.describe()));
    };
    const SysResult<std::string> resolved = platform::resolve_parent(path);
    if (!resolved) return failed(resolved.error());
    if (is_protected_path(*resolved, roots)) return Message("error.disk.protected").with("path", shown);
    const SysStatus moved = platform::move_to_trash(*resolved);
    if (!moved) return failed(moved.error());
    return {};
}

Status move_to_recycle_bin(std::string_view path) { return move_to_recycle_bin(path, current_protected_roots()); }

}  // namespace brisklet::disk
