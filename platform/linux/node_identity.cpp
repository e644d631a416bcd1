/*
 * Stats a path without following a last symlink or triggering an automount, and reports its
 * device-and-inode identity and whether it is the root of a mount.
 */
#include "platform/node_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace brisklet::platform {

std::optional<NodeLook> look_at_node(const std::string& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO, &st) != 0) return std::nullopt;
    NodeLook look;
    // The same numbering as stat's st_dev, so the two compare.
    look.identity.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    look.identity.inode = st.stx_ino;
    // Counts only when the kernel reports that it supports the attribute; otherwise mount_root
    // stays false.
    look.mount_root = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return look;
}

}  // namespace brisklet::platform
