/*
 * Embeds the module's manifest as a raw JSON string, with a second text constant beside it; the
 * PetModule constructor passes both to read_embedded_manifest to build its base.
 */
#pragma once

#include <string_view>

namespace brisklet::modules::pet {

// Ten toggles are listed, but PetModule copies only nine into PetShared flags; in_pro has no flag
// there, so on_toggle leaves everything unchanged for it. The single form choice defaults to
// tabby.
inline constexpr std::string_view kManifest = R"json({
  "id": "pet.desktop",
  "name_key": "module.pet.name",
  "description_key": "module.pet.description",
  "platforms": ["windows", "macos"],
  "group": "companion",
  "default_enabled": true,
  "resident": true,
  "toggles": [
    {"id": "wander", "label_key": "module.pet.wander", "default": true},
    {"id": "roam_screens", "label_key": "module.pet.roam_screens", "default": true},
    {"id": "in_fullscreen", "label_key": "module.pet.in_fullscreen", "default": true},
    {"id": "react_pointer", "label_key": "module.pet.react_pointer", "default": true},
    {"id": "fade_under_pointer", "label_key": "module.pet.fade_under_pointer", "default": true},
    {"id": "map_away", "label_key": "module.pet.map_away", "default": true},
    {"id": "map_busy", "label_key": "module.pet.map_busy", "default": true},
    {"id": "map_disk", "label_key": "module.pet.map_disk", "default": true},
    {"id": "map_night", "label_key": "module.pet.map_night", "default": true},
    {"id": "in_pro", "label_key": "module.pet.in_pro", "default": false}
  ],
  "choices": [
    {
      "id": "form",
      "label_key": "module.pet.form",
      "options": [{"value": "tabby", "label_key": "module.pet.form.tabby", "image": "/pet/forms/tabby.webp"}],
      "default": "tabby"
    }
  ]
}
)json";

// Given together with kManifest to read_embedded_manifest in the PetModule constructor.
inline constexpr std::string_view kStopText = "pet manifest is valid";

}  // namespace brisklet::modules::pet
