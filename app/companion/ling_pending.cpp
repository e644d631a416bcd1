// Placeholders until the companion's ling import and form files are built: nothing is imported,
// nothing is pending, and the `ling` scheme serves nothing.
#include "app/ling_files.h"
#include "app/ling_protocol.h"

namespace brisklet::app {

void open_ling_files(App&, std::vector<std::string>) {}

Json take_pending_opened_ling() { return nullptr; }

shell::SchemeResponse serve_ling_protocol(const shell::SchemeRequest&) {
    return shell::SchemeResponse{404, "text/plain", {}, "not found"};
}

}  // namespace brisklet::app
