/*
 * Keeps three badge inputs behind one mutex and picks a single badge from them. The order is: an
 * explicit alert first, then the new-item mark while its time has not passed, then keep-awake,
 * else none. Each operation changes one input, then refreshes, which chooses with the timing's
 * clock and sends through the env. Marking a new item also schedules a later refresh so the lapsed
 * mark leaves the badge.
 */
#include "app/reactions/pet_alerts.h"

namespace brisklet::app::alerts {

Badge PetAlertState::choose(std::chrono::steady_clock::time_point now) const {
    std::lock_guard lock(mutex_);
    // Example: no explicit alert, new_until = t + 300 s, keep-awake on. At t + 100 s the new-item
    // badge wins; at t + 301 s the keep-awake badge does.
    if (explicit_alert_) return explicit_alert_;
    if (new_until_ && now < *new_until_) return std::string(kNewItemBadge);
    if (keep_awake_) return std::string(kKeepAwakeBadge);
    return std::nullopt;
}

void PetAlertState::set_explicit(Badge badge) {
    std::lock_guard lock(mutex_);
    explicit_alert_ = std::move(badge);
}

void PetAlertState::set_new_until(std::optional<std::chrono::steady_clock::time_point> until) {
    std::lock_guard lock(mutex_);
    new_until_ = until;
}

void PetAlertState::set_keep_awake(bool on) {
    std::lock_guard lock(mutex_);
    keep_awake_ = on;
}

PetAlertState& pet_alert_state() {
    // A function-local static, built on first call and shared by every env.
    static PetAlertState state;
    return state;
}

void refresh_pet_alert(const AlertEnv& env) {
    env.send_pet_alert(env.state->choose(env.timing->steady_now()));
}

void set_explicit_alert(const AlertEnv& env, Badge badge) {
    env.state->set_explicit(std::move(badge));
    refresh_pet_alert(env);
}

void mark_new_startup_item(const AlertEnv& env) {
    env.state->set_new_until(env.timing->steady_now() + kNewItemLasts);
    refresh_pet_alert(env);
    // Nothing clears the mark when it lapses; this later refresh simply no longer sees it.
    env.timing->start_thread_after(kNewItemExpiry, [env] { refresh_pet_alert(env); });
}

void clear_new_startup_item(const AlertEnv& env) {
    env.state->set_new_until(std::nullopt);
    refresh_pet_alert(env);
}

void set_keep_awake(const AlertEnv& env, bool on) {
    env.state->set_keep_awake(on);
    refresh_pet_alert(env);
}

}  // namespace brisklet::app::alerts
