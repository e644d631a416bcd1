#include "app/run_events.h"

#include <chrono>
#include <cstdio>

#include "app/main_window.h"

namespace brisklet::app {
namespace {

// Longer than a module's own stop takes (the pet stops waiting for the main loop within 20 ms of a stop).
constexpr std::chrono::milliseconds kStopLimit{10'000};

}  // namespace

void on_run_event(App& app, shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::exit_requested) {
        if (!event.code) event.prevent_exit = true;
        return;
    }
    count_window_minutes(app);
    // After the host work posted before it; a job still running at the limit is left behind,
    // and the process ends without it.
    const bool stopped = finish_on_worker(*app.state.host_worker, [&app] {
        auto lock = app.lock_host();
        app.host().stop_all();
    }, kStopLimit);
    if (!stopped) std::fputs("the modules did not stop in time; ending without them\n", stderr);
}

}  // namespace brisklet::app
