// The reactions as the module-event sink starts them: the program's tray refresh, usage
// counters, pet and clocks behind the portable reaction bodies.
#include "app/reactions/app_reactions.h"

#include "app/call_failure.h"
#include "app/reactions.h"
#include "app/tray.h"
#include "core/usage.h"

namespace brisklet::app {

void alerts::send_pet_alert(App& app, const Badge& badge) {
    // A missing badge is sent as a JSON null emoji, which is how the pet alert is cleared.
    Json args = {{"emoji", badge ? Json(*badge) : Json(nullptr)}};
    app.on_host_worker([&app, args = std::move(args)]() mutable {
        // The host lock is taken on the host worker, so the caller never waits; the call's result
        // is discarded.
        auto lock = app.lock_host();
        (void)call_showing_failure(app.host(), "pet.desktop", "set_alert", std::move(args), false);
    });
}

reactions::ReactionEnv reactions::app_reaction_env(App& app) {
    // The env points at the process-wide alert state and captures the App by reference for the pet
    // send and tray refresh. Each usage key counts 1.
    ReactionEnv env;
    env.alerts.state = &alerts::pet_alert_state();
    env.alerts.send_pet_alert = [&app](const alerts::Badge& badge) { alerts::send_pet_alert(app, badge); };
    env.alerts.timing = app.state.timing;
    env.refresh_tray = [&app] { tray::request_tray_refresh(app); };
    env.count_usage = [](std::string_view key) { usage::count(key, 1); };
    return env;
}

namespace tray {
using reactions::app_reaction_env;

void on_update_available(App& app, std::string version) {
    // Every handler builds a fresh env per event; none is kept between calls.
    reactions::update_available(app_reaction_env(app), std::move(version));
}

void on_startup_items(App& app, std::vector<std::string> names, bool pet_alert) {
    reactions::startup_items(app_reaction_env(app), names, pet_alert);
}

void on_startup_acknowledged(App& app) { reactions::startup_acknowledged(app_reaction_env(app)); }

void on_camera_mic(App& app, Json payload) { reactions::camera_mic(app_reaction_env(app), payload); }

void on_nap_state(App& app, NapState state) { reactions::nap_state(app_reaction_env(app), state); }

void on_awake_state(App& app, AwakeState state) { reactions::awake_state(app_reaction_env(app), state); }

}  // namespace tray
}  // namespace brisklet::app
