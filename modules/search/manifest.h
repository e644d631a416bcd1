/*
 * Holds the search module's manifest as JSON text. It gives the module's id and translation keys,
 * the two platforms it runs on, its disk group, that it starts enabled, one toggle, and a
 * quick-key choice with three options.
 */
#pragma once

#include <string_view>

namespace brisklet::modules::search {

// A raw string literal, so the JSON needs no escaping.
inline constexpr std::string_view kManifest = R"json({
  "id": "search.files",
  "name_key": "module.search.name",
  "description_key": "module.search.description",
  "platforms": ["windows", "macos"],
  "group": "disk",
  "default_enabled": true,
  "resident": false,
  "toggles": [{"id": "quick", "label_key": "module.search.quick", "default": true}],
  "choices": [
    {
      "id": "quick_key",
      "label_key": "module.search.quick_key",
      "options": [
        {"value": "alt_space", "label_key": "module.search.quick_key.alt_space"},
        {"value": "alt_shift_space", "label_key": "module.search.quick_key.alt_shift_space"},
        {"value": "ctrl_alt_space", "label_key": "module.search.quick_key.ctrl_alt_space"}
      ],
      "default": "alt_space"
    }
  ]
}
)json";

inline constexpr std::string_view kStopText = "search manifest is valid";

}  // namespace brisklet::modules::search
