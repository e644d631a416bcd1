#include "core/disk/path_services.h"

namespace brisklet::disk {

Status move_to_recycle_bin(std::string_view path) { return move_to_recycle_bin(path, current_protected_roots()); }
Status move_to_recycle_bin(std::string_view path, const ProtectedRoots&) {
    return Message("error.disk.trash_failed").with("path", path).with("detail", "not built yet");
}

}  // namespace brisklet::disk
