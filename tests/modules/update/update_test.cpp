/*
 * Tests the update module: version comparison and parsing, the strict reading of the release
 * manifest, the update.json state file, the automatic check loop and the check_now method. A fake
 * fetch answers with manifests built by manifest(), a fake clock decides whether a day has passed
 * since the last check, and the loop is driven through auto_check()->tick(), one call per second,
 * with a wake-up at the first tick and every 1800th after. check_now runs on a recorded
 * update-check thread that the test runs itself; the last tests use a real thread and a local
 * HTTPS server through curl.
 */
#include "modules/update/update.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/capped_process.h"
#include "tests/core/external/tls_test_server.h"
#include "tests/modules/support/fake_fetch.h"
#include "tests/modules/support/service_host.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace brisklet {
namespace {

namespace fs = std::filesystem;
using modules::UpdateModule;
using modules::update::Release;
using testing::FakeClock;
using testing::FakeFetch;
using testing::RecordedThreads;
using testing::ServiceHost;
using testing::TempDir;

constexpr std::uint64_t kDay = 86400;

// Its default url is the one release() holds, so a newer version read from it compares equal to
// release(version); the size field has no place in Release.
std::string manifest(std::string_view version, std::string_view url = "https://brisklet.app/download/0.4.0") {
    return R"({"version": ")" + std::string(version) + R"(", "url": ")" + std::string(url) +
           R"(", "notes": {"en": "Faster scans\nA new ling", "de": "Schneller"}, "size": 12})";
}

Release release(std::string version) {
    return {std::move(version), "https://brisklet.app/download/0.4.0", {{"de", "Schneller"}, {"en", "Faster scans\nA new ling"}}};
}

TEST(Versions, NewerThanThisProgram) {
    // This program's version is 0.3.0 in these cases: missing pieces count as zero, a fourth piece
    // counts, 0.4.0-beta is newer, but no suffix after - or + lifts 0.3.0 above itself and v1.0
    // does not read.
    for (std::string_view v : {"0.3.1", "0.10", "1", "0.3.0.1", "0.4.0-beta"})
        EXPECT_TRUE(modules::update::is_newer_version(v)) << v;
    for (std::string_view v : {"0.3", "0.3.0", "0.3.0-beta.1", "0.3.0+build.7", "v1.0", "", "0.2.99", "0.3.0.0"})
        EXPECT_FALSE(modules::update::is_newer_version(v)) << v;
}

TEST(Versions, PiecesThatDoNotReadCountAsZero) {
    using V = std::vector<std::uint64_t>;
    // Each dot-separated piece is read as a number; an empty or unreadable piece, or one over 64
    // bits, becomes 0, and nothing after + is read: 1.x2.3+4.5 gives 1, 0, 3.
    EXPECT_EQ(modules::update::parse_version(""), V{0});
    EXPECT_EQ(modules::update::parse_version("1..2"), (V{1, 0, 2}));
    EXPECT_EQ(modules::update::parse_version("1.x2.3+4.5"), (V{1, 0, 3}));
    EXPECT_EQ(modules::update::parse_version("18446744073709551616.2"), (V{0, 2}));
    EXPECT_EQ(modules::update::parse_version("18446744073709551615"), (V{18446744073709551615u}));
}

TEST(Versions, OnlyVersionTextIsAVersion) {
    for (std::string_view v : {"0.4.0", "1", "0.3.0.1", "0.4.0-beta.2", "1.0.0+build.7", "10.20.30-rc-1"})
        EXPECT_TRUE(modules::update::is_version_text(v)) << v;
    // A second piece of 63 digits. The cases accept one to four numeric pieces with an optional
    // suffix after - or +, and refuse empty pieces, spaces, line ends, non-ASCII letters,
    // direction controls, five pieces, a ten-digit piece and an empty suffix.
    const std::string long_version = "1." + std::string(63, '1');
    for (std::string_view v : std::initializer_list<std::string_view>{"", "v1.0", "0.4.0\u202E", "\u202E0.4.0", "0.4 .0", "0..4", ".4", "0.4.", "1.2.3.4.5",
                               "1234567890.0", "0.4.0-", "0.4.0-b\u00e9ta", "0.4.0\n", "0.4.0-be ta",
                               std::string_view(long_version)})
        EXPECT_FALSE(modules::update::is_version_text(v)) << v;
}

