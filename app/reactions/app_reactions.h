#pragma once

#include "app/app_state.h"
#include "app/reactions/tray_reactions.h"

namespace brisklet::app {

namespace alerts {
// Sends the badge to the pet on the host worker; the answer, a refusal when the pet does not
// run included, is dropped. Never waits.
void send_pet_alert(App& app, const Badge& badge);
}  // namespace alerts

namespace reactions {
// The program's own tray refresh, usage counters, pet alert state and system clocks.
ReactionEnv app_reaction_env(App& app);
}  // namespace reactions

}  // namespace brisklet::app
