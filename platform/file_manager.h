#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisklet::platform {

struct ShowItemsOutcome {
    bool ok = true;
    std::string error;  // the bus's error text
};

// Calls org.freedesktop.FileManager1.ShowItems(uris, "") on the session bus and waits for its
// answer (a few seconds at most). Linked from brisklet_platform_gio.
ShowItemsOutcome file_manager_show_items(const std::vector<std::string>& uris);

}  // namespace brisklet::platform