struct Update : ::testing::Test {
    TempDir dir;
    FakeClock clock;
    FakeFetch fetch;
    RecordedThreads threads;
    std::unique_ptr<ServiceHost<UpdateModule>> update;
    // The state file under the data folder; no update.tmp may remain beside it after a write.
    fs::path state_file = dir / "data/update.json";

    modules::update::Services services() {
        return {clock.clock(), fetch.fetch(), threads.starter(), state_file, "https://update.example/v1",
                "https://brisklet.app/"};
    }
    // The toggle is set before start, so the loop's first tick already knows whether automatic
    // checks are on.
    void start(bool auto_check = true, std::optional<modules::update::Services> given = std::nullopt) {
        update = std::make_unique<ServiceHost<UpdateModule>>(dir.path(), std::make_unique<UpdateModule>(given ? *given : services()));
        update->set_toggle("auto_check", auto_check);
        update->start();
    }
    void write_state(std::uint64_t last_check, std::optional<Release> latest) {
        modules::update::State{last_check, std::move(latest)}.write(state_file);
    }
    Json latest() { return update->call("status").value()["latest"]; }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) update->module->auto_check()->tick();
    }
};

TEST_F(Update, FetchReadsTheManifestStrictlyAndChecksTheAddressFirst) {
    struct Case {
        const char* name;
        std::string body;
        const char* want;  // "release", "none" or the detail of bad_manifest
    };
    const Case cases[] = {
        {"newer", manifest("0.4.0"), "release"},
        {"older", manifest("0.2.0"), "none"},
        {"same", manifest("0.3.0"), "none"},
        {"plain http, older", manifest("0.2.0", "http://brisklet.app/download"), "unexpected download address"},
        {"another site", manifest("0.4.0", "https://brisklet.app.evil/x"), "unexpected download address"},
        {"the bare host", manifest("0.4.0", "https://brisklet.app"), "unexpected download address"},
        {"trailing text", manifest("0.4.0") + " and more", "*"},
        {"no notes", R"({"version": "0.4.0", "url": "https://brisklet.app/d"})", "*"},
        {"notes not text", R"({"version": "0.4.0", "url": "https://brisklet.app/d", "notes": {"en": 5}})", "*"},
        {"not an object", R"(["0.4.0"])", "*"},
        {"a version with a direction control", manifest("0.4.0\u202E"), "*"},
        {"a version of 60,000 characters", manifest("0.4." + std::string(60000, '9')), "*"},
        {"a version that is a word", manifest("latest"), "*"},
    };
    modules::update::Services s = services();
    for (const Case& c : cases) {
        fetch.answer(c.body);
        Result<std::optional<Release>> r = modules::update::fetch_latest_release(s);
        std::string want = c.want;
        if (want == "release") {
            ASSERT_TRUE(r.ok()) << c.name << " " << r.error().debug();
            EXPECT_EQ(**r, release("0.4.0")) << c.name;
        } else if (want == "none") {
            ASSERT_TRUE(r.ok()) << c.name << " " << r.error().debug();
            EXPECT_FALSE(r->has_value()) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().key(), "error.update.bad_manifest") << c.name;
            if (want != "*") EXPECT_EQ(testing::detail_of(r.error()), want) << c.name;
            else EXPECT_NE(testing::detail_of(r.error()), "") << c.name;
        }
    }
    // Every case sent the same request: the base URL with official/linux-x86_64.json appended, a
    // 15 second limit and a 262144-byte cap.
    FakeFetch::Request asked = fetch.requests().front();
    EXPECT_EQ(asked.args, std::vector<std::string>{"https://update.example/v1/official/linux-x86_64.json"});
    EXPECT_EQ(asked.time_limit, 15u);
    EXPECT_EQ(asked.cap, 262144u);

    fetch.fail("Could not resolve host");
    Result<std::optional<Release>> failed = modules::update::fetch_latest_release(s);
    ASSERT_FALSE(failed.ok());
    // A network error passes through unchanged rather than becoming bad_manifest.
    EXPECT_EQ(failed.error(), net::network_error("Could not resolve host"));
}

TEST_F(Update, TheStateFileByteForByte) {
    write_state(1700000000, release("0.4.0"));
    // Two-space indentation, keys in a fixed order and notes sorted by language; a newline inside
    // a string is stored as its escape.
    EXPECT_EQ(testing::file_text(state_file), "{\n  \"last_check\": 1700000000,\n  \"latest\": {\n    \"version\": \"0.4.0\",\n"
                                    "    \"url\": \"https://brisklet.app/download/0.4.0\",\n    \"notes\": {\n"
                                    "      \"de\": \"Schneller\",\n      \"en\": \"Faster scans\\nA new ling\"\n    }\n  }\n}");
    EXPECT_EQ(modules::update::State::load(state_file).latest, release("0.4.0"));
    write_state(5, std::nullopt);
    EXPECT_EQ(testing::file_text(state_file), "{\n  \"last_check\": 5,\n  \"latest\": null\n}");
    EXPECT_FALSE(fs::exists(dir / "data/update.tmp"));

    // Empty, cut off, without last_check, with a negative number or not an object: each loads as
    // no check and no release.
    for (std::string text : {"", "{", "{\"latest\": null}", "{\"last_check\": -1}", "[]"}) {
        std::ofstream(state_file) << text;
        modules::update::State s = modules::update::State::load(state_file);
        EXPECT_EQ(s.last_check, 0u) << text;
        EXPECT_FALSE(s.latest) << text;
    }
    // A release saved by an earlier build without the version check is not shown again.
    std::ofstream(state_file) << "{\"last_check\": 9, \"latest\": {\"version\": \"9.0\u202E\", \"url\": \"https://brisklet.app/d\", \"notes\": {}}}";
    EXPECT_FALSE(modules::update::State::load(state_file).latest);
    // A file with only last_check keeps that value.
    std::ofstream(state_file) << "{\"last_check\": 9}";
    EXPECT_EQ(modules::update::State::load(state_file).last_check, 9u);
}

TEST_F(Update, TheFirstPassChecksAtOnceStoresAndAnnounces) {
    fetch.answer(manifest("0.4.0"));
    start();
    EXPECT_EQ(latest(), nullptr);
    // The first tick checks at once because no check is stored: last_check becomes the clock's
    // time and the release is announced once, with its JSON as the payload.
    tick();
    EXPECT_EQ(fetch.count(), 1u);
    modules::update::State stored = modules::update::State::load(state_file);
    EXPECT_EQ(stored.last_check, clock.get());
    EXPECT_EQ(stored.latest, release("0.4.0"));
    std::vector<testing::Event> events = update->events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "available");
    EXPECT_EQ(events[0].payload, release("0.4.0").to_json());
    EXPECT_EQ(latest(), release("0.4.0").to_json());

    // Ticks 2 to 1800, then the second wake-up at 1801 with the clock one second short of a day
    // since the check, so nothing is fetched.
    tick(1799);
    clock.advance(kDay - 1);
    tick();  // the second wake-up: not a day yet
    EXPECT_EQ(fetch.count(), 1u);
    clock.advance(1);
    fetch.answer(manifest("0.3.0"));
    // The third wake-up is the last of these 1800 ticks, now a full day after the check.
    tick(1800);
    EXPECT_EQ(fetch.count(), 2u);
    EXPECT_EQ(modules::update::State::load(state_file).latest, std::nullopt);
    EXPECT_EQ(latest(), nullptr) << "a check that finds nothing newer clears the held release";
    EXPECT_TRUE(update->events.take().empty());
}

