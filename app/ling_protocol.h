#pragma once

#include <optional>
#include <string>

#include "app/shell/shell.h"

namespace brisklet::app {

// The `ling` scheme: serves pet form files to the pages.
shell::SchemeResponse serve_ling_protocol(const shell::SchemeRequest& request);
// What a `ling` request reads: the installed form's folder, or nothing for the built-in form.
std::optional<std::string> ling_protocol_reads(const shell::SchemeRequest& request);

}  // namespace brisklet::app
