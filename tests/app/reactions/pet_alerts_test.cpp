/*
 * Checks how the pet alert state picks one badge among an explicit alert, the new startup item
 * mark and keep-awake, and when each choice is sent. Every test drives the alert functions through
 * an AlertEnv whose send callback records the fake clock's whole second next to the badge. Sends
 * run only when the fake timing's queued threads run, so settle or run_until must come before
 * sent_ is read. A mark's expiry refresh is seen at second 301.
 */
#include "app/reactions/pet_alerts.h"

#include <gtest/gtest.h>

#include "tests/app/reactions/fake_timing.h"

namespace brisklet::app::alerts {
namespace {

using namespace std::chrono_literals;

// One recorded send, with defaulted equality so that whole vectors of sends compare in one check.
struct Sent {
    std::int64_t at;
    Badge badge;
    bool operator==(const Sent&) const = default;
};

// Prints a send in failure messages, writing null for an empty badge.
std::ostream& operator<<(std::ostream& out, const Sent& s) {
    return out << "{" << s.at << ", " << (s.badge ? *s.badge : std::string("null")) << "}";
}

const Badge kCamera = std::string(kCameraBadge);
const Badge kMicrophone = std::string(kMicrophoneBadge);
const Badge kNew = std::string(kNewItemBadge);
const Badge kAwake = std::string(kKeepAwakeBadge);
const Badge kNone = std::nullopt;

class PetAlerts : public ::testing::Test {
protected:
    AlertEnv env() {
        // The lambda captures this, so an AlertEnv is valid only while the fixture lives.
        return AlertEnv{&state_, [this](const Badge& badge) { sent_.push_back({timing_->seconds(), badge}); }, timing_};
    }
    // Lets the send threads started so far run.
    void settle() { timing_->run_ready(); }

    std::shared_ptr<testing::FakeTiming> timing_ = std::make_shared<testing::FakeTiming>();
    PetAlertState state_;
    std::vector<Sent> sent_;
};

TEST_F(PetAlerts, BadgeBytes) {
    // Only the constants' byte lengths are checked, not their content.
    EXPECT_EQ(kCameraBadge.size(), 4u);
    EXPECT_EQ(kMicrophoneBadge.size(), 7u);
    EXPECT_EQ(kNewItemBadge.size(), 4u);
    EXPECT_EQ(kKeepAwakeBadge.size(), 3u);
}

TEST_F(PetAlerts, PriorityCameraThenNewItemThenKeepAwake) {
    // Trace: keep-awake sends awake; the mark outranks it; the camera outranks the mark; clearing
    // the camera falls back to the mark; at 301 the expired mark falls back to awake; turning
    // keep-awake off leaves none.
    set_keep_awake(env(), true);
    mark_new_startup_item(env());
    set_explicit_alert(env(), kCamera);
    settle();
    set_explicit_alert(env(), kNone);
    settle();
    timing_->run_until(301s);  // the mark's expiry refresh
    set_keep_awake(env(), false);
    settle();
    EXPECT_EQ(sent_, (std::vector<Sent>{{0, kAwake}, {0, kNew}, {0, kCamera}, {0, kNew}, {301, kAwake}, {301, kNone}}));
}

TEST_F(PetAlerts, MicrophoneBadgeOutranksTheNewItemMark) {
    mark_new_startup_item(env());
    set_explicit_alert(env(), kMicrophone);
    settle();
    EXPECT_EQ(sent_.back(), (Sent{0, kMicrophone}));
}

TEST_F(PetAlerts, ALaterMarkOutlivesTheFirstExpiry) {
    mark_new_startup_item(env());
    settle();
    timing_->run_until(200s);
    // The second mark, set at 200, lasts until 500. The first expiry at 301 still finds it and
    // sends kNew, and the second expiry at 501 sends none, after which no thread waits.
    mark_new_startup_item(env());
    timing_->run_until(600s);
    EXPECT_EQ(sent_, (std::vector<Sent>{{0, kNew}, {200, kNew}, {301, kNew}, {501, kNone}}));
    EXPECT_EQ(timing_->waiting(), 0u);
}

TEST_F(PetAlerts, ClearingTheMarkDropsItAtOnceAndTheExpiryStillSends) {
    mark_new_startup_item(env());
    timing_->run_until(10s);
    // Clearing sends none at second 10, and the expiry queued by the mark still runs at 301 and
    // sends none again.
    clear_new_startup_item(env());
    timing_->run_until(400s);
    EXPECT_EQ(sent_, (std::vector<Sent>{{0, kNew}, {10, kNone}, {301, kNone}}));
}

TEST_F(PetAlerts, EqualChoicesAreSentAgain) {
    set_keep_awake(env(), true);
    // Equal choices are not merged: each call sends once.
    set_keep_awake(env(), true);
    settle();
    EXPECT_EQ(sent_, (std::vector<Sent>{{0, kAwake}, {0, kAwake}}));
}

TEST_F(PetAlerts, TheMarkLastsStrictlyLessThanThreeHundredSeconds) {
    mark_new_startup_item(env());
    // At 299 s the mark is still chosen, and at exactly 300 s it is gone, so it covers the
    // half-open span from 0 to 300 s.
    timing_->run_until(299s);
    EXPECT_EQ(state_.choose(timing_->steady_now()), kNew);
    timing_->run_until(300s);
    EXPECT_EQ(state_.choose(timing_->steady_now()), kNone);
}

}  // namespace
}  // namespace brisklet::app::alerts
