/*
 * Embedded manifest text for the telemetry module, read by read_embedded_manifest with kStopText
 * in the module's constructor; its daily_ping toggle, off by default, gates the ping, and its
 * preview action names the "preview" call.
 */
#pragma once

#include <string_view>

namespace brisklet::modules::telemetry {

inline constexpr std::string_view kManifest = R"json({
  "id": "app.telemetry",
  "name_key": "module.telemetry.name",
  "description_key": "module.telemetry.description",
  "platforms": ["windows", "macos"],
  "group": "other",
  "default_enabled": true,
  "resident": true,
  "toggles": [{"id": "daily_ping", "label_key": "module.telemetry.daily_ping", "default": false}],
  "actions": [{"id": "preview", "label_key": "module.telemetry.preview", "shows_result": true}],
  "always_on": true
}
)json";

inline constexpr std::string_view kStopText = "telemetry manifest is valid";

}  // namespace brisklet::modules::telemetry
