/*
 * Holds the app.launch module's manifest as JSON built into the program, with one "at_login"
 * toggle that defaults off, and the text read_embedded_manifest stops with if that JSON does not
 * read.
 */
#pragma once

#include <string_view>

namespace brisklet::modules::launch {

inline constexpr std::string_view kManifest = R"json({
  "id": "app.launch",
  "name_key": "module.launch.name",
  "description_key": "module.launch.description",
  "platforms": ["windows", "macos"],
  "group": "other",
  "default_enabled": true,
  "resident": true,
  "toggles": [{"id": "at_login", "label_key": "module.launch.at_login", "default": false}],
  "always_on": true
}
)json";

inline constexpr std::string_view kStopText = "launch manifest is valid";

}  // namespace brisklet::modules::launch
