#pragma once

#include <string>
#include <vector>

#include "app/app_state.h"

namespace brisklet::app {

// Runs once on the main thread when the loop is ready: connects the host to the shell, creates
// the tray icon, shows the main window or goes to the background, and starts the background
// services.
Status setup(App& app, const std::vector<std::string>& argv);

// The runner installed into the host: posts each job to the main loop and returns at once.
MainThreadRunner main_thread_runner(App& app);

// Whether the process runs with a package identity (computed once).
bool is_packaged();

// The body of the "instance" thread: serves hand-offs from later starts for the whole run.
void serve_instance_socket(App& app);

struct InstanceAction {
    enum class Kind { open_lings, nothing, open_window };
    Kind kind = Kind::open_window;
    std::vector<std::string> ling_paths;
};
// What a received command line asks for: ling packages after the program path come first, then
// "--tray" anywhere means nothing, else the main window.
InstanceAction instance_action(const std::vector<std::string>& args);

// Whether a WebDriver session may drive the main window: only when the environment variable
// BRISKLET_AUTOMATION is "1" (`env_value`, null when unset) and "--automation" follows the program
// path. Otherwise "--automation" is an ordinary argument.
bool automation_requested(const std::vector<std::string>& argv, const char* env_value);

}  // namespace brisklet::app
