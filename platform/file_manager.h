#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/sys_error.h"

namespace brisklet::platform {

// Calls org.freedesktop.FileManager1.ShowItems(uris, "") on the session bus and waits for its
// answer (a few seconds at most); a failure carries the bus's text. Linked from
// brisklet_platform_gio.
SysStatus file_manager_show_items(const std::vector<std::string>& uris);

}  // namespace brisklet::platform
