/*
 * Checks how module events become reactions and page events. match_reaction turns a module id,
 * event name and JSON payload into a Reaction only for the nine exact pairs listed, reading each
 * payload field with a fallback when it is missing or of the wrong type. forward_module_event
 * hands every event to the pages as a "module-event" straight away, while its reaction is queued
 * on a serial worker. Running that worker runs the reactions in event order, and what they hand to
 * the host worker runs after them in the same order, before the shell's posted jobs.
 */
#include "app/module_events.h"

#include <gtest/gtest.h>

#include "tests/app/support/fake_app.h"

using namespace brisklet;
using app::Reaction;
using app::match_reaction;

// Matching is exact on both module id and event name: a capital letter, a trailing space or a
// longer id such as "power.awake.x" gives no reaction.
TEST(ModuleEvents, OnlyTheNineEventsStartAReaction) {
    struct Case {
        const char* module;
        const char* name;
        Json payload;
        std::optional<Reaction::Kind> kind;
    };
    using K = Reaction::Kind;
    const Case cases[] = {
        {"disk.usage", "progress", Json::object(), std::nullopt},
        {"reminder.break", "focus", Json::object(), K::focus},
        {"reminder.break", "Focus", Json::object(), std::nullopt},
        {"reminder.break", "focus ", Json::object(), std::nullopt},
        {"reminder.break", "break", Json::object(), K::break_start},
        {"reminder.break", "break_end", nullptr, K::break_end},
        {"privacy.camera_mic", "state", "text", K::camera_mic},
        {"app.update", "available", {{"version", "1.0"}}, K::update_available},
        {"app.update", "available", {{"version", 3}}, std::nullopt},
        {"app.update", "available", nullptr, std::nullopt},
        {"autostart.watch", "new", Json::object(), K::startup_new},
        {"autostart.watch", "acknowledged", Json::object(), K::startup_acknowledged},
        {"pet.desktop", "nap", nullptr, K::nap},
        {"power.awake", "state", Json::object(), K::awake},
        {"power.awake.x", "state", Json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = match_reaction(c.module, c.name, c.payload);
        EXPECT_EQ(r.has_value(), c.kind.has_value()) << c.module << " " << c.name;
        if (r && c.kind) {
            EXPECT_EQ(r->kind, *c.kind) << c.module << " " << c.name;
        }
    }
}

TEST(ModuleEvents, PayloadFieldsFallBackToTheirDefaults) {
    const auto focus = [](Json p) { return *match_reaction("reminder.break", "focus", p); };
    // "active" is read only when given and "minutes_left" only as a non-negative whole number, so
    // 2.5 and -1 are both dropped and the unrelated "minutes" key is never used instead.
    EXPECT_TRUE(focus({{"active", true}, {"minutes_left", 2.5}}).active);
    EXPECT_FALSE(focus({{"active", true}, {"minutes_left", 2.5}}).minutes_left.has_value());
    EXPECT_FALSE(focus({{"minutes_left", 7}}).active);
    EXPECT_EQ(focus({{"minutes_left", 7}}).minutes_left, 7u);
    EXPECT_FALSE(focus({{"minutes_left", -1}, {"minutes", 3}}).minutes_left.has_value());

    const auto startup = [](Json p) { return *match_reaction("autostart.watch", "new", p); };
    // Each item's name is its "app_name" when that is a string, otherwise its "label" when that is
    // a string, and an item with neither is skipped: here null then "A" gives "A", a numeric label
    // is skipped, and "B" beats "C".
    const Reaction r = startup({{"items", {{{"app_name", nullptr}, {"label", "A"}}, {{"label", 5}}, {{"app_name", "B"}, {"label", "C"}}}},
                                {"pet_alert", "no"}});
    EXPECT_EQ(r.names, (std::vector<std::string>{"A", "B"}));
    // A non-boolean "pet_alert" such as "no" falls back to true; only an explicit false turns it
    // off.
    EXPECT_TRUE(r.pet_alert);
    EXPECT_TRUE(startup(Json::object()).names.empty());
    EXPECT_FALSE(startup({{"pet_alert", false}}).pet_alert);

    using app::tray::NapState;
    using app::tray::NapKind;
    const auto nap = [](Json p) { return match_reaction("pet.desktop", "nap", p)->nap; };
    // An active nap without a positive "ends_at" lasts until woken with end 0; ends_at 100 gives
    // until_time 100; an inactive nap or a null payload is not napping, whatever ends_at says.
    EXPECT_EQ(nap({{"active", true}}), (NapState{NapKind::until_woken, 0}));
    EXPECT_EQ(nap({{"active", true}, {"ends_at", -5}}), (NapState{NapKind::until_woken, 0}));
    EXPECT_EQ(nap({{"active", true}, {"ends_at", 100}}), (NapState{NapKind::until_time, 100}));
    EXPECT_EQ(nap({{"active", false}, {"ends_at", 100}}), (NapState{NapKind::not_napping, 0}));
    EXPECT_EQ(nap(nullptr), (NapState{NapKind::not_napping, 0}));

    using app::tray::AwakeState;
    using app::tray::AwakeMode;
    const auto awake = [](Json p) { return match_reaction("power.awake", "state", p)->awake; };
    EXPECT_EQ(awake({{"active", true}}), (AwakeState{AwakeMode::until_stopped, 0}));
    // The mode is matched with case, so "Idle" falls back to until_stopped; "ends_at" is kept only
    // for the minutes mode, so downloads with ends_at 9 still has 0.
    EXPECT_EQ(awake({{"active", true}, {"mode", "Idle"}}), (AwakeState{AwakeMode::until_stopped, 0}));
    EXPECT_EQ(awake({{"active", true}, {"mode", "idle"}}), (AwakeState{AwakeMode::until_idle, 0}));
    EXPECT_EQ(awake({{"active", true}, {"mode", "downloads"}, {"ends_at", 9}}), (AwakeState{AwakeMode::until_downloads, 0}));
    EXPECT_EQ(awake({{"active", true}, {"mode", "minutes"}}), (AwakeState{AwakeMode::minutes, 0}));
    EXPECT_EQ(awake({{"active", true}, {"mode", "minutes"}, {"ends_at", 60}}), (AwakeState{AwakeMode::minutes, 60}));
    EXPECT_EQ(awake({{"active", false}, {"mode", "idle"}}), (AwakeState{AwakeMode::not_active, 0}));
    EXPECT_EQ(awake({{"active", true}, {"mode", "minutes"}, {"ends_at", 60}, {"display_only", true}}),
              (AwakeState{AwakeMode::minutes, 60, true}));
    // display_only is set only by a boolean true, and an inactive state drops it.
    EXPECT_EQ(awake({{"active", true}, {"display_only", "yes"}}), (AwakeState{AwakeMode::until_stopped, 0}));
    EXPECT_EQ(awake({{"active", false}, {"display_only", true}}), (AwakeState{AwakeMode::not_active, 0}));
}

TEST(ModuleEvents, EveryEventReachesThePagesUnchanged) {
    brisklet::testing::FakeApp fake({brisklet::testing::manifest("fake.one")});
    // The payload is passed on unchanged, and a null payload stays null in the forwarded object.
    app::forward_module_event(*fake.app, "disk.usage", "progress", Json{{"done", 3}});
    app::forward_module_event(*fake.app, "app.update", "available", nullptr);
    const auto events = fake.shell.events_named("module-event");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].second.dump(), R"({"module":"disk.usage","name":"progress","payload":{"done":3}})");
    EXPECT_EQ(events[1].second.dump(), R"({"module":"app.update","name":"available","payload":null})");
}

