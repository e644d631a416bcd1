/*
 * Turns module events into tray records and the pet's badge. Each reaction writes its tray record
 * through `set` or `update` and then asks for a tray rebuild through the environment. The camera
 * and microphone reaction and the startup reaction may also count usage and change an alert. A
 * timed nap or timed keep-awake starts a chain of minute rebuilds. Each link of that chain
 * rechecks the record and stops once the state has changed, its end has changed or no minutes
 * remain.
 */
#include "app/reactions/tray_reactions.h"

#include <algorithm>

#include "app/tray.h"
#include "core/usage.h"

namespace brisklet::app::reactions {
namespace {

// A device counts as in use when its key is present with any non-null value; a non-object payload,
// a missing key or an explicit null all mean not in use.
bool in_use(const Json& payload, std::string_view device) {
    if (!payload.is_object()) return false;
    auto it = payload.find(device);
    return it != payload.end() && !it->is_null();
}

// The microphone's named applications, in order, leaving out the system's own.
std::vector<std::string> microphone_apps(const Json& payload) {
    std::vector<std::string> names;
    if (!payload.is_object()) return names;
    auto mic = payload.find("microphone");
    if (mic == payload.end() || !mic->is_object()) return names;
    auto apps = mic->find("apps");
    if (apps == mic->end() || !apps->is_array()) return names;
    for (const Json& app : *apps) {
        if (!app.is_object()) continue;
        auto system = app.find("system");
        // Only a boolean true excludes an app; a missing or non-boolean "system" keeps it.
        if (system != app.end() && system->is_boolean() && system->get<bool>()) continue;
        auto name = app.find("name");
        // Entries without a string name are dropped, so the list can be shorter than the payload's
        // array.
        if (name == app.end() || !name->is_string()) continue;
        names.push_back(name->get<std::string>());
    }
    return names;
}

// Anything but a boolean true, including a missing key or a string, disallows the badge.
bool pet_alert_allowed(const Json& payload) {
    if (!payload.is_object()) return false;
    auto it = payload.find("pet_alert");
    return it != payload.end() && it->is_boolean() && it->get<bool>();
}

// Rebuilds the menu once a minute while the record still holds this timed state. Each minute
// waits as a main-loop timeout; the rebuild and the next check run on a thread of their own.
template <class Record, class Read>
void keep_minutes_current(const ReactionEnv& env, Record& record, std::uint64_t end, Read still_timed) {
    const auto current = record.get();
    // The end check makes a chain started for an earlier timed state stop at its next minute once
    // a state with another end has replaced it.
    if (!still_timed(current) || current.end != end) return;
    if (tray::minutes_left(end, env.alerts.timing->unix_now()) == 0) return;
    // `record` is captured by reference, so it must outlive every pending minute of the chain.
    env.alerts.timing->start_thread_after(kMenuMinute, [env, &record, end, still_timed] {
        env.refresh_tray();
        keep_minutes_current(env, record, end, still_timed);
    });
}

}  // namespace

void camera_mic(const ReactionEnv& env, const Json& payload) {
    tray::CameraMicUse use;
    use.camera = in_use(payload, "camera");
    use.microphone = in_use(payload, "microphone");
    // App names are read only while a device is in use, so a payload with both off stores an empty
    // list.
    if (use.camera || use.microphone) use.mic_apps = microphone_apps(payload);
    tray::camera_mic_use().set(use);
    env.refresh_tray();

    // The badge starts empty and stays so without `pet_alert`; the camera wins over the microphone
    // when both are in use, and usage is counted only when a badge was chosen.
    alerts::Badge badge;
    if (pet_alert_allowed(payload)) {
        if (use.camera)
            badge = std::string(alerts::kCameraBadge);
        else if (use.microphone)
            badge = std::string(alerts::kMicrophoneBadge);
    }
    if (badge) env.count_usage(usage::kAlertCameraMic);
    alerts::set_explicit_alert(env.alerts, std::move(badge));
}

void startup_items(const ReactionEnv& env, const std::vector<std::string>& names, bool pet_alert) {
    // Merges new names into the listed ones, keeping first-seen order and skipping duplicates:
    // listed {a, b} plus {b, c} gives {a, b, c}.
    tray::startup_names().update([&](std::vector<std::string>& listed) {
        for (const std::string& name : names)
            if (std::find(listed.begin(), listed.end(), name) == listed.end()) listed.push_back(name);
    });
    env.refresh_tray();
    // The list grows even without `pet_alert`; only the usage count and the new-item mark depend
    // on it.
    if (!pet_alert) return;
    env.count_usage(usage::kAlertStartupItem);
    alerts::mark_new_startup_item(env.alerts);
}

void startup_acknowledged(const ReactionEnv& env) {
    // Acknowledging empties the whole list, not only the names from the latest event.
    tray::startup_names().set({});
    env.refresh_tray();
    alerts::clear_new_startup_item(env.alerts);
}

void update_available(const ReactionEnv& env, std::string version) {
    tray::update_notice().set(std::move(version));
    env.refresh_tray();
}

void nap_state(const ReactionEnv& env, tray::NapState state) {
    tray::nap_state().set(state);
    env.refresh_tray();
    // Only a nap until a set time needs minute rebuilds.
    if (state.kind != tray::NapKind::until_time) return;
    keep_minutes_current(env, tray::nap_state(), state.end,
                         [](const tray::NapState& now) { return now.kind == tray::NapKind::until_time; });
}

void awake_state(const ReactionEnv& env, tray::AwakeState state) {
    // The keep-awake alert follows any active mode, timed or not, and is set before the record is
    // written.
    alerts::set_keep_awake(env.alerts, state.mode != tray::AwakeMode::not_active);
    tray::awake_state().set(state);
    env.refresh_tray();
    if (state.mode != tray::AwakeMode::minutes) return;
    keep_minutes_current(env, tray::awake_state(), state.end,
                         [](const tray::AwakeState& now) { return now.mode == tray::AwakeMode::minutes; });
}

}  // namespace brisklet::app::reactions
