/*
 * Embedded manifest of autostart.items, which the module's constructor reads together with
 * kStopText; it is not resident and declares no toggles.
 */
#pragma once

#include <string_view>

namespace brisklet::modules::autostart {

inline constexpr std::string_view kManifest = R"json({
  "id": "autostart.items",
  "name_key": "module.autostart.name",
  "description_key": "module.autostart.description",
  "platforms": ["windows", "macos"],
  "group": "security",
  "default_enabled": true,
  "resident": false,
  "toggles": []
}
)json";

inline constexpr std::string_view kStopText = "autostart manifest is valid";

}  // namespace brisklet::modules::autostart
