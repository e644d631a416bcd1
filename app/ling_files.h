#pragma once

#include <string>
#include <vector>

#include "app/app_state.h"

// Ling packages named on a command line, and the pending result of their import that the pages
// take with `take_opened_ling`.
namespace brisklet::app {

// Imports the arguments that are ling packages on a thread of its own; others are ignored.
void open_ling_files(App& app, std::vector<std::string> paths);
// Takes the pending opened ling ({ling: ...} or {error: ...}), or null; leaves none.
Json take_pending_opened_ling();

}  // namespace brisklet::app