// Events queue their reactions on one serial worker; its tick runs them in the order the events
// came, and what they post to the host worker keeps that order too.
TEST(ModuleEvents, ReactionsRunInEventOrderOnTheSerialWorker) {
    ModuleManifest pet = brisklet::testing::manifest("pet.desktop", true);
    // Companion mode lets the pet be shown, so the reactions below reach it.
    brisklet::testing::FakeApp fake({pet, brisklet::testing::manifest("reminder.break", true)},
                                    "schema_version = 1\nmode = \"companion\"\n");
    {
        auto lock = fake.app->lock_host();
        fake.app->host().set_window_open(true);
    }
    // Both workers are swapped for ones the test runs by hand, so the order of each stage can be
    // checked.
    auto reactions = std::make_shared<app::SerialWorker>();
    auto host = std::make_shared<app::SerialWorker>();
    fake.state.reaction_worker = reactions;
    fake.state.host_worker = host;
    // The break's windows need a monitor to open on.
    fake.shell.monitor_list = {shell::MonitorInfo{{0, 0, 1280, 800}, {0, 0, 1280, 760}, 1, true}};

    app::forward_module_event(*fake.app, "reminder.break", "focus", Json{{"active", true}, {"minutes_left", 5}});
    app::forward_module_event(*fake.app, "reminder.break", "break", Json{{"intensity", "light"}});
    app::forward_module_event(*fake.app, "reminder.break", "break_end", nullptr);
    app::forward_module_event(*fake.app, "reminder.break", "focus", Json{{"active", false}});
    EXPECT_EQ(fake.shell.events_named("module-event").size(), 4u) << "the pages hear of each event at once";
    EXPECT_EQ(host->run_pending(), 0u) << "nothing reaches the host before the reactions run";

    // All four queued reactions run in one pass, in the order the events came.
    EXPECT_EQ(reactions->run_pending(), 4u);
    // The last focus event was inactive, so the tray's focus state is back to its default.
    EXPECT_EQ(app::tray::focus_state().get(), app::tray::FocusState{}) << "the later focus event wins";
    host->run_pending();
    // Posted jobs run after the host worker's, so the break's windows open before its end closes
    // them.
    fake.shell.run_posted();
    EXPECT_FALSE(fake.shell.floating.empty()) << "the break opened its windows";
    EXPECT_TRUE(fake.shell.windows.empty()) << "and its end, handled after, closed them";
    const auto& pet_calls = fake.module("pet.desktop").calls;
    ASSERT_FALSE(pet_calls.empty());
    // The first focus event is the pet's first call, and its last arguments are from the inactive
    // focus event.
    EXPECT_EQ(pet_calls.front(), "set_focus");
    EXPECT_EQ(fake.module("pet.desktop").last_args, (Json{{"focus", false}})) << "the pet's focus as last sent";
}
