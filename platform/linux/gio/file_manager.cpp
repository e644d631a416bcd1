#include "platform/file_manager.h"

namespace brisklet::platform {

ShowItemsOutcome file_manager_show_items(const std::vector<std::string>&) { return {false, "not built yet"}; }

}  // namespace brisklet::platform
