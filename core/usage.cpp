/*
 * Keeps one process-wide usage record behind a mutex: named counters and a settings snapshot. Keys
 * are checked before they reach the record. count and merge_counts add through add_locked, which
 * saturates sums and caps the number of keys, while subtract_sent takes off what a send delivered.
 * Counters only grow while counting is enabled, and switching it off empties both maps, so nothing
 * gathered earlier survives a later re-enable.
 */
#include "core/usage.h"

#include <array>
#include <limits>
#include <mutex>

#include "core/saturating.h"

namespace brisklet::usage {

namespace {

constexpr std::size_t kMaxKeyBytes = 64;
constexpr std::size_t kMaxValueBytes = 40;
constexpr std::size_t kMinKeyParts = 2;
constexpr std::size_t kMaxKeyParts = 4;

constexpr std::array<std::string_view, 5> kReadOnlyMethods = {"status", "pending", "forms", "summary", "store"};
constexpr std::array<std::string_view, 3> kPagePrefixes = {"page.", "onboarding.", "error."};

// The single shared state; every function here that reads or writes these fields locks mutex
// first.
struct UsageRecord {
    std::mutex mutex;
    bool enabled = false;
    Counters counters;
    SettingsPairs settings_snapshot;
};

// As a function-local static, it is built on first use, and its initialisation is thread-safe.
UsageRecord& record() {
    static UsageRecord r;
    return r;
}

bool is_key_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

bool is_value_byte(char c) { return is_key_byte(c) || c == '.' || c == '-'; }

// Caller holds the record's mutex and has checked the key.
void add_locked(UsageRecord& r, std::string_view key, std::uint64_t n) {
    auto it = r.counters.find(std::string(key));
    if (it != r.counters.end()) {
        it->second = saturating_add(it->second, n);
        return;
    }
    // Keys already held keep growing past the cap; only new keys are refused once 300 are held.
    if (r.counters.size() >= kMaxCounterKeys) return;
    r.counters.emplace(std::string(key), n);
}

}  // namespace

bool is_valid_key(std::string_view key) {
    if (key.empty() || key.size() > kMaxKeyBytes) return false;
    // parts is the number of dots plus one. A dot with an empty part before it, or a trailing dot
    // (part_length 0 at the end), rejects the key. Example: "a.b" gives 2 parts, while "a..b"
    // fails at the second dot.
    std::size_t parts = 1;
    std::size_t part_length = 0;
    for (char c : key) {
        if (c == '.') {
            if (part_length == 0) return false;
            ++parts;
            part_length = 0;
            continue;
        }
        if (!is_key_byte(c)) return false;
        ++part_length;
    }
    return part_length > 0 && parts >= kMinKeyParts && parts <= kMaxKeyParts;
}

bool is_valid_snapshot_entry(std::string_view key, std::string_view value) {
    if (!is_valid_key(key)) return false;
    if (value.empty() || value.size() > kMaxValueBytes) return false;
    for (char c : value)
        if (!is_value_byte(c)) return false;
    return true;
}

void count(std::string_view key, std::uint64_t n) {
    // The cheap checks run before the lock is taken. enabled is read under the lock, so a
    // concurrent switch-off cannot be followed by a late add.
    if (n == 0 || !is_valid_key(key)) return;
    auto& r = record();
    std::lock_guard lock(r.mutex);
    if (!r.enabled) return;
    add_locked(r, key, n);
}

Snapshot snapshot() {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    return Snapshot{r.counters, r.settings_snapshot};
}

void set_settings_snapshot(SettingsPairs pairs) {
    std::erase_if(pairs, [](const auto& pair) { return !is_valid_snapshot_entry(pair.first, pair.second); });
    auto& r = record();
    std::lock_guard lock(r.mutex);
    r.settings_snapshot = std::move(pairs);
}

bool set_record_enabled(bool on) {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    bool was = r.enabled;
    r.enabled = on;
    if (on) return was;
    r.counters.clear();
    r.settings_snapshot.clear();
    return was;
}

bool record_enabled() {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    return r.enabled;
}

void merge_counts(const Counters& stored) {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    if (!r.enabled) return;
    for (const auto& [key, n] : stored)
        if (n > 0 && is_valid_key(key)) add_locked(r, key, n);
}

void subtract_sent(const Counters& sent) {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    for (const auto& [key, n] : sent) {
        auto it = r.counters.find(key);
        if (it == r.counters.end()) continue;
        // A sent count at or above the live one removes the key, so the unsigned subtraction never
        // wraps. Example: live 5 and sent 3 leave 2.
        if (n >= it->second)
            r.counters.erase(it);
        else
            it->second -= n;
    }
}

std::optional<std::string> module_call_key(std::string_view module_id, std::string_view method) {
    for (auto read_only : kReadOnlyMethods)
        if (method == read_only) return std::nullopt;
    std::string key(module_id);
    key += '.';
    key += method;
    return key;
}

bool is_page_usage_key(std::string_view key) {
    for (auto prefix : kPagePrefixes)
        if (key.starts_with(prefix)) return true;
    return false;
}

std::uint64_t window_minutes(std::uint64_t open_seconds) {
    // Adding 30 before dividing rounds to the nearest minute: 89 s gives 119/60 = 1, and 90 s
    // gives 2. saturating_add keeps huge inputs from wrapping.
    return saturating_add(open_seconds, 30) / 60;
}

}  // namespace brisklet::usage
