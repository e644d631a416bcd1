#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/reactions/pet_alerts.h"
#include "app/tray_state.h"
#include "core/message.h"

// The reactions to the module events that change the tray menu or the pet's badge. They run one
// at a time on the reaction worker; each locks one record at a time, writes it and unlocks before
// it calls anything else, and neither the tray refresh nor the badge's send waits for the host.
namespace brisklet::app::reactions {

// What the reactions reach besides the tray records.
struct ReactionEnv {
    alerts::AlertEnv alerts;
    std::function<void()> refresh_tray;  // queues the rebuild; never waits
    std::function<void(std::string_view key)> count_usage;
};

// The minute rebuilds of a timed nap or keep-awake.
inline constexpr std::chrono::seconds kMenuMinute{60};

// `privacy.camera_mic` "state": the whole payload.
void camera_mic(const ReactionEnv& env, const Json& payload);
// `autostart.watch` "new".
void startup_items(const ReactionEnv& env, const std::vector<std::string>& names, bool pet_alert);
// `autostart.watch` "acknowledged".
void startup_acknowledged(const ReactionEnv& env);
// `app.update` "available".
void update_available(const ReactionEnv& env, std::string version);
// `pet.desktop` "nap": while a timed nap lasts, the menu is rebuilt once a minute.
void nap_state(const ReactionEnv& env, tray::NapState state);
// `power.awake` "state": likewise for a timed keep-awake.
void awake_state(const ReactionEnv& env, tray::AwakeState state);

}  // namespace brisklet::app::reactions
