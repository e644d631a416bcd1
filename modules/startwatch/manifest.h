/*
 * Embedded manifest text for the startup watch module, read by read_embedded_manifest with
 * kStopText in the module's constructor; its pet_alert toggle, on by default, sets the alert flag.
 */
#pragma once

#include <string_view>

namespace brisklet::modules::startwatch {

inline constexpr std::string_view kManifest = R"json({
  "id": "autostart.watch",
  "name_key": "module.startwatch.name",
  "description_key": "module.startwatch.description",
  "platforms": ["windows", "macos"],
  "group": "security",
  "default_enabled": true,
  "resident": true,
  "toggles": [{"id": "pet_alert", "label_key": "module.startwatch.pet_alert", "default": true}]
}
)json";

inline constexpr std::string_view kStopText = "startwatch manifest is valid";

}  // namespace brisklet::modules::startwatch
