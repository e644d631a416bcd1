// Placeholders until the reactions to module events and the break screens are built: the events
// still reach the pages; nothing else happens yet.
#include "app/reactions.h"

namespace brisklet::app {
namespace tray {
void on_update_available(App&, std::string) {}
void on_startup_items(App&, std::vector<std::string>, bool) {}
void on_startup_acknowledged(App&) {}
void on_camera_mic(App&, Json) {}
void on_nap_state(App&, NapState) {}
void on_awake_state(App&, AwakeState) {}
}  // namespace tray
namespace breaks {
void on_break_start(App&, Json) {}
void on_break_end(App&) {}
}  // namespace breaks
}  // namespace brisklet::app
