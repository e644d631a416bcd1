#include "platform/shared_extents.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <vector>

namespace brisklet::platform {

// Asks FIEMAP for the extents, a few at a time, and adds up those flagged FIEMAP_EXTENT_SHARED.
std::uint64_t shared_extent_bytes(int fd) {
    constexpr std::size_t kExtents = 64;
    // The request and room for its extents, aligned for both.
    std::vector<std::uint64_t> buffer((sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent)) / 8 + 1);
    auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
    std::uint64_t shared = 0;
    std::uint64_t start = 0;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        std::fill(buffer.begin(), buffer.end(), 0);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = kExtents;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) break;
        bool last = false;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents && i < kExtents; ++i) {
            const struct fiemap_extent& extent = map->fm_extents[i];
            if (extent.fe_flags & FIEMAP_EXTENT_SHARED) shared += extent.fe_length;
            if (extent.fe_flags & FIEMAP_EXTENT_LAST) last = true;
            start = extent.fe_logical + extent.fe_length;
        }
        if (last) break;
    }
    return shared;
}

}  // namespace brisklet::platform
