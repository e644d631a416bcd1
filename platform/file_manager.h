#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/sys_error.h"

namespace brisklet::platform {

// Calls org.freedesktop.FileManager1.ShowItems(uris, "") on the session bus, asynchronously on a
// main context of the calling thread's own (never the main loop's), and waits for its answer or
// the call's timeout (5 s); a failure carries the bus's text. Linked from brisklet_platform_gio.
SysStatus file_manager_show_items(const std::vector<std::string>& uris);

}  // namespace brisklet::platform
