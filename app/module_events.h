#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/tray_state.h"

// The module-event sink: starts the reactions of the nine events that concern the tray, the pet's
// alerts and the break screens, and forwards every event to every page as "module-event".
namespace brisklet::app {

struct Reaction {
    enum class Kind { focus, break_start, break_end, camera_mic, update_available, startup_new,
                      startup_acknowledged, nap, awake };
    Kind kind = Kind::focus;
    bool active = false;                       // focus
    std::optional<std::uint32_t> minutes_left; // focus
    Json payload;                              // break_start, camera_mic: a copy of the payload
    std::string version;                       // update_available
    std::vector<std::string> names;            // startup_new
    bool pet_alert = true;                     // startup_new
    tray::NapState nap;                        // nap
    tray::AwakeState awake;                    // awake
};

// Which reaction an event starts, with the payload fields it reads; nothing for every other event.
std::optional<Reaction> match_reaction(std::string_view module, std::string_view name, const Json& payload);

// Runs a reaction (on the thread that calls it); the part that needs the host is posted to the
// host worker.
void run_reaction(App& app, Reaction reaction);

// The sink's body: may run on any thread; takes no lock of the program and never waits. A
// matched reaction is queued on the reaction worker.
void forward_module_event(App& app, std::string module, std::string name, Json payload);

// The sink that set-up installs into the host.
EventSink make_event_sink(App& app);

}  // namespace brisklet::app
