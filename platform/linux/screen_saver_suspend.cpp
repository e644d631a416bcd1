#include "platform/linux/screen_saver_suspend.h"

#include <cstdlib>

#include "platform/linux/x_functions.h"

namespace brisklet::platform {

std::optional<std::string> ScreenSaverSuspend::hold() {
    if (display_) return std::nullopt;
    const XFunctions& x = x_functions();
    if (!x.open_display || !x.close_display || !x.sync || !x.ss_query_extension || !x.ss_query_version ||
        !x.ss_suspend)
        return std::string("the X screen-saver library (libXss) is not installed");
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return std::string("no X display");
    Display* display = x.open_display(nullptr);
    if (!display) return "cannot open the X display " + std::string(name);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Suspend came with version 1.1; asking an older server for it would be a protocol error.
    if (!x.ss_query_extension(display, &event_base, &error_base) || !x.ss_query_version(display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 1)) {
        x.close_display(display);
        return "the X server " + std::string(name) + " cannot suspend its screen saver";
    }
    x.ss_suspend(display, True);
    x.sync(display, False);
    display_ = display;
    return std::nullopt;
}

void ScreenSaverSuspend::release() {
    if (!display_) return;
    const XFunctions& x = x_functions();
    auto* display = static_cast<Display*>(display_);
    display_ = nullptr;
    x.ss_suspend(display, False);
    x.close_display(display);  // flushes the request; the server would also resume on the close alone
}

}  // namespace brisklet::platform
