#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brisklet::usage {

inline constexpr std::size_t kMaxCounterKeys = 300;

// Fixed keys counted by the shell and the reactions.
inline constexpr std::string_view kWindowOpen = "app.window_open";
inline constexpr std::string_view kWindowMinutes = "app.window_minutes";
inline constexpr std::string_view kAlertCameraMic = "alert.camera_mic";
inline constexpr std::string_view kAlertStartupItem = "alert.startup_item";
inline constexpr std::string_view kAlertOpened = "alert.opened";

using Counters = std::map<std::string, std::uint64_t>;
using SettingsPairs = std::map<std::string, std::string>;

// A copy of the record's two maps, taken together.
struct Snapshot {
    Counters counters;
    SettingsPairs settings;
};

// At most 64 bytes, 2 to 4 dot-separated parts, each non-empty and made of a-z, 0-9 and "_".
bool is_valid_key(std::string_view key);

// A valid key with a value of 1 to 40 bytes of a-z, 0-9, ".", "_" and "-".
bool is_valid_snapshot_entry(std::string_view key, std::string_view value);

// Adds n to the key's counter while counting is on. Invalid keys and n = 0 are dropped; a new
// key is dropped once 300 keys are counted; sums saturate.
void count(std::string_view key, std::uint64_t n = 1);

Snapshot snapshot();

// Replaces the settings snapshot with the pairs that pass the entry rule, whether counting is on or not.
void set_settings_snapshot(SettingsPairs pairs);

// The record's side of switching counting on and off: off also empties the counters and the
// settings snapshot. The ping's stored state is handled by `set_enabled` (core/ping_state.h).
// Answers whether counting was on before.
bool set_record_enabled(bool on);
bool record_enabled();

// Adds stored counts to the live counters by the rules of `count`, if counting is still on.
void merge_counts(const Counters& stored);

// After a successful send: takes each sent count off its live counter, removing the key when
// nothing is left; counts added meanwhile remain.
void subtract_sent(const Counters& sent);

// The key a successful module call is counted under: module id "." method, except for the
// read-only methods (none then).
std::optional<std::string> module_call_key(std::string_view module_id, std::string_view method);

// Whether a key sent by a page may be counted: it begins with "page.", "onboarding." or "error.".
bool is_page_usage_key(std::string_view key);

// The open time of the main window in whole minutes, to the nearest minute.
std::uint64_t window_minutes(std::uint64_t open_seconds);

}  // namespace brisklet::usage