TEST_F(Update, WithAutomaticChecksOffAHeldReleaseIsStillAnnounced) {
    write_state(0, release("0.4.0"));
    start(false);
    // With auto_check off nothing is fetched although last_check 0 is long past, yet the held
    // release is still announced.
    tick(3601);
    EXPECT_EQ(fetch.count(), 0u);
    EXPECT_EQ(update->events.names(), std::vector<std::string>{"available"});
    EXPECT_EQ(latest(), release("0.4.0").to_json());

    update->set_toggle("auto_check", true);
    fetch.answer(manifest("0.4.0"));
    // Wake-ups fell at 1, 1801 and 3601, so the first one with the toggle on is 1800 ticks later.
    tick(1800);
    EXPECT_EQ(fetch.count(), 1u) << "the switch takes effect at the next wake-up";
}

TEST_F(Update, AReachedReleaseIsForgottenAndAFutureCheckWaits) {
    // The held 0.3.0 is not newer than this program, so it is dropped at start and never
    // announced; a last_check 1000 s ahead counts as less than a day ago.
    write_state(clock.get() + 1000, release("0.3.0"));
    start();
    EXPECT_EQ(latest(), nullptr);
    tick();
    EXPECT_EQ(fetch.count(), 0u);
    EXPECT_TRUE(update->events.take().empty());
    // 1000 + kDay puts the clock a full day past the stored check, so the wake-up at tick 1801
    // fetches.
    clock.advance(1000 + kDay);
    fetch.answer(manifest("0.2.0"));
    tick(1800);
    EXPECT_EQ(fetch.count(), 1u);
}

