/*
 * Embedded manifest of privacy.camera_mic. It is resident and declares the pet_alert and history
 * toggles, both on by default, which start and on_toggle read. Its clear_history action, which
 * carries a confirmation text key, matches the method of the same name that call serves.
 */
#pragma once

#include <string_view>

namespace brisklet::modules::avmonitor {

inline constexpr std::string_view kManifest = R"json({
  "id": "privacy.camera_mic",
  "name_key": "module.avmonitor.name",
  "description_key": "module.avmonitor.description",
  "platforms": ["windows", "macos"],
  "group": "security",
  "default_enabled": true,
  "resident": true,
  "toggles": [
    {"id": "pet_alert", "label_key": "module.avmonitor.pet_alert", "default": true},
    {"id": "history", "label_key": "module.avmonitor.history", "default": true}
  ],
  "actions": [
    {
      "id": "clear_history",
      "label_key": "module.avmonitor.clear_history",
      "confirm_key": "module.avmonitor.clear_history_confirm"
    }
  ]
}
)json";

inline constexpr std::string_view kStopText = "camera/mic manifest is valid";

}  // namespace brisklet::modules::avmonitor
