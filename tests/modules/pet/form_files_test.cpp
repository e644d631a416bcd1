/*
 * Tests how a ling's files are named and found: which ids are valid, how a clip name and frame
 * index become a file name, and how read_form_file answers "form.json" or "clip/index" requests.
 * For the built-in form, answers come from in-memory slots of offset and length into one byte
 * buffer. For an installed ling, answers come from zero-padded files in its folder under a lings
 * directory, and ids that are not installed are refused.
 */
#include "modules/pet/form.h"

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "tests/support/temp_dir.h"

namespace brisklet::modules::pet {
namespace {

TEST(LingId, Rule) {
    struct Case {
        std::string_view id;
        bool ok;
    };
    // The cases fix the id rule: one to 32 characters of lowercase letters, digits and underscore
    // (the 33-character id fails). The built-in id "tabby" is refused although it fits, and so is
    // any non-ASCII byte.
    constexpr Case kCases[] = {
        {"a", true},           {"my_ling_2", true}, {"abcdefghijklmnopqrstuvwxyz012345", true},
        {"tabby", false},      {"", false},         {"abcdefghijklmnopqrstuvwxyz0123456", false},
        {"My", false},         {"my-ling", false},  {"..", false},
        {"a/b", false},        {"caf\xC3\xA9", false},
    };
    for (const Case& c : kCases) EXPECT_EQ(is_valid_ling_id(c.id), c.ok) << c.id;
}

TEST(FrameFileName, AtLeastThreeDigits) {
    // Indices are padded to three digits and longer ones are written in full: 44 gives
    // slowdown_044.webp, 1234 gives walk_1234.webp.
    EXPECT_EQ(frame_file_name("walk", 0), "walk_000.webp");
    EXPECT_EQ(frame_file_name("slowdown", 44), "slowdown_044.webp");
    EXPECT_EQ(frame_file_name("walk", 1234), "walk_1234.webp");
}

TEST(BuiltinForm, ServesItsManifestAndTheFramesOfEightSlotsWithoutCopying) {
    // Every frame is two bytes of this one buffer, and a FrameRef gives its offset and length, so
    // walk frame 1, {2, 2}, is "w1".
    static constexpr char kBytes[] = "w0w1s0r0";
    static constexpr FrameRef walk_refs[] = {{0, 2}, {2, 2}};
    static constexpr FrameRef sleep_refs[] = {{4, 2}};
    static constexpr FrameRef run_refs[] = {{6, 2}};
    BuiltinFrames form;
    form.form_json = "{\"fps\":24}";
    form.bytes = kBytes;
    form.slots[kWalk] = walk_refs;
    form.slots[kSleep] = sleep_refs;
    // kRun has a slot here, yet "run/0" below is expected to give nothing.
    form.slots[kRun] = run_refs;
    // A folder that does not exist, so every answer must come from the built-in form.
    const std::filesystem::path none = "/nonexistent";

    auto manifest = read_form_file(none, form, "tabby", "form.json");
    ASSERT_TRUE(manifest);
    // Equal data pointers show the manifest is served as a view of form_json.
    EXPECT_EQ(manifest->bytes().data(), form.form_json.data());

    struct Case {
        std::string_view file;
        std::optional<std::string_view> want;
    };
    // An index may carry a leading plus or zeros ("walk/001" is frame 1). An index past the clip,
    // a minus sign, empty or trailing text, a number too large to fit, a clip without a slot, a
    // missing slash or an unknown name all give no value.
    const Case kCases[] = {
        {"walk/0", "w0"},   {"walk/+1", "w1"},  {"walk/001", "w1"},        {"sleep/0", "s0"},
        {"walk/2", {}},     {"walk/-1", {}},    {"walk/", {}},             {"walk/1x", {}},
        {"run/0", {}},      {"speedup/0", {}},  {"walk/99999999999999999999", {}},
        {"walk", {}},       {"thumb.webp", {}}, {"sit/0", {}},
    };
    for (const Case& c : kCases) {
        auto got = read_form_file(none, form, "tabby", c.file);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.file;
        if (got) {
            EXPECT_EQ(got->bytes(), *c.want) << c.file;
        }
    }
}

TEST(InstalledForm, ReadFromItsFolderByTheFrameFileNames) {
    testing::TempDir dir;
    auto lings = dir.path() / "lings";
    ASSERT_TRUE(platform::write_file_atomically(lings / "cat_2" / "form.json", "{}").ok());
    ASSERT_TRUE(platform::write_file_atomically(lings / "cat_2" / "walk_000.webp", "walk0").ok());
    ASSERT_TRUE(platform::write_file_atomically(lings / "cat_2" / "slowdown_012.webp", "slow12").ok());
    ASSERT_TRUE(platform::write_file_atomically(lings / "cat_2" / "walk_1234.webp", "walk1234").ok());
    // no_form has a frame file but no form.json, so it is not installed.
    ASSERT_TRUE(platform::write_file_atomically(lings / "no_form" / "walk_000.webp", "x").ok());
    // A folder under the built-in id is ignored even with a form.json.
    ASSERT_TRUE(platform::write_file_atomically(lings / "tabby" / "form.json", "{}").ok());

    struct Case {
        std::string_view id;
        std::string_view file;
        std::optional<std::string_view> want;
    };
    // Requests match files by index value: "walk/0000" finds walk_000.webp and "slowdown/12" finds
    // slowdown_012.webp. "walk/+0" and the five-digit "walk/00000" are refused here, unlike in the
    // built-in case, and ids match case-sensitively.
    const Case kCases[] = {
        {"cat_2", "form.json", "{}"},         {"cat_2", "walk/0", "walk0"},     {"cat_2", "walk/0000", "walk0"},
        {"cat_2", "slowdown/12", "slow12"},   {"cat_2", "walk/1234", "walk1234"}, {"cat_2", "walk/+0", {}},
        {"cat_2", "walk/00000", {}},          {"cat_2", "walk/1", {}},          {"cat_2", "jump/0", {}},
        {"cat_2", "thumb.webp", {}},          {"no_form", "walk/0", {}},        {"missing", "form.json", {}},
        {"tabby", "form.json", {}},           {"CAT_2", "form.json", {}},
    };
    for (const Case& c : kCases) {
        // An empty BuiltinFrames shows these answers come from the folder alone.
        auto got = read_form_file(lings, BuiltinFrames{}, c.id, c.file);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.id << " " << c.file;
        if (got) {
            EXPECT_EQ(got->bytes(), *c.want) << c.id << " " << c.file;
        }
    }
    EXPECT_TRUE(store::is_installed(lings, "cat_2"));
    EXPECT_FALSE(store::is_installed(lings, "no_form"));
    EXPECT_FALSE(store::is_installed("lings", "cat_2"));  // a relative lings folder is never read
}

}  // namespace
}  // namespace brisklet::modules::pet
