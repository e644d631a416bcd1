// The argument objects that native code builds (signed integers, as C++ literals make them), fed
// to the real modules' methods: the tray's menu calls and the reactions' calls to the pet.
#include <gtest/gtest.h>

#include "app/tray.h"
#include "modules/awake/awake.h"
#include "modules/pet/pet.h"
#include "platform/clock.h"
#include "tests/modules/support/service_host.h"
#include "tests/support/temp_dir.h"

using namespace brisklet;

namespace {

// Power request that always succeeds and does nothing, so the awake module can run without
// touching the system's power settings.
class NoPower final : public platform::PowerRequest {
public:
    std::optional<platform::PowerFailure> set(platform::PowerKind) override { return std::nullopt; }
    void clear(platform::PowerKind) override {}
};

// Awake module on a fake clock with zero received bytes and zero processor times, started at once
// so its methods can be called straight away.
struct AwakeHost {
    brisklet::testing::TempDir dir;
    brisklet::testing::FakeClock clock;
    brisklet::testing::RecordedThreads threads;
    std::unique_ptr<brisklet::testing::ServiceHost<modules::AwakeModule>> service;

    AwakeHost() {
        modules::awake::Services s;
        s.power_request = [](std::string_view) { return std::make_unique<NoPower>(); };
        // The fake clock sets the module's time, so a timed stay's "ends_at" is exactly now plus
        // the minutes in seconds.
        s.now = clock.clock();
        s.received_bytes = [] { return std::optional<std::uint64_t>(0); };
        s.cpu_times = [] { return std::optional<platform::CpuTimes>(platform::CpuTimes{0, 0}); };
        s.threads = threads.starter();
        service = std::make_unique<brisklet::testing::ServiceHost<modules::AwakeModule>>(
            dir.path(), std::make_unique<modules::AwakeModule>(std::move(s)));
        service->start();
    }
};

// A pet whose window is never made: its methods run, nothing is drawn.
struct PetHost {
    brisklet::testing::TempDir dir;
    std::unique_ptr<brisklet::testing::ServiceHost<modules::PetModule>> service;

