/*
 * Tests how Settings loads, saves and formats its TOML file, each in a fresh temporary directory.
 * A missing file loads as defaults and is not created. A readable file that is not a usable
 * settings layout also loads as defaults, and it is renamed to config.toml.broken, replacing any
 * earlier one. A file that cannot be read, or is not UTF-8, gives an "error.config.read" error and
 * stays in place. Saving creates missing parent folders, writes a config.toml.tmp file that must
 * not remain, and reports "error.config.write" with the failing path and the system message.
 */
#include "core/settings.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using namespace brisklet;
namespace fs = std::filesystem;
using brisklet::testing::TempDir;

namespace {

// Binary mode writes the bytes exactly as given, so tests can store invalid UTF-8 and exact line
// endings.
void write(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened reads as empty.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Settings, MissingFileGivesDefaultsAndWritesNothing) {
    TempDir dir;
    auto s = Settings::load(dir / "config.toml");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, Settings{});
    EXPECT_FALSE(fs::exists(dir / "config.toml"));
}

TEST(Settings, RoundTripKeepsEverythingIncludingUnknownIds) {
    TempDir dir;
    Settings s;
    // Every field is moved off its default, and the keys need quoting or escaping: a dot in a
    // module id, quotes in a toggle name, a newline in a choice. This way the round trip exercises
    // the writer's escaping.
    s.schema_version = 7;
    s.language = "zh-CN";
    s.mode = Mode::pro;
    s.notice_version = 10;
    s.module_entry("disk.usage").enabled = false;
    s.module_entry("disk.usage").toggles["show \"hidden\""] = true;
    s.module_entry("pet.desktop").choices["form"] = "my-ling\n";
    // module_entry creates an entry on first use, and an entry with no fields must still survive
    // save and load.
    s.module_entry("gone.module");  // empty table, kept
    ASSERT_TRUE(Settings::save(dir / "sub" / "config.toml", s).ok());
    auto back = Settings::load(dir / "sub" / "config.toml");
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(*back, s);
    EXPECT_FALSE(fs::exists(dir / "sub" / "config.toml.tmp"));
}

TEST(Settings, WrittenLayout) {
    Settings s;
    // Defaults write only schema_version and an empty modules table; an unset language is left out
    // entirely.
    EXPECT_EQ(s.to_toml(), "schema_version = 1\n\n[modules]\n");
    s.module_entry("disk.usage");
    std::string text = s.to_toml();
    EXPECT_NE(text.find("[modules.\"disk.usage\"]"), std::string::npos);
    EXPECT_EQ(text.find("language"), std::string::npos);
}

TEST(Settings, OnlySchemaVersionLoadsAsDefaults) {
    TempDir dir;
    write(dir / "config.toml", "schema_version = 1\n");
    auto s = Settings::load(dir / "config.toml");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, Settings{});
}

TEST(Settings, UnknownKeysAreIgnoredAndDroppedOnSave) {
    TempDir dir;
    // Unknown keys, both at the top level and inside a module table, do not stop loading. Settings
    // does not keep them, so save drops them.
    write(dir / "config.toml", "schema_version = 1\ncolour = 'red'\n[modules.\"a.b\"]\nenabled = true\nwhatever = 3\n");
    auto s = Settings::load(dir / "config.toml");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->modules.at("a.b").enabled, true);
    ASSERT_TRUE(Settings::save(dir / "config.toml", *s).ok());
    std::string text = read(dir / "config.toml");
    EXPECT_EQ(text.find("colour"), std::string::npos);
    EXPECT_EQ(text.find("whatever"), std::string::npos);
}

TEST(Settings, BrokenFilesAreMovedAside) {
    // Each text fails in its own way. Cases: empty, no schema_version, an unknown mode, a negative
    // or float version, notice_version at 2^32 (one past the 32-bit range), wrong value types, a
    // duplicate key, modules that is not a table, and text that is not TOML.
    const char* broken[] = {
        "",
        "language = 'en'\n",
        "schema_version = 1\nmode = 'expert'\n",
        "schema_version = -1\n",
        "schema_version = 1\nnotice_version = 4294967296\n",
        "schema_version = 1\n[modules.\"a\"]\nenabled = 'yes'\n",
        "schema_version = 1\n[modules.\"a\".toggles]\nx = 1\n",
        "schema_version = 1\nschema_version = 2\n",
        "schema_version = 1.0\n",
        "schema_version = 1\nmodules = 3\n",
        "this is not toml",
    };
    for (const char* text : broken) {
        TempDir dir;
        // A stale .broken file is written first, so the check below shows that load overwrites it
        // with the newest broken text.
        write(dir / "config.toml.broken", "older");
        write(dir / "config.toml", text);
        auto s = Settings::load(dir / "config.toml");
        ASSERT_TRUE(s.ok()) << text;
        EXPECT_EQ(*s, Settings{}) << text;
        EXPECT_FALSE(fs::exists(dir / "config.toml")) << text;
        EXPECT_EQ(read(dir / "config.toml.broken"), text);
    }
}

