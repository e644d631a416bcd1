/*
 * Tests the telemetry module through a ServiceHost: a fake fetch answers or fails each ping, a
 * fake clock sets the UTC day, and the ping loop is driven by calling its tick directly, one call
 * per second. The fixture turns the usage switch off before and after each test so counts and the
 * ping file do not carry over. The TelemetryOverHttps tests swap in the real system fetch against
 * a local TLS server, trusted through CURL_CA_BUNDLE, to check the posted body, a switch-off
 * during a send and a stop that ends a held request.
 */
#include "modules/telemetry/telemetry.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/external/https.h"
#include "platform/capped_process.h"
#include "tests/core/external/tls_test_server.h"
#include "tests/modules/support/fake_fetch.h"
#include "tests/modules/support/service_host.h"
#include "tests/support/temp_dir.h"

namespace brisklet {
namespace {

namespace fs = std::filesystem;
using modules::TelemetryModule;
using testing::FakeClock;
using testing::FakeFetch;
using testing::RecordedThreads;
using testing::ServiceHost;
using testing::TempDir;

constexpr std::uint64_t kDay = 86400;
// Noon on a whole day number: kNoon / kDay is the day compared with the stored last_day, and
// (kNoon / kDay + 1) * kDay is the midnight that starts the next day.
constexpr std::uint64_t kNoon = 19700 * kDay + 43200;

struct Telemetry : ::testing::Test {
    TempDir dir;
    FakeClock clock;
    FakeFetch fetch;
    RecordedThreads threads;
    fs::path file = dir / "data/ping.json";
    std::unique_ptr<ServiceHost<TelemetryModule>> telemetry;

