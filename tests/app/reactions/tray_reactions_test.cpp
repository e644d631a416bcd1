/*
 * Checks how the tray reactions turn camera and microphone events, startup items, update notices,
 * nap states and keep-awake states into shared tray records, pet badges, usage counts and tray
 * refreshes. The fixture's ReactionEnv records badges, the fake second of each refresh, and
 * counted keys, all on one fake clock. SetUp resets the shared tray records, since they outlive a
 * test. Badges are recorded only when the fake timing's queued send threads run, so last_badge
 * runs them first. Timed nap and keep-awake states queue their later refreshes as delayed threads
 * on the same clock.
 */
#include "app/reactions/tray_reactions.h"

#include <gtest/gtest.h>

#include "tests/app/reactions/fake_timing.h"

namespace brisklet::app::reactions {
namespace {

using namespace std::chrono_literals;
using alerts::Badge;
using Names = std::vector<std::string>;

const Badge kCamera = std::string(alerts::kCameraBadge);
const Badge kMicrophone = std::string(alerts::kMicrophoneBadge);
const Badge kNew = std::string(alerts::kNewItemBadge);
const Badge kAwake = std::string(alerts::kKeepAwakeBadge);

class TrayReactions : public ::testing::Test {
protected:
    void SetUp() override {
        // The tray records are process-wide, so each test starts by emptying them.
        tray::update_notice().set(std::nullopt);
        tray::startup_names().set({});
        tray::camera_mic_use().set({});
        tray::nap_state().set({});
        tray::awake_state().set({});
        // The alert state is the fixture's own, not the program's, so tests never share marks.
        env_.alerts = alerts::AlertEnv{&alert_state_, [this](const Badge& b) { badges_.push_back(b); }, timing_};
        env_.refresh_tray = [this] { refreshes_.push_back(timing_->seconds()); };
        env_.count_usage = [this](std::string_view key) { counted_.emplace_back(key); };
    }
    std::uint64_t unix_at(std::int64_t seconds) const {
        // A fake-clock second as the fake Unix time: 90 gives kUnixStart + 90, the value unix_now
        // returns at that second.
        return testing::FakeTiming::kUnixStart + static_cast<std::uint64_t>(seconds);
    }
    // The badge sent last, once the send threads have run.
    Badge last_badge() {
        timing_->run_ready();
        // A text marker in place of an absent badge keeps "nothing sent" apart from a sent
        // nullopt.
        if (badges_.empty()) return std::string("<nothing sent>");
        return badges_.back();
    }

    std::shared_ptr<testing::FakeTiming> timing_ = std::make_shared<testing::FakeTiming>();
    alerts::PetAlertState alert_state_;
    ReactionEnv env_;
    std::vector<Badge> badges_;
    std::vector<std::int64_t> refreshes_;
    std::vector<std::string> counted_;
};

TEST_F(TrayReactions, MicrophoneAppsSkipTheSystemAndNamelessOnes) {
    // Only the two entries named "A" survive. "B" is a system app, the third has no name, the
    // fourth's name is a number, and "x" is not an object. The last "A", with no system field,
    // counts as not a system app, and duplicates are kept.
    Json payload = Json::parse(R"({"camera": null, "pet_alert": true, "microphone": {"apps": [
        {"name": "A", "system": false}, {"name": "B", "system": true}, {"system": false}, {"name": 5}, "x",
        {"name": "A"}]}})");
    camera_mic(env_, payload);
    tray::CameraMicUse use = tray::camera_mic_use().get();
    EXPECT_EQ(use.mic_apps, (Names{"A", "A"}));
    EXPECT_FALSE(use.camera);
    EXPECT_TRUE(use.microphone);
    // A null camera with the microphone in use gives the microphone badge, one count and one
    // refresh.
    EXPECT_EQ(last_badge(), kMicrophone);
    EXPECT_EQ(counted_, (Names{"alert.camera_mic"}));
    EXPECT_EQ(refreshes_.size(), 1u);
}

