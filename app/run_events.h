#pragma once

#include "app/app_state.h"
#include "app/shell/shell.h"

namespace brisklet::app {

// Keeps the program alive when the loop would end only because no window is left; at the real
// end counts the main window's minutes and stops every module.
void on_run_event(App& app, shell::RunEvent& event);

}  // namespace brisklet::app