    modules::telemetry::Services services() {
        return {clock.clock(), fetch.fetch(), threads.starter(), file, "https://usage.example/v2/ping",
                [] { return std::string("linux-debian-12"); }};
    }
    void SetUp() override {
        // usage keeps its switch and counters outside the fixture, so each test starts from off
        // and stopped, with no file from an earlier test.
        usage::set_enabled(false, file);
        clock.set(kNoon);
    }
    void TearDown() override {
        telemetry.reset();
        usage::set_enabled(false, file);
    }
    void start(bool daily_ping, std::optional<modules::telemetry::Services> given = std::nullopt) {
        telemetry = std::make_unique<ServiceHost<TelemetryModule>>(dir.path(),
                                                                   std::make_unique<TelemetryModule>(given ? *given : services()));
        // The toggle is set before start, so the module starts with pinging already on or off.
        telemetry->set_toggle("daily_ping", daily_ping);
        telemetry->start();
        ASSERT_TRUE(telemetry->status().is(ModuleStatus::Kind::running));
    }
    void tick(std::uint64_t seconds) {
        // One call stands for one second of the ping thread; tests pass the number of seconds to
        // step through.
        for (std::uint64_t i = 0; i < seconds; ++i) telemetry->module->loop()->tick();
    }
    void store(const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
};

TEST_F(Telemetry, OffFromTheStartCountsSendsAndWritesNothing) {
    start(false);
    usage::count("page.disk");
    // 300 seconds to the first send plus a full hour-long cycle: with the toggle off nothing is
    // sent and no file appears.
    tick(300 + 3600);
    EXPECT_EQ(fetch.count(), 0u);
    EXPECT_FALSE(fs::exists(file));
    Json preview = telemetry->call("preview").value();
    EXPECT_EQ(preview["endpoint"], "https://usage.example/v2/ping");
    EXPECT_EQ(preview["body"]["id"], "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(preview["body"]["days"], 0);
    EXPECT_EQ(preview["body"]["counts"], Json::object());
    // Pings leave only through the loop; the module has no send method to call.
    EXPECT_EQ(telemetry->call("send").error().key(), "error.module.unknown_method");
}

TEST_F(Telemetry, OnePingPerUtcDayWithTheCompactBody) {
    // The stored start lies three days before kNoon, which the body reports as days 3.
    store(R"({"id": "11111111-2222-4333-8444-555555555555", "since": )" + std::to_string(kNoon - 3 * kDay) + "}");
    start(true);
    usage::set_settings_snapshot({{"app.mode", "companion"}, {"app.language", "zh_cn"}});
    usage::count("page.disk", 2);
    usage::count("app.window_open");
    fetch.answer("ok");
    tick(299);
    EXPECT_EQ(fetch.count(), 0u);
    tick(1);
    ASSERT_EQ(fetch.count(), 1u);
    FakeFetch::Request sent = fetch.requests()[0];
    EXPECT_EQ(sent.args, (std::vector<std::string>{"--header", "Content-Type: application/json", "--data-binary", "@-",
                                                    "https://usage.example/v2/ping"}));
    // Counts and state keys come out in sorted order; version and channel are not among the
    // services, so they come from the program itself.
    EXPECT_EQ(sent.body, R"({"id":"11111111-2222-4333-8444-555555555555","version":"0.3.0","os":"linux-debian-12",)"
                         R"("channel":"official","days":3,"counts":{"app.window_open":1,"page.disk":2},)"
                         R"("state":{"app.language":"zh_cn","app.mode":"companion"}})");
    EXPECT_EQ(sent.time_limit, 15u);
    EXPECT_EQ(sent.cap, 262144u);
    // A successful ping clears the live counters and the stored unsent counts and records the day
    // it was sent on.
    EXPECT_TRUE(usage::snapshot().counters.empty());
    usage::State stored = usage::State::read(file);
    EXPECT_EQ(stored.last_day, kNoon / kDay);
    EXPECT_TRUE(stored.unsent.empty());

    usage::count("page.disk");
    clock.advance(3600);
    tick(3600);
    EXPECT_EQ(fetch.count(), 1u) << "the same UTC day sends nothing more";
    EXPECT_EQ(usage::State::read(file).unsent, (usage::Counters{{"page.disk", 1}}));
    // Moving the clock to the next day's midnight lets the next cycle send a second ping.
    clock.set((kNoon / kDay + 1) * kDay);  // midnight UTC
    tick(3600);
    EXPECT_EQ(fetch.count(), 2u);
}

TEST_F(Telemetry, AFailedPingKeepsTheCountsAndTriesAnHourLater) {
    start(true);
    usage::count("page.disk", 3);
    fetch.fail("Could not resolve host");
    // A failed ping keeps the counters live and in the file and leaves last_day unset, so the day
    // still counts as unsent.
    tick(300);
    EXPECT_EQ(usage::snapshot().counters, (usage::Counters{{"page.disk", 3}}));
    usage::State stored = usage::State::read(file);
    EXPECT_FALSE(stored.last_day);
    EXPECT_EQ(stored.unsent, (usage::Counters{{"page.disk", 3}}));
    fetch.answer("");
    // The retry comes 3600 ticks after the failure: 3599 of them send nothing, the next one sends.
    tick(3599);
    EXPECT_EQ(fetch.count(), 1u);
    tick(1);
    EXPECT_EQ(fetch.count(), 2u);
    EXPECT_TRUE(usage::snapshot().counters.empty());
}

TEST_F(Telemetry, CountsMadeDuringTheSendStay) {
    start(true);
    usage::count("page.disk", 3);
    usage::count("page.search", 1);
    // The hook runs inside the fetch, after the body was built. Before: disk 3, search 1; during:
    // disk +2, ling 1; a successful send removes only what it carried, leaving disk 2 and ling 1.
    fetch.shared->during = [] {
        usage::count("page.disk", 2);
        usage::count("page.ling", 1);
    };
    tick(300);
    EXPECT_EQ(usage::snapshot().counters, (usage::Counters{{"page.disk", 2}, {"page.ling", 1}}));
}

TEST_F(Telemetry, StoredCountsReturnAtTheNextStartAndSavesFollowTheClock) {
    // The key with a space is not loaded; only page.disk comes back at start.
    store(R"({"id": "abc", "since": 10, "unsent": {"page.disk": 5, "bad key": 1}})");
    fetch.fail("offline");
    start(true);
    EXPECT_EQ(usage::snapshot().counters, (usage::Counters{{"page.disk", 5}}));
    tick(300);  // the first cycle's failed send saves
    EXPECT_EQ(usage::State::read(file).unsent, (usage::Counters{{"page.disk", 5}}));
    usage::count("page.disk");
    // Saves fall on the failed send at 300, then every 600th tick of the next hour-long cycle: 300
    // + 599 = 899 still shows 5, the tick at 900 writes 6.
    tick(599);
    EXPECT_EQ(usage::State::read(file).unsent, (usage::Counters{{"page.disk", 5}}));
    tick(1);  // the 600th second of the next cycle
    EXPECT_EQ(usage::State::read(file).unsent, (usage::Counters{{"page.disk", 6}}));

    // Repeated switching on (onboarding sets the toggle again) adds nothing.
    telemetry->set_toggle("daily_ping", true);
    // Switching on while already on must not load the stored counts again, which would turn the
    // live 6 into 12.
    telemetry->set_toggle("daily_ping", true);
    EXPECT_EQ(usage::snapshot().counters, (usage::Counters{{"page.disk", 6}}));

    usage::count("page.disk");
    // The stop's save carries the count made after the last save, 6 + 1, and keeps the stored id.
    telemetry->host->stop(0);  // stop saves once more
    EXPECT_EQ(usage::State::read(file).unsent, (usage::Counters{{"page.disk", 7}}));
    EXPECT_EQ(usage::State::read(file).id, "abc");
}

TEST_F(Telemetry, SwitchingOffDeletesTheFileAndOnAgainMakesANewId) {
    start(true);
    tick(600);
    std::string first = *usage::State::read(file).id;
    telemetry->set_toggle("daily_ping", false);
    EXPECT_FALSE(fs::exists(file));
    // An hour of ticks while off must not bring the file back.
    tick(3600);
    EXPECT_FALSE(fs::exists(file));
    telemetry->set_toggle("daily_ping", true);
    tick(600);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NE(*usage::State::read(file).id, first);
}

TEST_F(Telemetry, PreviewMergesStoredCountsUnderTheLiveOnes) {
    start(false);
    // Stored after start with the toggle off, with a start one day after kNoon.
    store(R"({"id": "stored-id", "since": )" + std::to_string(kNoon + kDay) + R"(, "unsent": {"page.disk": 9, "page.ling": 4}})");
    // The recording switch alone gives live counts while the stored ones stay in the file. Preview
    // merges them with the live value winning: disk shows the live 1 over the stored 9, ling keeps
    // the stored 4.
    usage::set_record_enabled(true);  // live counts without the merge
    usage::count("page.disk", 1);
    Json body = telemetry->call("preview").value()["body"];
    EXPECT_EQ(body["id"], "stored-id");
    EXPECT_EQ(body["days"], 0) << "a start in the future counts no days";
    EXPECT_EQ(body["counts"], Json({{"page.disk", 1}, {"page.ling", 4}}));
    EXPECT_EQ(body["os"], "linux-debian-12");
    EXPECT_EQ(usage::State::read(file).id, "stored-id") << "preview writes nothing";
}

TEST_F(Telemetry, AThreadThatCannotStartFailsTheStart) {
    // The ping thread's start is made to fail, so the module ends as failed with the telemetry
    // thread error.
    threads.fail("ping");
    telemetry = std::make_unique<ServiceHost<TelemetryModule>>(dir.path(), std::make_unique<TelemetryModule>(services()));
    telemetry->start();
    ASSERT_TRUE(telemetry->status().is(ModuleStatus::Kind::failed));
    EXPECT_EQ(telemetry->status().error->key(), "error.telemetry.thread");
}

class TelemetryOverHttps : public Telemetry {
protected:
    void SetUp() override {
        Telemetry::SetUp();
        // Skips when curl or the local server is missing; otherwise curl trusts the server's own
        // CA through CURL_CA_BUNDLE until TearDown unsets it.
        if (!fs::exists(platform::curl_program())) GTEST_SKIP() << "curl is not installed";
        if (!server.ready()) GTEST_SKIP() << "could not start the local HTTPS server";
        setenv("CURL_CA_BUNDLE", server.ca_file().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("CURL_CA_BUNDLE");
        Telemetry::TearDown();
    }
    modules::telemetry::Services real(const std::string& path) {
        modules::telemetry::Services s = services();
        // Only fetch and ping_url change; clock, threads and file stay the fakes, so ticks still
        // drive the loop.
        s.fetch = modules::system_fetch();
        s.ping_url = server.url(path);
        return s;
    }
    // Built after the base fixture's dir, so its folder already exists.
    testing::TlsTestServer server{dir.path()};
};

TEST_F(TelemetryOverHttps, ThePostCarriesTheBody) {
    start(true, real("/echo"));
    usage::count("page.disk");
    tick(300);
    std::string request = server.last_request();
    // rfind from position 0 can only match at the start, so this checks the request line itself.
    EXPECT_EQ(request.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(request.find(R"("counts":{"page.disk":1})"), std::string::npos) << request;
    EXPECT_EQ(usage::State::read(file).last_day, kNoon / kDay);
}

TEST_F(TelemetryOverHttps, SwitchingOffDuringASendLeavesNoFile) {
    start(true, real("/held"));
    usage::count("page.disk");
    // The ping runs on its own thread because the server holds the request open; wait_held returns
    // once the request has arrived.
    std::thread ping([this] { tick(300); });
    server.wait_held();
    // Switching off while the send is under way removes the file at once.
    telemetry->set_toggle("daily_ping", false);
    EXPECT_FALSE(fs::exists(file));
    server.release_held();
    ping.join();
    EXPECT_FALSE(fs::exists(file)) << "the send's save must not bring back the forgotten id";
    EXPECT_TRUE(usage::snapshot().counters.empty());
}

// The program ends its modules before it ends: a ping still waiting for the server must not
// leave its curl behind. The server here holds the request open, so only the stop can end it.
TEST_F(TelemetryOverHttps, StoppingEndsAPingUnderWay) {
    // Shared so the test can read what net::fetch_https returned after the ping thread has ended.
    auto outcome = std::make_shared<std::optional<Result<std::string>>>();
    modules::telemetry::Services s = real("/held");
    s.fetch = [outcome](const std::vector<std::string>& args, const std::optional<std::string>& body,
                        std::uint64_t limit, std::uint64_t cap, const platform::ProcessStop* stop) {
        Result<std::string> r = net::fetch_https(args, body, limit, cap, stop);
        *outcome = r;
        return r;
    };
    start(true, s);
    usage::count("page.disk");
    std::thread ping([this] { tick(300); });
    server.wait_held();
    // The stop reaches the fetch through its ProcessStop and ends curl; only then can the ping
    // thread be joined, and the server is released afterwards so no answer can arrive first.
    telemetry->host->stop(0);
    ping.join();
    server.release_held();
    ASSERT_TRUE(outcome->has_value());
    ASSERT_FALSE((*outcome)->ok()) << "the held request answered";
    EXPECT_EQ(testing::detail_of((*outcome)->error()), "stopped") << (*outcome)->error().debug();
}

// The thread ticks the seconds that only count together: the tick after them must be the one
// that saves (or ends the cycle), at 300 s, then at every 600th second of the hour-long cycles.
TEST_F(Telemetry, IdleTicksEndWhereTheLoopSavesOrSends) {
    // Empty stored counts and a failing fetch: every cycle ends in a failed send, and that failure
    // also saves.
    store(R"({"id": "abc", "since": 10, "unsent": {}})");
    fetch.fail("offline");
    start(true);
    auto& loop = *telemetry->module->loop();
    std::uint64_t second = 0, saves = 0;
    // Save points: 300 for the first send, every 600 s after it up to 3300, then 3900, where the
    // second cycle's failed send saves.
    for (std::uint64_t expected : {300, 900, 1500, 2100, 2700, 3300, 3900}) {
        usage::count("page.disk");
        ++saves;
        // idle_ticks is the number of coming seconds that do nothing, so the file still shows
        // saves - 1 until the tick after them writes it.
        const std::uint64_t idle = loop.idle_ticks();
        for (std::uint64_t i = 0; i < idle; ++i) loop.tick();
        EXPECT_EQ(usage::State::read(file).unsent["page.disk"], saves - 1) << "before " << expected;
        loop.tick();
        second += idle + 1;
        EXPECT_EQ(second, expected);
        EXPECT_EQ(usage::State::read(file).unsent["page.disk"], saves) << "at " << expected;
    }
    EXPECT_EQ(fetch.count(), 2u);  // the cycle ends at 300 s and 3900 s
}

}  // namespace
}  // namespace brisklet
