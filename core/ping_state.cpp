/*
 * Keeps the daily ping's state file in step with the counting switch. One process-wide mutex and a
 * generation number are shared by set_enabled and every save. load_ping_state records the
 * generation it saw, and save_ping_state writes only while counting is on and the generation is
 * unchanged. A state loaded before a switch therefore never overwrites what the switch did.
 * new_installation_id makes the random version-4 id stored in the file.
 */
#include "core/ping_state.h"

#include <mutex>
#include <random>

#include "base/text.h"
#include "core/json_record.h"
#include "core/state_file.h"
#include "platform/data_dir.h"
#include "platform/random.h"

namespace brisklet::usage {
namespace {

// Held by `set_enabled` for the whole switch and by every save, so that a save either lands
// before a switch-off deletes the file or sees that counting went off.
struct FileGuard {
    std::mutex mutex;
    std::uint64_t generation = 1;  // moves on at every switch
};

FileGuard& guard() {
    static FileGuard g;
    return g;
}

// The three scalar members may be absent. unsent may be absent or null, giving no counts;
// otherwise every member must be an unsigned integer, and the first failure ends the read with its
// error.
Result<State> read_state(const ParsedJson& parsed) {
    JsonRecordReader reader(parsed.value, &parsed.source, "");
    TRY(reader.expect_object("the ping state"));
    State state;
    state.id = TRY(reader.optional_string("id"));
    state.since = TRY(reader.optional_u64("since"));
    state.last_day = TRY(reader.optional_u64("last_day"));
    const Json* unsent = TRY(reader.member("unsent"));
    if (unsent == nullptr || unsent->is_null()) return state;
    JsonRecordReader counts = reader.child("unsent");
    TRY(counts.expect_object("a map of counts"));
    // Members are walked for their keys only; each value is read and checked through the child
    // reader's required_u64.
    for (const auto& [key, value] : unsent->items()) {
        (void)value;
        state.unsent[key] = TRY(counts.required_u64(key));
    }
    return state;
}

}  // namespace

State State::read(const std::filesystem::path& path) { return state_file::read_record<State>(path, read_state); }

std::string State::to_file_text() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Absent members are written as null instead of being left out, so every file has all four
    // keys.
    out["id"] = id ? nlohmann::ordered_json(*id) : nullptr;
    out["since"] = since ? nlohmann::ordered_json(*since) : nullptr;
    out["last_day"] = last_day ? nlohmann::ordered_json(*last_day) : nullptr;
    nlohmann::ordered_json counts = nlohmann::ordered_json::object();
    for (const auto& [key, n] : unsent) counts[key] = n;  // the map is already in byte order
    out["unsent"] = std::move(counts);
    return state_file::pretty_text(out);
}

std::filesystem::path ping_file() { return platform::app_data_file(kPingFileName); }

void set_enabled(bool on, const std::filesystem::path& file) {
    auto& g = guard();
    std::lock_guard lock(g.mutex);
    // set_record_enabled reports the previous setting. The generation moves only on a real change,
    // which makes every state loaded before it unsaveable.
    bool was_on = set_record_enabled(on);
    if (was_on != on) ++g.generation;
    if (!on) {
        std::error_code ignored;
        // A missing file or a failed removal is ignored.
        std::filesystem::remove(file, ignored);
        return;
    }
    if (!was_on) merge_counts(State::read(file).unsent);
}

State load_ping_state(const std::filesystem::path& file, std::uint64_t now) {
    std::uint64_t generation;
    {
        std::lock_guard lock(guard().mutex);
        // The generation is read before the file, so a switch that lands between the two reads
        // still turns this state's save into a no-op.
        generation = guard().generation;
    }
    State state = State::read(file);
    state.generation = generation;
    // A new id and start time exist only in memory until save_ping_state writes them.
    if (!state.id) state.id = new_installation_id();
    if (!state.since) state.since = now;
    return state;
}

void save_ping_state(const std::filesystem::path& file, State& state) {
    // The snapshot is taken outside the lock and lands in state even when the write below is
    // refused.
    state.unsent = snapshot().counters;
    auto& g = guard();
    std::lock_guard lock(g.mutex);
    // Checked under the same lock that set_enabled holds for its whole switch.
    if (!record_enabled() || state.generation != g.generation) return;
    state_file::write(file, state.to_file_text());
}

std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes) {
    // Sets the high nibble of byte 6 to 4 and the top two bits of byte 8 to 10, e.g. 0xAB becomes
    // 0x4B and 0xFF becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    const std::span<const std::uint8_t> all(bytes);
    // Groups of 4, 2, 2, 2 and 6 bytes give 8-4-4-4-12 hex digits.
    return lower_hex(all.subspan(0, 4)) + '-' + lower_hex(all.subspan(4, 2)) + '-' + lower_hex(all.subspan(6, 2)) +
           '-' + lower_hex(all.subspan(8, 2)) + '-' + lower_hex(all.subspan(10));
}

std::string new_installation_id() {
    std::array<std::uint8_t, 16> bytes{};
    // When fill_random fails, each byte takes the low 8 bits of one std::random_device draw.
    if (!platform::fill_random(bytes)) {
        std::random_device device;  // the system's source by another road
        for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
    }
    return uuid_v4_text(bytes);
}

}  // namespace brisklet::usage