TEST_F(Update, AFailedAutomaticCheckChangesNothingAndIsRetried) {
    // last_check 7 is long past, so the first tick checks.
    write_state(7, std::nullopt);
    std::string before = testing::file_text(state_file);
    fetch.fail("timed out");
    start();
    tick();
    // A failed check moves neither last_check nor the held release, so the file stays byte-equal.
    EXPECT_EQ(testing::file_text(state_file), before);
    EXPECT_TRUE(update->events.take().empty());
    fetch.answer(manifest("0.4.0", "http://brisklet.app/x"));
    // With last_check unmoved, each failure is tried again at the next wake-up, 1800 ticks on.
    tick(1800);
    EXPECT_EQ(testing::file_text(state_file), before);
    fetch.answer(manifest("9.9.9\u202E" + std::string(60000, 'x')));
    tick(1800);
    EXPECT_EQ(testing::file_text(state_file), before) << "an unchecked version is never saved";
    EXPECT_TRUE(update->events.take().empty());
    fetch.answer(manifest("0.4.0"));
    tick(1800);
    // Four fetches: the network failure, the http address, the unreadable version and the good
    // manifest.
    EXPECT_EQ(fetch.count(), 4u);
    EXPECT_EQ(update->events.names(), std::vector<std::string>{"available"});
}

TEST_F(Update, CheckNowReportsEachOutcomeAndLeavesTheSchedule) {
    // last_check is now, so the loop's first tick does not fetch; take drops whatever start and
    // that tick emitted.
    write_state(clock.get(), release("0.5.0"));
    std::string before = testing::file_text(state_file);
    start();
    tick();
    update->events.take();

    fetch.answer(manifest("0.2.0"));
    EXPECT_EQ(update->call("check_now").value(), Json::object());
    // check_now only starts the update-check thread and answers an empty object; the check and its
    // result event happen when the test runs the recorded body.
    threads.run("update-check");
    std::vector<testing::Event> events = update->events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "result");
    EXPECT_EQ(events[0].payload, Json({{"state", "up_to_date"}, {"version", "0.3.0"}}));
    EXPECT_EQ(latest(), release("0.5.0").to_json()) << "an older answer leaves the held release";

    fetch.fail("no route");
    update->call("check_now").value();
    threads.run("update-check");
    events = update->events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, Json({{"state", "failed"}, {"error", net::network_error("no route").to_json()}}));

    fetch.answer(manifest("0.4.0"));
    update->call("check_now").value();
    threads.run("update-check");
    events = update->events.take();
    // A newer release gives two events: available first, then result carrying the release.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "available");
    EXPECT_EQ(events[1].payload, Json({{"state", "available"}, {"release", release("0.4.0").to_json()}}));
    EXPECT_EQ(latest(), release("0.4.0").to_json());
    // The state file is byte-equal after all three calls, so last_check and the automatic schedule
    // are untouched.
    EXPECT_EQ(testing::file_text(state_file), before) << "check_now writes nothing";

    // With the thread start refused, check_now answers the thread error.
    threads.fail("update-check");
    Result<Json> refused = update->call("check_now");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().key(), "error.update.thread");
    EXPECT_EQ(update->call("download").error().key(), "error.module.unknown_method");
}

TEST_F(Update, AThreadThatCannotStartFailsTheStart) {
    // The loop thread's start fails, so the module never runs and its methods answer not_running.
    threads.fail("update");
    start();
    ModuleStatus status = update->status();
    ASSERT_TRUE(status.is(ModuleStatus::Kind::failed));
    EXPECT_EQ(status.error->key(), "error.update.thread");
    EXPECT_EQ(update->call("status").error().key(), "error.module.not_running");
}

