/*
 * Checks the process-wide usage record through its public functions. It covers which keys may be
 * counted, and how count, merge_counts and subtract_sent handle the 300-key cap and saturation at
 * the largest uint64. It also covers how a settings snapshot is filtered and which program calls,
 * pages and window times map to keys. Every test reads its results back through snapshot(). Every
 * test depends on the fixture switching recording off and then on, because switching it off is
 * what empties the record.
 */
#include "core/usage.h"

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace brisklet;

namespace {

// The record is process-wide: every test starts from an empty record with counting on.
class Usage : public ::testing::Test {
protected:
    void SetUp() override {
        usage::set_record_enabled(false);
        usage::set_record_enabled(true);
    }
    // Recording is left off so that code running after this suite does not add to a record nobody
    // clears.
    void TearDown() override { usage::set_record_enabled(false); }
};

}  // namespace

TEST_F(Usage, KeyRule) {
    struct Case {
        std::string key;
        bool valid;
    };
    // The table sets the key rule: two to four dot-separated parts, each non-empty and made of
    // lowercase letters, digits and '_'. The length bound falls between the two long cases: "a."
    // plus 62 x's passes, and one more x fails.
    const Case cases[] = {
        {"a.b", true},
        {"a.b.c.d", true},
        {"a_b.c9", true},
        {"page.disk", true},
        {"disk.usage.start_scan", true},
        {"a." + std::string(62, 'x'), true},
        {"a." + std::string(63, 'x'), false},
        {"abc", false},
        {"a.b.c.d.e", false},
        {"a..b", false},
        {".a.b", false},
        {"a.b.", false},
        {"a.B", false},
        {"a-b.c", false},
        {"a.b c", false},
        {"a.\xc3\xa9", false},
        {"", false},
        {".", false},
    };
    // The key is streamed after a failure so the message names the offending case.
    for (const auto& c : cases) EXPECT_EQ(usage::is_valid_key(c.key), c.valid) << c.key;
}

TEST_F(Usage, CountingAddsOnlyWhileOnAndOnlyValidKeys) {
    // The two calls add 1 + 4 = 5 to one key. A count of 0 creates no entry, and the key with an
    // uppercase letter breaks the rule, so both are absent from the expected map.
    usage::count("disk.usage.start_scan");
    usage::count("disk.usage.start_scan", 4);
    usage::count("page.disk", 0);
    usage::count("Page.disk", 1);
    EXPECT_EQ(usage::snapshot().counters, (usage::Counters{{"disk.usage.start_scan", 5}}));

    // Turning recording off empties the record at once, and a count made while it is off is
    // dropped, not held for later.
    usage::set_record_enabled(false);
    EXPECT_TRUE(usage::snapshot().counters.empty());
    usage::count("page.disk", 3);
    usage::set_record_enabled(true);
    EXPECT_TRUE(usage::snapshot().counters.empty()) << "a count made while off is not remembered";
}

TEST_F(Usage, CapAndSaturation) {
    // This fills the record with exactly 300 distinct keys. The 301st key, k.new, is refused, but
    // a key already present still grows: k.n7 goes from 1 to 1 + 2 = 3.
    for (int i = 0; i < 300; ++i) usage::count("k.n" + std::to_string(i));
    usage::count("k.new");
    usage::count("k.n7", 2);
    auto counters = usage::snapshot().counters;
    EXPECT_EQ(counters.size(), 300u);
    EXPECT_EQ(counters.count("k.new"), 0u);
    EXPECT_EQ(counters["k.n7"], 3u);

    usage::set_record_enabled(false);
    usage::set_record_enabled(true);
    // Adding 1 or another max to a counter already at max leaves it at max; it does not wrap
    // around to a small value.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    usage::count("a.b", kMax);
    usage::count("a.b", 1);
    usage::count("a.b", kMax);
    EXPECT_EQ(usage::snapshot().counters["a.b"], kMax);
}

TEST_F(Usage, MergingAndSubtractingFollowTheSameRules) {
    // 299 keys leave room for exactly one new key. merge_counts applies the same per-entry rules
    // in list order: k.n1 grows 1 + 4 = 5, Bad.key breaks the key rule, k.zz takes the last slot,
    // k.zzz is refused, and k.zero adds nothing.
    for (int i = 0; i < 299; ++i) usage::count("k.n" + std::to_string(i));
    usage::merge_counts({{"k.n1", 4}, {"Bad.key", 9}, {"k.zz", 2}, {"k.zzz", 2}, {"k.zero", 0}});
    auto counters = usage::snapshot().counters;
    EXPECT_EQ(counters.size(), 300u);
    EXPECT_EQ(counters["k.n1"], 5u);
    EXPECT_EQ(counters.count("k.zz"), 1u) << "the 300th key still fits";
    EXPECT_EQ(counters.count("k.zzz"), 0u);

    usage::count("k.n2", 9);  // counted while a send was under way
    // subtract_sent takes off what was sent. k.n1 goes 5 - 5 = 0 and its entry is removed. k.n2
    // held 1 + 9 = 10 and keeps 9. k.n3 held 1, and subtracting 7 removes it instead of wrapping.
    // k.absent is ignored.
    usage::subtract_sent({{"k.n1", 5}, {"k.n2", 1}, {"k.n3", 7}, {"k.absent", 1}});
    counters = usage::snapshot().counters;
    EXPECT_EQ(counters.count("k.n1"), 0u);
    EXPECT_EQ(counters["k.n2"], 9u);
    EXPECT_EQ(counters.count("k.n3"), 0u);

    usage::set_record_enabled(false);
    // merge_counts obeys the off switch just as count does.
    usage::merge_counts({{"k.late", 1}});
    usage::set_record_enabled(true);
    EXPECT_TRUE(usage::snapshot().counters.empty());
}

