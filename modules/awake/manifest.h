/*
 * Embeds the power.awake manifest that AwakeModule's constructor reads; its keep_display toggle,
 * on by default, is the one that start and on_toggle look up.
 */
#pragma once

#include <string_view>

namespace brisklet::modules::awake {

inline constexpr std::string_view kManifest = R"json({
  "id": "power.awake",
  "name_key": "module.awake.name",
  "description_key": "module.awake.description",
  "platforms": ["windows", "macos"],
  "group": "other",
  "default_enabled": true,
  "resident": true,
  "toggles": [{"id": "keep_display", "label_key": "module.awake.keep_display", "default": true}]
}
)json";

inline constexpr std::string_view kStopText = "awake manifest is valid";

}  // namespace brisklet::modules::awake
