// Placeholders until the companion's ling import is built: nothing is imported and nothing is
// pending.
#include "app/ling_files.h"

namespace brisklet::app {

void open_ling_files(App&, std::vector<std::string>) {}

Json take_pending_opened_ling() { return nullptr; }

}  // namespace brisklet::app