TEST_F(Update, ARealThreadStopsWithoutWaitingOutItsSleep) {
    modules::update::Services s = services();
    // A real thread this time, so the stop must wake it from its wait between wake-ups.
    s.threads = platform::system_thread_starter();
    fetch.fail("offline");
    start(true, s);
    // The thread waits for its next wake-up, kWakeSeconds away: a stop that did not wake it
    // would take about that long.
    auto begun = std::chrono::steady_clock::now();
    update->host->stop(0);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(modules::update::kWakeSeconds) / 10);
}

TEST_F(Update, AgainstALocalHttpsServer) {
    if (!fs::exists(platform::curl_program())) GTEST_SKIP() << "curl is not installed";
    testing::TlsTestServer server(dir.path());
    if (!server.ready()) GTEST_SKIP() << "could not start the local HTTPS server";
    server.serve("/v1/official/linux-x86_64.json", manifest("0.4.0"));
    // curl reads CURL_CA_BUNDLE, so the local server's certificate is trusted until the variable
    // is unset below.
    setenv("CURL_CA_BUNDLE", server.ca_file().c_str(), 1);
    modules::update::Services s = services();
    s.fetch = modules::system_fetch();
    // With base_url at the server's /v1, the request path is /v1/official/linux-x86_64.json, the
    // one the server serves.
    s.base_url = server.url("/v1");
    start(true, s);
    update->call("check_now").value();
    threads.run("update-check");
    unsetenv("CURL_CA_BUNDLE");
    std::vector<testing::Event> events = update->events.take();
    ASSERT_EQ(events.size(), 2u);
    // events[0] is available; events[1] is the result carrying the release.
    EXPECT_EQ(events[1].payload["release"], release("0.4.0").to_json()) << events[1].payload;
    EXPECT_EQ(server.last_request().rfind("GET /v1/official/linux-x86_64.json HTTP/1.1\r\n", 0), 0u);
}

// A redirect is never followed and an untrusted certificate never spoken to; each has its sentence.
TEST_F(Update, RedirectsAndUntrustedCertificatesAreToldAsSuch) {
    if (!fs::exists(platform::curl_program())) GTEST_SKIP() << "curl is not installed";
    testing::TlsTestServer server(dir.path());
    if (!server.ready()) GTEST_SKIP() << "could not start the local HTTPS server";
    modules::update::Services s = services();
    s.fetch = modules::system_fetch();
    start(true, s);
    struct Case {
        const char* what;
        std::string base;
        bool trusted;
        const char* key;
    };
    const Case cases[] = {
        {"a redirect", server.url("/moved?"), true, "error.network.redirected"},
        {"a certificate not trusted", server.url("/v1"), false, "error.network.untrusted"},
    };
    server.serve("/v1/official/linux-x86_64.json", manifest("0.4.0"));
    for (const Case& c : cases) {
        modules::update::Services each = s;
        each.base_url = c.base;
        // Without CURL_CA_BUNDLE curl does not trust the local server's certificate.
        if (c.trusted) setenv("CURL_CA_BUNDLE", server.ca_file().c_str(), 1);
        else unsetenv("CURL_CA_BUNDLE");
        Result<std::optional<Release>> found = modules::update::fetch_latest_release(each);
        unsetenv("CURL_CA_BUNDLE");
        ASSERT_FALSE(found.ok()) << c.what;
        EXPECT_EQ(found.error().key(), c.key) << c.what << " " << found.error().debug();
    }
    // fetch_latest_release on its own writes no state.
    EXPECT_FALSE(fs::exists(state_file));
}

// The thread ticks the seconds between wake-ups together: those seconds must do nothing, and the
// tick after them must be the wake-up.
TEST_F(Update, IdleTicksEndAtTheNextWakeUp) {
    fetch.fail("offline");
    start();
    // The loop stays owned by the module; the pointer is used only while the host lives.
    auto* loop = update->module->auto_check().get();
    for (std::size_t wake = 1; wake <= 3; ++wake) {
        // The offline fetch fails, so last_check stays unset and every wake-up fetches again.
        loop->tick();  // a wake-up: the failed check is tried again
        EXPECT_EQ(fetch.count(), wake);
        const std::uint64_t idle = loop->idle_ticks();
        // Right after a wake-up the idle count is the whole gap less one: kWakeSeconds - 1 silent
        // ticks, then the next wake-up.
        EXPECT_EQ(idle, modules::update::kWakeSeconds - 1);
        for (std::uint64_t i = 0; i < idle; ++i) loop->tick();
        EXPECT_EQ(fetch.count(), wake);
    }
}

}  // namespace
}  // namespace brisklet
