#pragma once

#include <string_view>

namespace brisklet::platform {

// True when the file system mounted at `mount_point` lives on a removable disk (the kernel's
// "removable" flag of the disk, or of the disk holding the partition).
bool is_removable_mount(std::string_view mount_point);

}  // namespace brisklet::platform
