#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/usage.h"

// The daily ping's state file "ping.json" and the switch that turns counting on and off with it.
namespace brisklet::usage {

inline constexpr std::string_view kPingFileName = "ping.json";
inline constexpr std::uint64_t kDaySeconds = 86400;

// The contents of "ping.json".
struct State {
    std::optional<std::string> id;         // the installation id
    std::optional<std::uint64_t> since;    // first load after counting was switched on
    std::optional<std::uint64_t> last_day; // UTC day of the last successful ping
    Counters unsent;                       // the live counters at the last save
    // Not stored: which switching-on the state was loaded under (see `save_ping_state`).
    std::uint64_t generation = 0;

    // Every member may be missing; a missing, unreadable or malformed file gives an empty state.
    static State read(const std::filesystem::path& path);
    // Pretty JSON with two-space indentation: id, since, last_day, unsent (absent values as null).
    std::string to_file_text() const;
};

// "ping.json" in the data folder.
std::filesystem::path ping_file();

// Switches counting. Off empties the record and deletes the file (the id goes with it); on
// merges the file's unsent counts into the live counters, but only when counting was off, so a
// repeated switch-on never counts the stored counts twice.
void set_enabled(bool on, const std::filesystem::path& file);
inline void set_enabled(bool on) { set_enabled(on, ping_file()); }

// The stored state with an id (a new one when absent) and `since` (now when absent); nothing written.
State load_ping_state(const std::filesystem::path& file, std::uint64_t now);

// Stores the live counters as `unsent` and writes the file through a temporary sibling. Writes only while
// counting is on and has not been switched off since the state was loaded, so a save that races
// a switch-off never brings back the forgotten id. Errors are ignored.
void save_ping_state(const std::filesystem::path& file, State& state);

// A version-4 UUID (RFC 4122 variant) from 16 random bytes, in lower case 8-4-4-4-12 form.
std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes);
// A new installation id from the system's random source.
std::string new_installation_id();

}  // namespace brisklet::usage
