#pragma once

#include <chrono>

#include "app/app_state.h"
#include "app/shell/shell.h"

// The quick search panel: the window "quick" that the global shortcut shows on the monitor
// under the pointer and hides again, with its focus keeping and its idle teardown.
namespace brisklet::app {

inline constexpr double kQuickWidth = 720;
inline constexpr double kQuickMinHeight = 64;
inline constexpr double kQuickMaxHeight = 560;
inline constexpr std::chrono::seconds kQuickIdleTeardown{600};
inline constexpr std::chrono::milliseconds kRefocusDelay{150};
inline constexpr std::chrono::milliseconds kHoldGrace{500};
inline constexpr std::chrono::milliseconds kDeactivationSettle{150};

struct PanelPosition {
    double x = 0, y = 0;
};

// Where the panel goes on a monitor at (left, top) of width by height physical pixels and scale
// factor s: x = (width / s - 720) * 0.5 + left / s, y = (height / s) * 0.2 + top / s (logical).
PanelPosition quick_panel_position(double left, double top, double width, double height, double scale);
// The panel's height for a requested one: at least 64, at most 560.
double quick_panel_height(double requested);

// Shows the panel, or hides it when it is the active window. Runs on its own thread; the search
// module is started on the host worker and the showing goes on from there on the main loop.
void toggle_quick_panel(App& app);
// Hides the panel and starts the ten-minute countdown to its teardown. Any thread.
void quick_hide(App& app);
void quick_hold(App& app, bool on);
void quick_resize(App& app, double height);
void quick_focus(App& app);
// Window events of the panel: focus changes start a focus recovery, a deactivation a hide.
void on_quick_window_event(App& app, shell::WindowEvent event);
// The teardown when it is due at `now` and no showing or hiding came since it was set: the
// panel window goes, and the search module stops unless the main window exists. Answers
// whether a teardown is still pending. Main thread not needed.
bool quick_teardown_tick(App& app, std::chrono::steady_clock::time_point now);

}  // namespace brisklet::app
