#pragma once

#include "app/shell/shell.h"

namespace brisklet::app {

// The `ling` scheme: serves pet form files to the pages.
shell::SchemeResponse serve_ling_protocol(const shell::SchemeRequest& request);

}  // namespace brisklet::app
