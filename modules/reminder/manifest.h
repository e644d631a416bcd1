/*
 * Embeds the break reminder's manifest as JSON text: a resident companion module with five choices
 * and two actions. Each choice value is a string. read_settings parses the numeric ones as minutes
 * and multiplies them by 60, and matches intensity only against "light" and "strong", leaving any
 * other value at the ReminderSettings default. The two action ids match the preview and
 * start_focus methods that the module's call dispatches.
 */
#pragma once

#include <string_view>

namespace brisklet::modules::reminder {

// Defaults: a 3-minute break after every 120 minutes at medium intensity, and 25-minute focus
// periods followed by 5-minute breaks. Numeric option values must stay plain decimal numbers,
// since choice_number rejects any text that is not entirely a number and the setting then keeps
// its ReminderSettings default.
inline constexpr std::string_view kManifest = R"json({
  "id": "reminder.break",
  "name_key": "module.reminder.name",
  "description_key": "module.reminder.description",
  "platforms": ["windows", "macos"],
  "group": "companion",
  "default_enabled": true,
  "resident": true,
  "toggles": [],
  "choices": [
    {
      "id": "interval",
      "label_key": "module.reminder.interval",
      "options": [
        {"value": "30", "label_key": "module.reminder.minutes_30"},
        {"value": "45", "label_key": "module.reminder.minutes_45"},
        {"value": "60", "label_key": "module.reminder.minutes_60"},
        {"value": "90", "label_key": "module.reminder.minutes_90"},
        {"value": "120", "label_key": "module.reminder.minutes_120"},
        {"value": "180", "label_key": "module.reminder.minutes_180"},
        {"value": "240", "label_key": "module.reminder.minutes_240"}
      ],
      "default": "120"
    },
    {
      "id": "duration",
      "label_key": "module.reminder.duration",
      "options": [
        {"value": "1", "label_key": "module.reminder.minutes_1"},
        {"value": "3", "label_key": "module.reminder.minutes_3"},
        {"value": "5", "label_key": "module.reminder.minutes_5"}
      ],
      "default": "3"
    },
    {
      "id": "intensity",
      "label_key": "module.reminder.intensity",
      "options": [
        {"value": "light", "label_key": "module.reminder.intensity_light"},
        {"value": "medium", "label_key": "module.reminder.intensity_medium"},
        {"value": "strong", "label_key": "module.reminder.intensity_strong"}
      ],
      "default": "medium"
    },
    {
      "id": "focus_length",
      "label_key": "module.reminder.focus_length",
      "options": [
        {"value": "25", "label_key": "module.reminder.minutes_25"},
        {"value": "45", "label_key": "module.reminder.minutes_45"},
        {"value": "60", "label_key": "module.reminder.minutes_60"}
      ],
      "default": "25"
    },
    {
      "id": "focus_break",
      "label_key": "module.reminder.focus_break",
      "options": [
        {"value": "5", "label_key": "module.reminder.minutes_5"},
        {"value": "10", "label_key": "module.reminder.minutes_10"}
      ],
      "default": "5"
    }
  ],
  "actions": [
    {"id": "preview", "label_key": "module.reminder.preview"},
    {"id": "start_focus", "label_key": "module.reminder.start_focus"}
  ]
}
)json";

// Passed together with kManifest when the module reads its manifest at construction.
inline constexpr std::string_view kStopText = "reminder manifest is valid";

}  // namespace brisklet::modules::reminder
