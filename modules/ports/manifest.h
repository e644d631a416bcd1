/*
 * Embeds the ports module's manifest as JSON text, paired with the text passed alongside it when
 * the manifest is read; it declares no toggles.
 */
#pragma once

#include <string_view>

namespace brisklet::modules::ports {

inline constexpr std::string_view kManifest = R"json({
  "id": "network.ports",
  "name_key": "module.ports.name",
  "description_key": "module.ports.description",
  "platforms": ["windows", "macos"],
  "group": "security",
  "default_enabled": true,
  "resident": false,
  "toggles": []
}
)json";

inline constexpr std::string_view kStopText = "ports manifest is valid";

}  // namespace brisklet::modules::ports