    PetHost() {
        auto module = std::make_unique<modules::PetModule>(dir.path() / "lings", [](MainThreadRunner) {
            modules::pet::PetEnvironment e;
            // The runner runs each main-thread job at once on the calling thread.
            e.runner = std::make_shared<const std::function<void(MainThreadJob)>>([](MainThreadJob job) { job(); });
            e.monotonic = [] { return 100.0; };
            e.unix_seconds = [] { return std::uint64_t{1'700'000'000}; };
            e.pointer = [] { return std::optional<std::pair<double, double>>(); };
            e.wake_on_pointer_motion = [](std::function<void()>) { return false; };
            e.desktop = [] { return modules::pet::DesktopState{}; };
            e.idle_seconds = [] { return std::optional<double>(); };
            e.cpu_times = [] { return std::optional<platform::CpuTimes>(); };
            e.local_hour = [] { return std::optional<int>(12); };
            e.free_share = [] { return std::optional<double>(0.5); };
            e.count = [](std::string_view) {};
            // Creation always fails, and the short create and probe timeouts keep a failed window
            // from holding up the test.
            e.create = [](std::vector<modules::pet::FrameImage>) { return false; };
            e.render = [](modules::pet::RenderRequest) {};
            e.probe = [](bool) { return std::vector<modules::pet::FloorSpan>{}; };
            e.show = [] {};
            e.set_hidden = [](bool) {};
            e.destroy = [] {};
            e.create_timeout = 0.05;
            e.probe_timeout = 0.05;
            return e;
        });
        service = std::make_unique<brisklet::testing::ServiceHost<modules::PetModule>>(dir.path(), std::move(module));
        service->start();
    }
};

TEST(NativeCalls, EveryTrayMenuCallIsAcceptedByItsModule) {
    AwakeHost awake;
    PetHost pet;
    ASSERT_TRUE(awake.service->status().is(ModuleStatus::Kind::running));
    ASSERT_TRUE(pet.service->status().is(ModuleStatus::Kind::running));
    // The fake clock's time, against which the timed awake replies are checked.
    const std::uint64_t now = awake.clock.get();

    // What each item must leave behind, read from the module's answer or its events.
    struct Case {
        const char* item;
        std::function<void(const Json& reply)> check;
    };
    const auto awake_for = [&](std::uint64_t minutes) {
        return [&, minutes](const Json& reply) {
            // For 30 minutes the reply must hold ends_at equal to now + 1800.
            EXPECT_EQ(reply, Json({{"active", true}, {"mode", "minutes"}, {"minutes", minutes}, {"ends_at", now + minutes * 60}}));
        };
    };
    const auto awake_mode = [](const char* mode) {
        return [mode](const Json& reply) { EXPECT_EQ(reply, Json({{"active", true}, {"mode", mode}})); };
    };
    const auto napping = [&](std::optional<std::uint64_t> minutes) {
        // The nap is checked from the last event the pet sent, not from the call's reply.
        return [&pet, minutes](const Json&) {
            const auto events = pet.service->events.take();
            ASSERT_FALSE(events.empty());
            const Json& nap = events.back().payload;
            EXPECT_EQ(nap["active"], true);
            if (minutes) {
                // The end is counted from the system clock: a nap with minutes has one, an open nap none.
                ASSERT_TRUE(nap.contains("ends_at")) << nap;
                const std::uint64_t wall = platform::now_unix_seconds();
                // The end must lie within 5 seconds before the system time read here plus the
                // minutes; for 30 minutes and system time W, from W + 1795 to W + 1800.
                EXPECT_GE(nap["ends_at"].get<std::uint64_t>(), wall + *minutes * 60 - 5) << nap;
                EXPECT_LE(nap["ends_at"].get<std::uint64_t>(), wall + *minutes * 60) << nap;
            } else {
                EXPECT_TRUE(nap["ends_at"].is_null()) << nap;
            }
        };
    };
    const Case cases[] = {
        {"awake_30", awake_for(30)},
        {"awake_60", awake_for(60)},
        {"awake_120", awake_for(120)},
        {"awake_downloads", awake_mode("downloads")},
        {"awake_idle", awake_mode("idle")},
        {"awake_forever", awake_mode("forever")},
        {"awake_stop", [](const Json& reply) { EXPECT_EQ(reply["active"], false); }},
        {"nap_30", napping(30)},
        {"nap_60", napping(60)},
        {"nap_woken", napping(std::nullopt)},
        {"nap_wake", [&pet](const Json&) { EXPECT_EQ(pet.service->call("status").value()["nap"], false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // Each tray item must map to a call; calls for "power.awake" go to the awake host and all
        // others to the pet host.
        const auto call = app::tray::menu_call(c.item);
        ASSERT_TRUE(call);
        ModuleHost& host = call->module == "power.awake" ? *awake.service->host : *pet.service->host;
        // Earlier events are dropped first so a nap check sees only what this call sent.
        pet.service->events.take();
        Result<Json> reply = host.call(call->module, call->method, call->args);
        ASSERT_TRUE(reply.ok()) << reply.error().display();
        c.check(*reply);
    }
}

TEST(NativeCalls, ReactionCallsToThePetAreAccepted) {
    PetHost pet;
    // As the reactions, the focus change and the break screens build them.
    const Json calls[][2] = {
        {"set_alert", Json{{"emoji", "\xE2\x98\x95"}}},
        {"set_alert", Json{{"emoji", nullptr}}},
        {"set_focus", Json{{"focus", true}}},
        {"set_active", Json{{"active", false}}},
        {"reload", Json::object()},
    };
    for (const auto& [method, args] : calls) {
        // The method name is stored as JSON in the table, so it is read back out as a string.
        Result<Json> reply = pet.service->call(method.get<std::string>(), args);
        EXPECT_TRUE(reply.ok()) << method << " " << args << ": " << (reply.ok() ? "" : reply.error().display());
    }
}

}  // namespace
