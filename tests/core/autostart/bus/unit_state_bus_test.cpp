// Run on a session bus of its own (dbus-run-session); the system bus is pointed at it too.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/systemd_units.h"
#include "tests/support/fake_service.h"

TEST(UnitStateBus, ActiveStateFromTheManager) {
    const char* session = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!session) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
    using brisklet::platform::systemd_unit_active;
    EXPECT_EQ(systemd_unit_active(true, "a.service"), std::nullopt);  // no manager on the bus yet

    brisklet::testing::FakeService manager("tests/core/autostart/bus/fake_systemd.py",
                                           {"a.service=active", "b.service=inactive", "c.service=activating"});
    ASSERT_TRUE(manager.ready());
    struct Case {
        bool user;
        const char* unit;
        std::optional<bool> running;
    } cases[] = {{true, "a.service", true},   {false, "a.service", true}, {true, "b.service", false},
                 {true, "c.service", false},  {true, "gone.service", false}};
    for (const auto& c : cases) EXPECT_EQ(systemd_unit_active(c.user, c.unit), c.running) << c.unit;
}