TEST_F(Usage, SettingsSnapshotKeepsOnlyGoodPairs) {
    // From the expected result, a pair is kept only if its key passes is_valid_key and its value
    // is non-empty, at most 40 characters, and free of spaces and uppercase. Here the 41-character
    // value is refused and the 40-character one is kept. The expected list is in key order, not
    // input order.
    usage::set_settings_snapshot({
        {"app.language", "zh_cn"},
        {"app.mode", "companion"},
        {"module.pet_desktop", "on"},
        {"app.empty", ""},
        {"app.long", std::string(41, 'a')},
        {"app.max", std::string(40, 'a')},
        {"app.blank", "a b"},
        {"app.capital", "On"},
        {"App.bad", "on"},
        {"app.version", "0.3.0-rc_1"},
    });
    EXPECT_EQ(usage::snapshot().settings, (usage::SettingsPairs{{"app.language", "zh_cn"},
                                                                {"app.max", std::string(40, 'a')},
                                                                {"app.mode", "companion"},
                                                                {"app.version", "0.3.0-rc_1"},
                                                                {"module.pet_desktop", "on"}}));

    // A new snapshot replaces the stored pairs as a whole and is not merged with them.
    usage::set_settings_snapshot({{"app.mode", "pro"}});
    EXPECT_EQ(usage::snapshot().settings, (usage::SettingsPairs{{"app.mode", "pro"}})) << "replaced whole";

    usage::set_record_enabled(false);
    // Unlike counters, the settings snapshot is stored even while recording is off.
    usage::set_settings_snapshot({{"app.mode", "pro"}});
    EXPECT_EQ(usage::snapshot().settings.size(), 1u) << "stored while counting is off";
}

TEST_F(Usage, KeysCountedByTheProgram) {
    struct CallCase {
        std::string_view id, method;
        std::optional<std::string> key;
    };
    // Only some calls yield a key, formed as "<id>.<method>" as with disk.usage.start_scan and
    // pet.desktop.nap. The other listed calls give nullopt, so calling them leaves no trace.
    const CallCase calls[] = {
        {"disk.usage", "start_scan", "disk.usage.start_scan"},
        {"autostart.watch", "pending", std::nullopt},
        {"power.awake", "status", std::nullopt},
        {"pet.desktop", "forms", std::nullopt},
        {"disk.usage", "summary", std::nullopt},
        {"pet.desktop", "store", std::nullopt},
        {"pet.desktop", "nap", "pet.desktop.nap"},
    };
    for (const auto& c : calls) EXPECT_EQ(usage::module_call_key(c.id, c.method), c.key) << c.method;

    struct PageCase {
        std::string_view key;
        bool counted;
    };
    // The match is on the whole first part of the key. page, onboarding and error count, while
    // pagex.disk and errors.x do not, and neither does app.window_open.
    const PageCase pages[] = {
        {"page.disk", true},          {"onboarding.finished", true}, {"error.module.not_running", true},
        {"app.window_open", false},   {"pagex.disk", false},         {"errors.x", false},
    };
    for (const auto& c : pages) EXPECT_EQ(usage::is_page_usage_key(c.key), c.counted) << c.key;

    struct MinutesCase {
        std::uint64_t seconds, minutes;
    };
    // Seconds are rounded to the nearest minute with halves going up: 29 gives 0, 30 gives 1, 89
    // gives 1, 90 gives 2, and 3600 gives 60.
    const MinutesCase minutes[] = {{0, 0}, {29, 0}, {30, 1}, {89, 1}, {90, 2}, {3600, 60}};
    for (const auto& c : minutes) EXPECT_EQ(usage::window_minutes(c.seconds), c.minutes) << c.seconds;

    // The named key constants must themselves pass the key rule, or counting them would silently
    // do nothing.
    for (auto key : {usage::kWindowOpen, usage::kWindowMinutes, usage::kAlertCameraMic, usage::kAlertStartupItem,
                     usage::kAlertOpened})
        EXPECT_TRUE(usage::is_valid_key(key)) << key;
}

// Eight threads each count 1000 times, so the total must be exactly 8000; a lost concurrent update
// would show as a smaller number.
TEST_F(Usage, CountingFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) usage::count("page.disk");
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(usage::snapshot().counters["page.disk"], 8000u);
}
