#pragma once

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/tray_state.h"

// The reactions to module events other than the focus change: they write the tray records and
// the pet's alert state, and run the break screens. They run on the reaction worker; what needs
// the host goes on to the host worker.
namespace brisklet::app {
namespace tray {
void on_update_available(App& app, std::string version);
void on_startup_items(App& app, std::vector<std::string> names, bool pet_alert);
void on_startup_acknowledged(App& app);
void on_camera_mic(App& app, Json payload);
void on_nap_state(App& app, NapState state);
void on_awake_state(App& app, AwakeState state);
}  // namespace tray
namespace breaks {
void on_break_start(App& app, Json payload);
void on_break_end(App& app);
}  // namespace breaks
}  // namespace brisklet::app
