/*
 * Holds the module's manifest as a raw JSON string literal and the fixed text kStopText, both
 * compile-time constants of the extensions namespace.
 */
#pragma once

#include <string_view>

namespace brisklet::modules::extensions {

inline constexpr std::string_view kManifest = R"json({
  "id": "browser.extensions",
  "name_key": "module.extensions.name",
  "description_key": "module.extensions.description",
  "platforms": ["windows", "macos"],
  "group": "security",
  "default_enabled": true,
  "resident": false,
  "toggles": []
}
)json";

inline constexpr std::string_view kStopText = "extensions manifest is valid";

}  // namespace brisklet::modules::extensions
