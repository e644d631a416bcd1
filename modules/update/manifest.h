/*
 * Embeds the update module's manifest as JSON text; UpdateModule's constructor passes it, together
 * with kStopText, to read_embedded_manifest.
 */
#pragma once

#include <string_view>

namespace brisklet::modules::update {

inline constexpr std::string_view kManifest = R"json({
  "id": "app.update",
  "name_key": "module.update.name",
  "description_key": "module.update.description",
  "platforms": ["windows", "macos"],
  "group": "other",
  "default_enabled": true,
  "resident": true,
  "toggles": [{"id": "auto_check", "label_key": "module.update.auto_check", "default": true}],
  "actions": [{"id": "check_now", "label_key": "module.update.check_now"}],
  "always_on": true
}
)json";

inline constexpr std::string_view kStopText = "update manifest is valid";

}  // namespace brisklet::modules::update
