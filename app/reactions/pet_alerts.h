#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/reactions/timing.h"

// The pet's alert badge: three inputs fed by the reactions, one badge chosen by a fixed
// priority and sent to the pet after every change.
namespace brisklet::app::alerts {

inline constexpr std::string_view kCameraBadge = "\xF0\x9F\x93\xB7";              // U+1F4F7
inline constexpr std::string_view kMicrophoneBadge = "\xF0\x9F\x8E\x99\xEF\xB8\x8F";  // U+1F399 U+FE0F
inline constexpr std::string_view kNewItemBadge = "\xF0\x9F\x86\x95";             // U+1F195
inline constexpr std::string_view kKeepAwakeBadge = "\xE2\x98\x95";               // U+2615

inline constexpr std::chrono::seconds kNewItemLasts{300};
// The expiry refresh comes a second after the mark lapses, so that it no longer counts.
inline constexpr std::chrono::seconds kNewItemExpiry{301};

using Badge = std::optional<std::string>;

// The three inputs. Its mutex is held only while a field changes or the badge is chosen.
class PetAlertState {
public:
    Badge choose(std::chrono::steady_clock::time_point now) const;
    void set_explicit(Badge badge);
    void set_new_until(std::optional<std::chrono::steady_clock::time_point> until);
    void set_keep_awake(bool on);

private:
    mutable std::mutex mutex_;
    Badge explicit_alert_;
    std::optional<std::chrono::steady_clock::time_point> new_until_;
    bool keep_awake_ = false;
};

// The process-wide state: it starts without a badge and is never saved.
PetAlertState& pet_alert_state();

// What the operations reach: the state, the send to the pet (never waits; its answer dropped)
// and time.
struct AlertEnv {
    PetAlertState* state = nullptr;
    std::function<void(const Badge&)> send_pet_alert;
    std::shared_ptr<Timing> timing;
};

// Each operation changes one input, then refreshes. A refresh chooses the badge and sends it at
// once, also when it equals the last one sent; the send only queues the call to the pet, so
// badges reach it in the order they were chosen.
void set_explicit_alert(const AlertEnv& env, Badge badge);
void mark_new_startup_item(const AlertEnv& env);
void clear_new_startup_item(const AlertEnv& env);
void set_keep_awake(const AlertEnv& env, bool on);
void refresh_pet_alert(const AlertEnv& env);

}  // namespace brisklet::app::alerts