TEST_F(TrayReactions, CameraAndMicrophoneStatesAsTheyReachTheTray) {
    struct Case {
        const char* payload;
        std::optional<Names> names;
        bool camera, microphone;
        Badge badge;
        bool counted;
    };
    const Case kCases[] = {
        // Both in use: the camera's badge, the names from the microphone only.
        {R"({"camera": {"apps": [{"name": "Cam"}]}, "microphone": {"apps": []}, "pet_alert": true})", Names{}, true,
         true, kCamera, true},
        {R"({"camera": {}, "microphone": {"apps": [{"name": "M"}]}, "pet_alert": true})", Names{"M"}, true, true,
         kCamera, true},
        // Camera only: an empty list, not none.
        {R"({"camera": true, "pet_alert": true})", Names{}, true, false, kCamera, true},
        // Any non-null value counts as in use; apps that are not an array give no names.
        {R"({"microphone": 0, "pet_alert": true})", Names{}, false, true, kMicrophone, true},
        {R"({"microphone": {"apps": {"name": "X"}}, "pet_alert": true})", Names{}, false, true, kMicrophone, true},
        // No alert wanted: the tray still shows the device, nothing is counted, the badge is cleared.
        {R"({"camera": {}, "pet_alert": false})", Names{}, true, false, std::nullopt, false},
        {R"({"camera": {}})", Names{}, true, false, std::nullopt, false},
        {R"({"camera": {}, "pet_alert": "yes"})", Names{}, true, false, std::nullopt, false},
        // Nothing in use: no names at all.
        {R"({"camera": null, "microphone": null, "pet_alert": true})", std::nullopt, false, false, std::nullopt, false},
        {R"("state")", std::nullopt, false, false, std::nullopt, false},
        {"null", std::nullopt, false, false, std::nullopt, false},
    };
    for (const Case& c : kCases) {
        // SetUp runs again so that each case starts from empty tray records. counted_ and badges_
        // are cleared here because SetUp does not clear them.
        SetUp();
        counted_.clear();
        badges_.clear();
        // The camera badge set first shows that every case replaces it, with nullopt when no alert
        // is wanted.
        alert_state_.set_explicit(kCamera);  // an earlier badge that the event replaces
        camera_mic(env_, Json::parse(c.payload));
        tray::CameraMicUse use = tray::camera_mic_use().get();
        EXPECT_EQ(use.mic_apps, c.names) << c.payload;
        EXPECT_EQ(use.camera, c.camera) << c.payload;
        EXPECT_EQ(use.microphone, c.microphone) << c.payload;
        EXPECT_EQ(last_badge(), c.badge) << c.payload;
        EXPECT_EQ(counted_.size(), c.counted ? 1u : 0u) << c.payload;
    }
}

TEST_F(TrayReactions, RepeatedCameraEventsCountEachTime) {
    Json payload = Json::parse(R"({"camera": {}, "pet_alert": true})");
    camera_mic(env_, payload);
    camera_mic(env_, payload);
    // Repeated events are not merged: each one counts.
    EXPECT_EQ(counted_, (Names{"alert.camera_mic", "alert.camera_mic"}));
}

TEST_F(TrayReactions, StartupNamesListedOnceAndEveryWantedEventCountsAndRenews) {
    // The duplicate "A" is listed once, in order of first appearance.
    startup_items(env_, {"A", "B", "A"}, true);
    timing_->run_until(100s);
    startup_items(env_, {"A"}, true);
    EXPECT_EQ(tray::startup_names().get(), (Names{"A", "B"}));
    EXPECT_EQ(counted_, (Names{"alert.startup_item", "alert.startup_item"}));
    EXPECT_EQ(refreshes_.size(), 2u);
    // The second mark runs until second 400, so the first expiry (301) still shows it.
    timing_->run_until(350s);
    EXPECT_EQ(last_badge(), kNew);
    timing_->run_until(402s);
    // Second 402 is past the second mark's expiry refresh at 401, so the badge is cleared.
    EXPECT_EQ(last_badge(), std::nullopt);
}

TEST_F(TrayReactions, StartupNamesWithoutAnAlertChangeNoBadge) {
    // With no alert wanted, the names are stored and the tray is refreshed, but no mark, count or
    // badge follows, even after 400 s.
    startup_items(env_, {"A"}, false);
    timing_->run_until(400s);
    EXPECT_EQ(tray::startup_names().get(), (Names{"A"}));
    EXPECT_TRUE(counted_.empty());
    EXPECT_TRUE(badges_.empty());
    EXPECT_EQ(refreshes_.size(), 1u);
}

TEST_F(TrayReactions, AcknowledgementEmptiesTheListAndDropsTheMarkAtOnce) {
    startup_items(env_, {"A"}, true);
    EXPECT_EQ(last_badge(), kNew);
    timing_->run_until(10s);
    // Acknowledging at second 10 clears the list, sends none at once and refreshes at 10.
    startup_acknowledged(env_);
    EXPECT_TRUE(tray::startup_names().get().empty());
    EXPECT_EQ(last_badge(), std::nullopt);
    EXPECT_EQ(refreshes_, (std::vector<std::int64_t>{0, 10}));
}

