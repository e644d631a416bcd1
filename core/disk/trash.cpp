/*
 * Moves a file or folder to the trash only after refusing paths that are protected or already in a
 * trash. For a path given by the caller, the parent is resolved, the rules are checked again on
 * that result and by file identity, and only the resolved path goes to the move. For an item from
 * a scan, the path is built from the scan's root and names, checked the same way, and the
 * platform's outcome becomes either a TrashedItem or a message naming the path. The shorter
 * overloads supply the platform's move and the current protected roots.
 */
#include "core/disk/path_services.h"

#include "core/text.h"
#include "platform/path_probe.h"
#include "platform/trash.h"

namespace brisklet::disk {
namespace {

// Checks protected before in-trash, so a path that is both reports protected. An empty Status
// means the move may go on.
Status refusal(std::string_view path, const ProtectedRoots& roots, const std::string& shown) {
    if (is_protected_path(path, roots)) return Message("error.disk.protected").with("path", shown);
    if (is_in_trash(path, roots)) return Message("error.disk.in_trash").with("path", shown);
    return {};
}

}  // namespace

Status move_to_recycle_bin(std::string_view path, const ProtectedRoots& roots, const TrashMove& move) {
    // Computed once so that every message names the path as the caller spelled it, never the
    // resolved one.
    const std::string shown = utf8_lossy(path);
    // Checked before any filesystem call, so a refused path is never resolved.
    TRY(refusal(path, roots, shown));
    // What is moved is the parent's real folder joined with the item's own name; that path is
    // checked again and reached without following links, so a link swapped in later is never used.
    const auto failed = [&](const SysError& error) {
        return Message("error.disk.trash_failed").with("path", shown).with("detail", utf8_lossy(error.detail()));
    };
    const SysResult<std::string> resolved = platform::resolve_parent(path);
    // If the parent cannot be resolved, the move stops here.
    if (!resolved) return failed(resolved.error());
    // Checked again because the resolved path can differ from the given one when a link lies along
    // the way.
    TRY(refusal(*resolved, roots, shown));
    // Catches a protected folder reached under another spelling. The identities are rebuilt from
    // the roots through the system probe on each call.
    if (is_protected_by_identity(*resolved, protected_identities(roots, platform::system_path_probe())))
        return Message("error.disk.protected").with("path", shown);
    const SysStatus moved = move(*resolved);
    if (!moved) return failed(moved.error());
    return {};
}

Result<TrashedItem> move_scanned_to_recycle_bin(const platform::ScannedItem& item, const platform::KeptCopies& kept,
                                                const ProtectedRoots& roots, const ScannedTrashMove& move) {
    std::string path = item.root;
    // Joins the names with single slashes. For example, root "/" with names "a" and "b" becomes
    // "/a" and then "/a/b", because a slash is added only when the path does not already end in
    // one.
    for (const std::string& name : item.names) path += (path.ends_with('/') ? "" : "/") + name;
    const std::string shown = utf8_lossy(path);
    TRY(refusal(path, roots, shown));
    // The rules are asked of the path as the scan spelled it and with its parent resolved now; the
    // move itself never follows a link below the scanned folder.
    if (const SysResult<std::string> resolved = platform::resolve_parent(path)) {
        TRY(refusal(*resolved, roots, shown));
        if (is_protected_by_identity(*resolved, protected_identities(roots, platform::system_path_probe())))
            return Message("error.disk.protected").with("path", shown);
    }
    const platform::TrashOutcome outcome = move(item, kept);
    using Kind = platform::TrashOutcome::Kind;
    // Captures the outcome by reference and is called only after the outcome is set.
    const auto about_kept = [&](const char* key) {
        return Message(key).with("path", shown).with("kept", utf8_lossy(outcome.kept));
    };
    switch (outcome.kind) {
        // Moved is the only kind that succeeds.
        case Kind::moved: return TrashedItem{outcome.freed, outcome.other_links, outcome.shared_storage};
        case Kind::changed: return Message("error.disk.trash_changed").with("path", shown);
        case Kind::kept_missing: return about_kept("error.disk.trash_kept_missing");
        case Kind::kept_linked: return about_kept("error.disk.trash_kept_linked");
        case Kind::kept_differs: return about_kept("error.disk.trash_kept_differs");
        case Kind::kept_changed: return about_kept("error.disk.trash_kept_changed");
        case Kind::kept_in_trash: return about_kept("error.disk.trash_kept_in_trash");
        case Kind::no_safe_move: return Message("error.disk.trash_no_safe_move").with("path", shown);
        case Kind::foreign_in_trash:
            return Message("error.disk.trash_foreign")
                .with("path", shown)
                .with("name", utf8_lossy(outcome.name))
                .with("trash", utf8_lossy(outcome.trash));
        // Failed and stopped fall through to the generic failure, which carries the detail of the
        // outcome's error.
        case Kind::failed:
        case Kind::stopped: break;
    }
    return Message("error.disk.trash_failed").with("path", shown).with("detail", utf8_lossy(outcome.error.detail()));
}

Status move_to_recycle_bin(std::string_view path, const ProtectedRoots& roots) {
    return move_to_recycle_bin(path, roots, platform::move_to_trash);
}

Status move_to_recycle_bin(std::string_view path) { return move_to_recycle_bin(path, current_protected_roots()); }

}  // namespace brisklet::disk
