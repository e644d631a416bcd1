#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/shell/shell.h"

namespace brisklet::app {

// Builds the shell from the configuration and the handlers, runs its loop and answers the exit
// code. The program passes the GTK shell; tests may pass another.
using ShellRunner = std::function<int(const config::AppContext& context, shell::Handlers handlers,
                                      std::function<void(shell::Shell&)> on_built)>;

// The process entry: picks the role by the first argument, prepares the process-wide services,
// keeps a single instance, builds the module host and runs the shell. Answers the exit code.
int app_main(const std::vector<std::string>& argv, const ShellRunner& run_shell);

// Deletes the stale "popups.json" from the data folder; every error is ignored.
void remove_popups_file();

// The roles of the executable besides the application.
int forget_fast_mode_main();
int run_elevated_helper(const std::vector<std::string>& args);

}  // namespace brisklet::app
