/*
 * Tests the usage state kept in a JSON file inside a temporary directory. The fixture switches
 * counting off around every test, and store() writes raw file text. The tests cover the exact
 * serialised form, lenient reading in which any malformed file reads as empty, and load_ping_state
 * creating a version-4 UUID and a start time without writing anything. They also cover merging
 * stored counts exactly once when counting is switched on, and switching off deleting the file and
 * clearing counters and settings. Saves of state loaded before the switch-off must then be
 * refused.
 */
#include "core/ping_state.h"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace brisklet {
namespace {

namespace fs = std::filesystem;

// The usage record is process-wide: each test starts with counting off and no file.
struct PingState : ::testing::Test {
    testing::TempDir dir;
    fs::path file = dir / "data/ping.json";
    // Switching off in both SetUp and TearDown means a test that fails midway still leaves the
    // next one starting clean.
    void SetUp() override { usage::set_enabled(false, file); }
    void TearDown() override { usage::set_enabled(false, file); }
    void store(const std::string& text) {
        fs::create_directories(file.parent_path());
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before anything reads it.
        std::ofstream(file) << text;
    }
};

TEST_F(PingState, TheFileByteForByte) {
    usage::State state;
    state.id = "0b7c8e52-4e7a-4d3e-9a51-0c2f1a3b4c5d";
    state.since = 1700000000;
    state.unsent = {{"page.disk", 3}, {"app.window_open", 1}};
    // Counter keys come out sorted, with app.window_open before page.disk although it was inserted
    // second. Unset fields are written as null, with two-space indents and no trailing newline.
    EXPECT_EQ(state.to_file_text(), "{\n  \"id\": \"0b7c8e52-4e7a-4d3e-9a51-0c2f1a3b4c5d\",\n  \"since\": 1700000000,\n"
                                    "  \"last_day\": null,\n  \"unsent\": {\n    \"app.window_open\": 1,\n"
                                    "    \"page.disk\": 3\n  }\n}");
    EXPECT_EQ(usage::State().to_file_text(), "{\n  \"id\": null,\n  \"since\": null,\n  \"last_day\": null,\n  \"unsent\": {}\n}");
}

TEST_F(PingState, ReadingTakesWhatIsThereAndCountsBadFilesAsEmpty) {
    // The unknown key "other" is ignored and a missing id stays unset.
    store(R"({"last_day": 19700, "other": [1], "unsent": {"page.disk": 2}})");
    usage::State read = usage::State::read(file);
    EXPECT_FALSE(read.id);
    EXPECT_EQ(read.last_day, 19700u);
    EXPECT_EQ(read.unsent, (usage::Counters{{"page.disk", 2}}));
    // Each of these makes the whole state empty: an empty file, a truncated one, a non-object, a
    // wrongly typed id, a negative count and trailing junk. Nothing is kept from a partly valid
    // file.
    for (std::string bad : {"", "{", "[]", R"({"id": 5})", R"({"unsent": {"a.b": -1}})", R"({"since": 1} x)"}) {
        store(bad);
        usage::State s = usage::State::read(file);
        EXPECT_FALSE(s.id || s.since || s.last_day || !s.unsent.empty()) << bad;
    }
    EXPECT_FALSE(usage::State::read(dir / "missing.json").id);
}

TEST_F(PingState, LoadingMakesAnIdAndSinceButWritesNothing) {
    usage::State made = usage::load_ping_state(file, 1234);
    // The pattern pins the version nibble to 4 and the variant nibble to 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(*made.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << *made.id;
    EXPECT_EQ(made.since, 1234u);
    EXPECT_FALSE(fs::exists(file));
    // Without a file, every load makes a new id.
    EXPECT_NE(*usage::load_ping_state(file, 1).id, *made.id);

    store(R"({"id": "kept", "since": 5})");
    made = usage::load_ping_state(file, 1234);
    // Stored values win: the 1234 passed in is used only when the file has no since.
    EXPECT_EQ(made.id, "kept");
    EXPECT_EQ(made.since, 5u);
}

TEST(Uuid, VersionAndVariantBits) {
    std::array<std::uint8_t, 16> ones;
    ones.fill(0xFF);
    // All-ones input shows the forced bits: version nibble 4 and variant nibble b. All-zero input
    // gives 4 and 8 in the same places.
    EXPECT_EQ(usage::uuid_v4_text(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(usage::uuid_v4_text({}), "00000000-0000-4000-8000-000000000000");
}

TEST_F(PingState, SwitchingOnMergesTheStoredCountsOnce) {
    usage::Counters stored = {{"page.disk", 4}, {"Bad.key", 9}, {"a.b", 2}};
    store(R"({"id": "x", "unsent": {"page.disk": 4, "Bad.key": 9, "a.b": 2}})");
    usage::set_enabled(true, file);
    usage::count("a.b");
    // The stored a.b count of 2 plus one new count gives 3; Bad.key does not appear in the
    // snapshot.
    EXPECT_EQ(usage::snapshot().counters, (usage::Counters{{"a.b", 3}, {"page.disk", 4}}));
    // The host repeats the toggle (onboarding sets it again): nothing is counted twice.
    usage::set_enabled(true, file);
    // Repeated switch-ons must not merge the file's counts again.
    usage::set_enabled(true, file);
    EXPECT_EQ(usage::snapshot().counters, (usage::Counters{{"a.b", 3}, {"page.disk", 4}}));
}

TEST_F(PingState, SwitchingOffForgetsEverythingAndASaveCannotBringItBack) {
    usage::set_enabled(true, file);
    usage::set_settings_snapshot({{"app.mode", "pro"}});
    usage::count("page.disk");
    usage::State loaded = usage::load_ping_state(file, 100);
    usage::save_ping_state(file, loaded);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NE(testing::file_text(file).find("\"page.disk\": 1"), std::string::npos);
    // No ping.tmp is left behind after a save.
    EXPECT_FALSE(fs::exists(dir / "data/ping.tmp"));

    usage::set_enabled(false, file);
    // Switching off deletes the file and empties both counters and settings.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(usage::snapshot().counters.empty());
    EXPECT_TRUE(usage::snapshot().settings.empty());
    usage::save_ping_state(file, loaded);  // a save that raced the switch-off
    EXPECT_FALSE(fs::exists(file));

    usage::set_enabled(true, file);
    // Even after counting is switched on again, state loaded before the switch-off is refused.
    // Only a fresh load, which gets a new id, can be saved.
    usage::save_ping_state(file, loaded);  // loaded before the switch: still refused
    EXPECT_FALSE(fs::exists(file));
    usage::State fresh = usage::load_ping_state(file, 200);
    EXPECT_NE(fresh.id, loaded.id);
    usage::save_ping_state(file, fresh);
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace brisklet
