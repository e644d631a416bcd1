#include "app/run_events.h"

#include "app/main_window.h"

namespace brisklet::app {

void on_run_event(App& app, shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::exit_requested) {
        if (!event.code) event.prevent_exit = true;
        return;
    }
    count_window_minutes(app);
    auto lock = app.lock_host();
    app.host().stop_all();
}

}  // namespace brisklet::app
