/*
 * Decides whether the device mounted at a point is removable. It finds the mount's source,
 * resolves it to a device node, finds that node's sysfs block entry, and reads the entry's
 * removable flag.
 */
#include "platform/removable_drive.h"

#include <filesystem>

#include "platform/disk_places.h"
#include "platform/file_io.h"

namespace brisklet::platform {

bool is_removable_mount(std::string_view mount_point) {
    std::string source;
    for (const MountEntry& entry : current_mounts())
        if (entry.mount_point == mount_point) source = entry.source;
    if (source.empty()) return false;
    std::error_code ec;
    // This resolves links to the device node, whose file name is then used to find its sysfs
    // entry.
    const std::filesystem::path device = std::filesystem::canonical(source, ec);
    if (ec) return false;
    std::filesystem::path block = std::filesystem::path("/sys/class/block") / device.filename();
    block = std::filesystem::canonical(block, ec);
    if (ec) return false;
    // A partition has no flag of its own here, so the flag is read from its parent disk.
    if (std::filesystem::exists(block / "partition", ec)) block = block.parent_path();
    const auto flag = read_file(block / "removable");
    // A flag starting with '1' means removable; an unreadable flag counts as not removable.
    return flag && flag->starts_with('1');
}

}  // namespace brisklet::platform
