#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/shell/shell.h"

namespace brisklet::app {

// Builds the shell from the configuration and the handlers, runs its loop and answers the exit
// code, or why the shell cannot be built. The program passes the GTK shell; tests may pass another.
using ShellRunner = std::function<Result<int>(const config::AppContext& context, shell::Handlers handlers,
                                              std::function<void(shell::Shell&)> on_built)>;

// What a person reads when the start cannot go on, in the UI language.
struct StartStopNotice {
    std::string text;
    std::string close_label;
};

// Shows the notice where the person can see it (a dialog on the display) and returns once it has
// been dismissed; without a display it returns at once. The text is on standard error already.
using StopNotifier = std::function<void(const StartStopNotice& notice)>;

// The process entry: picks the role by the first argument, prepares the process-wide services,
// keeps a single instance, builds the module host and runs the shell. Answers the exit code.
// A start that stops before the window tells the person why through `notify_stop` and answers a
// failure status; it is not a crash and leaves no crash record.
int app_main(const std::vector<std::string>& argv, const ShellRunner& run_shell, const StopNotifier& notify_stop);

// Deletes the stale "popups.json" from the data folder; every error is ignored.
void remove_popups_file();

// The roles of the executable besides the application.
int forget_fast_mode_main();
int run_elevated_helper(const std::vector<std::string>& args);

}  // namespace brisklet::app
