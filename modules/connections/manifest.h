/*
 * Embeds the network.connections manifest that ConnectionsModule's constructor reads together with
 * kStopText; its toggle "live" is off by default.
 */
#pragma once

#include <string_view>

namespace brisklet::modules::connections {

inline constexpr std::string_view kManifest = R"json({
  "id": "network.connections",
  "name_key": "module.connections.name",
  "description_key": "module.connections.description",
  "platforms": ["windows", "macos"],
  "group": "security",
  "default_enabled": true,
  "resident": false,
  "toggles": [{"id": "live", "label_key": "module.connections.live", "default": false}]
}
)json";

inline constexpr std::string_view kStopText = "connections manifest is valid";

}  // namespace brisklet::modules::connections
