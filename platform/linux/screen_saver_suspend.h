#pragma once

#include <optional>
#include <string>

namespace brisklet::platform {

// Keeps the display on through the X server: a suspension of its screen-saver and DPMS timers
// (MIT-SCREEN-SAVER 1.1), made on a connection of its own. The server ends the suspension when
// that connection closes, so it stays open while held. Calls may wait on the X server: never
// make them on the GTK thread.
class ScreenSaverSuspend {
public:
    ScreenSaverSuspend() = default;
    ~ScreenSaverSuspend() { release(); }
    ScreenSaverSuspend(const ScreenSaverSuspend&) = delete;
    ScreenSaverSuspend& operator=(const ScreenSaverSuspend&) = delete;

    // Nothing when held (or already held); else why the server cannot hold the display.
    std::optional<std::string> hold();
    void release();
    bool held() const { return display_ != nullptr; }

private:
    void* display_ = nullptr;  // Display*
};

}  // namespace brisklet::platform
