// The reactions' connection to the program: the pet's badge through the host, the tray refresh
// through the shell, the alert counters.
#include "app/reactions/app_reactions.h"

#include <gtest/gtest.h>

#include "app/tray.h"
#include "core/usage.h"
#include "tests/app/support/fake_app.h"

namespace brisklet::app {
namespace {

// Each test gets a fresh fake program holding one module manifest, pet.desktop, and opens the
// host's window before the test body runs.
class AppReactions : public ::testing::Test {
protected:
    void SetUp() override {
        // The host is changed only while its lock is held, and the lock is released when SetUp
        // returns.
        auto lock = fake_.app->lock_host();
        fake_.state.host->set_window_open(true);
    }
    testing::FakeModule& pet() { return fake_.module("pet.desktop"); }
    testing::FakeApp fake_{{testing::manifest("pet.desktop", true)}};
};

TEST_F(AppReactions, BadgeReachesThePetAsItsEmoji) {
    alerts::send_pet_alert(*fake_.app, std::string(alerts::kCameraBadge));
    alerts::send_pet_alert(*fake_.app, std::nullopt);
    // Both sends reach the pet as set_alert calls, and the second, with no badge, leaves the emoji
    // argument null.
    EXPECT_EQ(pet().calls, (std::vector<std::string>{"set_alert", "set_alert"}));
    EXPECT_EQ(pet().last_args, (Json{{"emoji", nullptr}}));
}

TEST_F(AppReactions, PetThatDoesNotRunRefusesSilently) {
    {
        // The inner block stops the pet under the host lock and releases that lock before the
        // send.
        auto lock = fake_.app->lock_host();
        fake_.state.host->stop(fake_.state.host->find("pet.desktop").value());
    }
    alerts::send_pet_alert(*fake_.app, std::string(alerts::kKeepAwakeBadge));
    // A pet that is not running gets no call at all, and the send raises nothing that fails the
    // test.
    EXPECT_TRUE(pet().calls.empty());
}

TEST_F(AppReactions, EnvironmentRefreshesTheProgramsTrayAndCountsAlerts) {
    // Recording is switched on so that count_usage changes the snapshot's counter.
    usage::set_record_enabled(true);
    reactions::ReactionEnv env = reactions::app_reaction_env(*fake_.app);
    // The environment points at the shared pet alert state, not at a state of its own.
    EXPECT_EQ(env.alerts.state, &alerts::pet_alert_state());
    env.refresh_tray();
    EXPECT_EQ(fake_.shell.jobs.size(), 1u);  // the tray rebuild, posted to the main loop
    // Reading the counter before and after keeps the check right whatever earlier tests counted.
    std::uint64_t before = usage::snapshot().counters["alert.camera_mic"];
    env.count_usage("alert.camera_mic");
    EXPECT_EQ(usage::snapshot().counters["alert.camera_mic"], before + 1);
}

TEST_F(AppReactions, FocusRunsOnlyWhenActiveWithMinutesLeft) {
    using tray::FocusKind;
    using tray::FocusState;
    struct Case {
        bool active;
        std::optional<std::uint32_t> minutes;
        FocusState want;
    };
    // Only an active focus with minutes given is running; missing minutes or an inactive focus
    // both give idle with 0 minutes.
    const Case cases[] = {{true, 12u, {FocusKind::running, 12}},
                          {true, std::nullopt, {FocusKind::idle, 0}},
                          {false, 7u, {FocusKind::idle, 0}}};
    for (const Case& c : cases) {
        tray::on_focus_changed(*fake_.app, c.active, c.minutes);
        EXPECT_EQ(tray::focus_state().get(), c.want) << c.active << " " << c.minutes.value_or(0);
    }
    // The last case is inactive, so the pet's last call carries focus false.
    EXPECT_EQ(pet().last_args, (Json{{"focus", false}}));
}

}  // namespace
}  // namespace brisklet::app
