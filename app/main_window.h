#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/shell/shell.h"

// The main window: built on demand from its declared entry, thrown away when closed; the program
// then lives on in the background with its resident modules.
namespace brisklet::app {

// Shows the main window, or builds it and starts the enabled modules on the host worker. Main thread.
void open_main_window(App& app);
// The job that the single-instance server posts to the main thread.
shell::Job open_main_window_job(App& app);
// The main window is gone, or the program starts hidden: the modules follow on the host worker.
void enter_background(App& app);
// Only the destruction of the window "main" matters.
void on_window_event(App& app, const std::string& label, shell::WindowEvent event);
// Adds the main window's open time to the usage counters, if it was open.
void count_window_minutes(App& app);

// Whether the pet is on screen in the current mode; the caller holds the host lock.
bool pet_shown_in_mode(const ModuleHost& host);
// Tells the pet whether it is on screen; the caller holds the host lock.
void sync_pet_active(ModuleHost& host);

// Makes the pages show a view: remembered for a page that loads later, and sent as "navigate".
void navigate(App& app, std::string_view page);
// Takes the pending view name, leaving none.
std::optional<std::string> take_pending_view(App& app);

}  // namespace brisklet::app