TEST(Settings, UnreadableOrNotUtf8IsAnErrorAndTheFileStays) {
    TempDir dir;
    // The bytes 0xFF 0xFE are not valid UTF-8, so load refuses the file instead of moving it
    // aside.
    write(dir / "config.toml", "schema_version = 1\nlanguage = \"\xff\xfe\"\n");
    auto s = Settings::load(dir / "config.toml");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().key(), "error.config.read");
    EXPECT_EQ(*s.error().param("path"), (dir / "config.toml").string());
    EXPECT_TRUE(fs::exists(dir / "config.toml"));
    EXPECT_FALSE(fs::exists(dir / "config.toml.broken"));

    TempDir other;
    // A directory in place of the file is also a read error, and its detail carries the system
    // message.
    fs::create_directory(other / "config.toml");
    auto d = Settings::load(other / "config.toml");
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().key(), "error.config.read");
    EXPECT_EQ(*d.error().param("detail"), "Is a directory");
}

TEST(Settings, SaveFailureNamesWhatFailed) {
    // A file where the folder should be fails even for root.
    TempDir dir;
    // A regular file sits where a parent folder must be created, so the error names that blocking
    // path rather than config.toml.
    write(dir / "blocker", "x");
    auto r = Settings::save(dir / "blocker" / "config.toml", Settings{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().key(), "error.config.write");
    EXPECT_EQ(*r.error().param("path"), (dir / "blocker").string());
    EXPECT_EQ(*r.error().param("detail"), "Not a directory");

    // The text written but not renamed over the file: the temporary file goes too.
    fs::create_directories(dir / "sub" / "config.toml" / "inside");
    auto renamed = Settings::save(dir / "sub" / "config.toml", Settings{});
    ASSERT_FALSE(renamed.ok());
    EXPECT_EQ(renamed.error().key(), "error.config.write");
    EXPECT_EQ(*renamed.error().param("path"), (dir / "sub" / "config.toml").string());
    // Only one entry remains, so save removed its temporary file after the failed rename.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sub"), fs::directory_iterator()), 1)
        << "only the folder standing for config.toml";
}

// toml-test's TOML 1.0 set: valid texts load or, lacking a settings layout, fall back to the
// defaults with the file moved aside; invalid texts are moved aside (or, when not UTF-8, refused
// with "error.config.read" and left in place). Nothing crashes and nothing else is lost.
TEST(Settings, TomlTestCorpus) {
    // The corpus location comes from the BRISKLET_SHARED_TESTDATA macro, and the list file names
    // each case relative to root.
    fs::path root = fs::path(BRISKLET_SHARED_TESTDATA) / "toml-test" / "tests";
    fs::path list = root / "files-toml-1.0.0";
    if (!fs::exists(list)) GTEST_SKIP() << "no toml-test corpus at " << root;
    std::ifstream names(list);
    std::string rel;
    int invalid = 0;
    while (std::getline(names, rel)) {
        // Only entries ending in .toml are loaded; every other line of the list is skipped.
        if (!rel.ends_with(".toml")) continue;
        std::string text = read(root / rel);
        TempDir dir;
        fs::path file = dir / "config.toml";
        write(file, text);
        auto s = Settings::load(file);
        bool is_valid = rel.starts_with("valid/");
        // A refused load must be the read error, may happen only for invalid texts, and must leave
        // the file byte for byte.
        if (!s.ok()) {
            EXPECT_EQ(s.error().key(), "error.config.read") << rel;
            EXPECT_FALSE(is_valid) << rel;
            EXPECT_EQ(read(file), text) << rel;
            continue;
        }
        // A file left in place means load accepted it as settings, which only a valid text may be.
        if (fs::exists(file)) {
            EXPECT_TRUE(is_valid) << rel << " was accepted";
            EXPECT_EQ(read(file), text) << rel;
        } else {
            EXPECT_EQ(*s, Settings{}) << rel;
            EXPECT_EQ(read(dir / "config.toml.broken"), text) << rel;
            // Counting moved-aside invalid texts keeps the test from passing when almost nothing
            // was exercised; more than 100 must end this way.
            if (!is_valid) ++invalid;
        }
    }
    EXPECT_GT(invalid, 100);
}
