/*
 * Holds the disk.usage module's manifest as a compile-time JSON string. It gives the id, name and
 * description keys, the windows and macos platforms, and two toggles, duplicates and snapshots,
 * both on by default. It also offers a snapshots_keep choice of 5, 10 or 20, with "10" as the
 * default, and a clear_snapshots action carrying a confirm key. kStopText is a second string
 * constant kept beside it.
 */
#pragma once

#include <string_view>

namespace brisklet::modules::disk_usage {

inline constexpr std::string_view kManifest = R"json({
  "id": "disk.usage",
  "name_key": "module.disk_usage.name",
  "description_key": "module.disk_usage.description",
  "platforms": ["windows", "macos"],
  "group": "disk",
  "default_enabled": true,
  "resident": false,
  "toggles": [
    {"id": "duplicates", "label_key": "module.disk_usage.duplicates", "default": true},
    {"id": "snapshots", "label_key": "module.disk_usage.snapshots", "default": true}
  ],
  "choices": [
    {
      "id": "snapshots_keep",
      "label_key": "module.disk_usage.snapshots_keep",
      "options": [
        {"value": "5", "label_key": "module.disk_usage.keep_5"},
        {"value": "10", "label_key": "module.disk_usage.keep_10"},
        {"value": "20", "label_key": "module.disk_usage.keep_20"}
      ],
      "default": "10"
    }
  ],
  "actions": [
    {
      "id": "clear_snapshots",
      "label_key": "module.disk_usage.clear_snapshots",
      "confirm_key": "module.disk_usage.clear_snapshots_confirm"
    }
  ]
}
)json";

inline constexpr std::string_view kStopText = "disk.usage manifest is valid";

}  // namespace brisklet::modules::disk_usage
