#pragma once

#include <string>

namespace brisklet::platform {

// Shows a desktop notification (org.freedesktop.Notifications.Notify on the session bus) from
// any thread: the call is made from the main loop without waiting for its answer, so nothing
// is shown when the loop does not run or no notification service answers. Linked from
// brisklet_platform_gio.
void show_desktop_notice(const std::string& app_name, const std::string& title, const std::string& body);

}  // namespace brisklet::platform
