// Placeholders until the break screens are built: the events still reach the pages; nothing
// else happens yet.
#include "app/reactions.h"

namespace brisklet::app {
namespace breaks {
void on_break_start(App&, Json) {}
void on_break_end(App&) {}
}  // namespace breaks
}  // namespace brisklet::app
