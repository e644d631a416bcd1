#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brisklet::platform {

// Which file or folder a path names, whatever spelling, link or bind mount reached it.
struct NodeIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const NodeIdentity&) const = default;
};

// What the item at a path is, the item itself (a last link is not followed).
struct NodeLook {
    NodeIdentity identity;
    bool mount_root = false;  // the root folder of a mount, bind mounts included
};

// Nothing when the path cannot be read. May block on a file system that does not answer.
std::optional<NodeLook> look_at_node(const std::string& path);

}  // namespace brisklet::platform