TEST_F(TrayReactions, UpdateNoticeKeepsTheLatestVersion) {
    // Each notice replaces the last and refreshes the tray, but touches no badge.
    update_available(env_, "0.4.0");
    update_available(env_, "0.5.0");
    EXPECT_EQ(tray::update_notice().get(), "0.5.0");
    EXPECT_EQ(refreshes_.size(), 2u);
    EXPECT_TRUE(badges_.empty());
}

TEST_F(TrayReactions, TimedNapRebuildsTheMenuEachMinuteUntilItEnds) {
    // Trace: a refresh at 0, then one each minute. At 60 the end at 90 is still ahead, and at 120
    // it has passed, so that refresh is the last. The stored record itself is left as given.
    nap_state(env_, {tray::NapKind::until_time, unix_at(90)});
    EXPECT_EQ(refreshes_, (std::vector<std::int64_t>{0})) << "the minutes wait on the timer";
    timing_->run_all();
    EXPECT_EQ(refreshes_, (std::vector<std::int64_t>{0, 60, 120}));
    EXPECT_EQ(tray::nap_state().get(), (tray::NapState{tray::NapKind::until_time, unix_at(90)}));
}

TEST_F(TrayReactions, NapAlreadyOverOrUntilWokenRefreshesOnce) {
    // At second 500 an end of 400 is already past, so only the immediate refresh happens.
    // Until-woken and not-napping states also refresh once, and run_all finds no loop to run.
    timing_->run_until(500s);
    nap_state(env_, {tray::NapKind::until_time, unix_at(400)});
    nap_state(env_, {tray::NapKind::until_woken, 0});
    nap_state(env_, {tray::NapKind::not_napping, 0});
    timing_->run_all();
    EXPECT_EQ(refreshes_, (std::vector<std::int64_t>{500, 500, 500}));
    EXPECT_TRUE(badges_.empty());
}

TEST_F(TrayReactions, ALaterNapEventEndsTheOlderLoopAtItsNextCheck) {
    // At second 90 another event changes the record; the older loop's check at 120 stops it.
    timing_->start_thread_after(90s, [] { tray::nap_state().set({tray::NapKind::until_woken, 0}); });
    nap_state(env_, {tray::NapKind::until_time, unix_at(600)});
    timing_->run_all();
    // No refresh after 120 shows that the loop ended there instead of running to its end at 600.
    EXPECT_EQ(refreshes_, (std::vector<std::int64_t>{0, 60, 120}));
}

TEST_F(TrayReactions, KeepAwakeSetsTheBadgeFirstAndTimedModesRefreshEachMinute) {
    // Trace: the end at 150 gives refreshes at 0, 60 and 120, and one at 180, the first check past
    // the end. The awake badge is the first one sent.
    awake_state(env_, {tray::AwakeMode::minutes, unix_at(150)});
    timing_->run_all();
    EXPECT_EQ(refreshes_, (std::vector<std::int64_t>{0, 60, 120, 180}));
    EXPECT_EQ(badges_.front(), kAwake);

    refreshes_.clear();
    // Switching off clears the badge, stores the state and refreshes once.
    awake_state(env_, {tray::AwakeMode::not_active, 0});
    EXPECT_EQ(last_badge(), std::nullopt);
    EXPECT_EQ(tray::awake_state().get(), (tray::AwakeState{tray::AwakeMode::not_active, 0}));
    EXPECT_EQ(refreshes_.size(), 1u);
}

TEST_F(TrayReactions, UntimedKeepAwakeModesRefreshOnce) {
    using tray::AwakeMode;
    // Modes with no end time set the awake badge and refresh once, with no per-minute loop.
    for (AwakeMode mode : {AwakeMode::until_downloads, AwakeMode::until_idle, AwakeMode::until_stopped}) {
        refreshes_.clear();
        awake_state(env_, {mode, 0});
        timing_->run_all();
        EXPECT_EQ(last_badge(), kAwake) << static_cast<int>(mode);
        EXPECT_EQ(refreshes_.size(), 1u) << static_cast<int>(mode);
    }
    // Minutes with an end already past: stored, one refresh, no loop.
    refreshes_.clear();
    // An end of 0 lies long before kUnixStart, so no loop starts.
    awake_state(env_, {AwakeMode::minutes, 0});
    timing_->run_all();
    EXPECT_EQ(refreshes_.size(), 1u);
}

}  // namespace
}  // namespace brisklet::app::reactions
