#pragma once

#include <optional>
#include <string>

namespace brisklet::platform {

// Whether a systemd unit is active, asked of org.freedesktop.systemd1 over D-Bus (the session bus
// for the user's manager, else the system bus): ActiveState "active" is true, any other state or
// a unit the manager has not loaded false; none when the manager cannot be asked.
std::optional<bool> systemd_unit_active(bool user, const std::string& unit);

}  // namespace brisklet::platform
