/*
 * Tests the form pipeline of the pet module: check_form and read_manifest turn form.json text into
 * a manifest and a ClipTable, decode_webp turns frame pictures into RGBA pixels, and load_form
 * joins them for an installed ling. When the id is not installed, load_form falls back to the
 * built-in form. Test folders are filled by install, which writes form.json and then copies a
 * fixture picture to each path frame_files derives from the checked clip counts. Failures are
 * compared by message key and by the message's "detail" parameter.
 */
#include "modules/pet/form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "platform/file_io.h"
#include "tests/support/temp_dir.h"

namespace brisklet::modules::pet {
namespace {

namespace fs = std::filesystem;

// Fixture pictures are read from the source tree, which the BRISKLET_SOURCE_DIR macro locates.
const fs::path kFixtures = fs::path(BRISKLET_SOURCE_DIR) / "tests/modules/pet/fixtures";

// A failed read marks the test failed but still returns an empty string, so the caller runs on and
// fails on its own checks.
std::string fixture(const char* name) {
    auto bytes = platform::read_file(kFixtures / name);
    EXPECT_TRUE(bytes) << name;
    return bytes.value_or("");
}

// Gives the "detail" parameter, or an empty string when the message has none, so starts_with
// comparisons still run.
std::string detail_of(const Message& m) {
    const std::string* d = m.param("detail");
    return d ? *d : "";
}

// The smallest accepted manifest: fps and a walk clip, with every other clip absent.
constexpr std::string_view kMinimal = R"({"fps": 24, "walk": {"frames": 4, "speed_px_per_second": 60, "start_from_stand": 1}})";

// A full form.json with every clip; pieces are replaced by the cases below.
std::string full_form(std::string_view run = R"({"frames": 3, "speed_px_per_second": 150, "enter_after_walk_frame": 7,
    "speedup_advance_px": [2, 4], "slowdown_advance_px": [4, 2, 1], "exit_to_walk_frame": 40})",
                      std::string_view stop = R"({"frames": 3, "enter_after_walk_frame": 40, "advance_px": [1, 2]})") {
    // The defaults give walk 35 frames with start_from_stand 40, and a stop clip of three frames
    // with only two advances. These exercise the modulo reduction and the padding checked in
    // ClipTable below.
    return std::string(R"({"fps": 24.0, "width": 10, "height": 8, "facing": "right", "source": {"walk": "x"},
      "walk": {"frames": 35, "speed_px_per_second": 64.8, "start_from_stand": 40},
      "stop": )") + std::string(stop) + R"(,
      "sit": {"frames": 2, "fps": 12}, "start": {"frames": 2, "advance_px": [1, 2, 3]},
      "idle": {"frames": 3, "fps": 10}, "lie": {"frames": 2, "fps": 9}, "sleep": {"frames": 2, "fps": 8},
      "wake": {"frames": 4, "fps": 7}, "run": )" + std::string(run) + "}";
}

TEST(FormJson, ReaderAndRangeCases) {
    struct Case {
        std::string name;
        std::string text;
        std::string detail;  // "" = accepted; else the start of the bad-package detail
    };
    // Wraps the given fields into the walk clip of an otherwise minimal manifest.
    auto walk = [](std::string inner) {
        return R"({"fps": 24, "walk": {)" + inner + "}}";
    };
    // The bounds shown: fps up to 60 but not 60.5, and a sit rate of 0.5 too low. Speed lies in
    // (0, 2000], and walk needs at least two frames. Counts must be non-negative integers written
    // without a fraction, a key may not repeat, and a clip set to null counts as absent.
    const Case kCases[] = {
        {"minimal", std::string(kMinimal), ""},
        {"full", full_form(), ""},
        {"integer fps", walk(R"("frames": 2, "speed_px_per_second": 1, "start_from_stand": 0)"), ""},
        {"fps 60", R"({"fps": 60, "walk": {"frames": 2, "speed_px_per_second": 2000, "start_from_stand": 0}})", ""},
        {"fps 60.5", R"({"fps": 60.5, "walk": {"frames": 2, "speed_px_per_second": 1, "start_from_stand": 0}})",
         "form.json: rates or speeds out of range"},
        {"fps 0.5 paced", R"({"fps": 24, "walk": {"frames": 2, "speed_px_per_second": 1, "start_from_stand": 0},
            "sit": {"frames": 1, "fps": 0.5}})", "form.json: rates or speeds out of range"},
        {"speed 0", walk(R"("frames": 2, "speed_px_per_second": 0, "start_from_stand": 0)"),
         "form.json: rates or speeds out of range"},
        {"speed over 2000", walk(R"("frames": 2, "speed_px_per_second": 2000.5, "start_from_stand": 0)"),
         "form.json: rates or speeds out of range"},
        {"one walk frame", walk(R"("frames": 1, "speed_px_per_second": 5, "start_from_stand": 0)"),
         "form.json: rates or speeds out of range"},
        {"run speed", full_form(R"({"frames": 0, "speed_px_per_second": 0, "enter_after_walk_frame": 0,
            "speedup_advance_px": [], "slowdown_advance_px": [], "exit_to_walk_frame": 0})"),
         "form.json: rates or speeds out of range"},
        {"fractional count", walk(R"("frames": 3.0, "speed_px_per_second": 5, "start_from_stand": 0)"),
         "form.json: invalid type: floating point `3.0`, expected u64"},
        {"negative count", walk(R"("frames": -1, "speed_px_per_second": 5, "start_from_stand": 0)"),
         "form.json: invalid type"},
        {"missing walk", R"({"fps": 24})", "form.json: missing field `walk`"},
        {"missing speed", walk(R"("frames": 2, "start_from_stand": 0)"),
         "form.json: missing field `speed_px_per_second`"},
        {"repeated key", R"({"fps": 24, "fps": 25, "walk": {"frames": 2, "speed_px_per_second": 5, "start_from_stand": 0}})",
         "form.json: duplicate field `fps`"},
        {"syntax", R"({"fps": 24,)", "form.json: "},
        {"not an object", "[]", "form.json: invalid type"},
        {"stop without advance", full_form(R"({"frames": 2, "speed_px_per_second": 150, "enter_after_walk_frame": 7,
            "speedup_advance_px": [2], "slowdown_advance_px": [], "exit_to_walk_frame": 0})",
                                           R"({"frames": 3, "enter_after_walk_frame": 1})"),
         "form.json: missing field `advance_px`"},
        {"advance not numbers", full_form(), ""},
        {"null clip is absent", R"({"fps": 24, "walk": {"frames": 2, "speed_px_per_second": 5, "start_from_stand": 0},
            "run": null, "stop": null})", ""},
        // Bounds against a hand-edited form: counts and lists over 1000 entries.
        {"huge count", walk(R"("frames": 4000000000, "speed_px_per_second": 5, "start_from_stand": 0)"),
         "form.json: `frames` is over 1000"},
    };
    for (const Case& c : kCases) {
        // Each failure must carry key error.ling.bad_package, with a detail that begins
        // "form.json: ".
        auto got = imported::check_form(c.text);
        if (c.detail.empty()) {
            EXPECT_TRUE(got.ok()) << c.name << ": " << (got ? "" : got.error().display());
            continue;
        }
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error().key(), "error.ling.bad_package") << c.name;
        EXPECT_TRUE(detail_of(got.error()).starts_with(c.detail)) << c.name << ": " << detail_of(got.error());
    }

    // 1001 entries, one past the bound of 1000, given as speedup_advance_px; the detail names the
    // field and the line it was found on.
    std::string long_list = "[";
    for (int i = 0; i < 1001; ++i) long_list += (i ? ",1" : "1");
    long_list += "]";
    auto got = imported::check_form(full_form(R"({"frames": 2, "speed_px_per_second": 150, "enter_after_walk_frame": 7,
            "speedup_advance_px": )" + long_list + R"(, "slowdown_advance_px": [], "exit_to_walk_frame": 0})"));
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(detail_of(got.error()).starts_with("form.json: `speedup_advance_px` has over 1000 entries at line "))
        << detail_of(got.error());
}

TEST(ClipTable, HalvesDistancesAndDropsUnusableClips) {
    auto full = imported::check_form(full_form());
    ASSERT_TRUE(full.ok());
    const ClipTable& t = full->clips;
    EXPECT_EQ(t.walk_frames, 35u);
    // Distances are halved: 64.8 px/s becomes 32.4, run 150 becomes 75, and every advance entry is
    // halved too.
    EXPECT_DOUBLE_EQ(t.walk_speed, 32.4);
    EXPECT_EQ(t.start_from_stand, 5u);   // 40 mod 35
    EXPECT_EQ(t.stop_enter_after, 40u);  // not reduced
    EXPECT_EQ(t.stop_advance, (std::vector<double>{0.5, 1, 0}));  // padded to the frame count
    EXPECT_EQ(t.start_advance, (std::vector<double>{0.5, 1}));    // extra entries dropped
    EXPECT_EQ(t.speedup_advance, (std::vector<double>{1, 2}));
    EXPECT_EQ(t.slowdown_advance, (std::vector<double>{2, 1, 0.5}));
    EXPECT_EQ(t.run_frames, 3u);
    EXPECT_DOUBLE_EQ(t.run_speed, 75);
    EXPECT_EQ(t.run_enter_after, 7u);
    // exit_to_walk_frame 40 modulo the 35 walk frames gives 5, the same reduction as
    // start_from_stand.
    EXPECT_EQ(t.run_exit_to, 5u);
    EXPECT_EQ(t.wake_frames, 4u);
    // Counts follow slot order, starting with walk 35, stop 3 and sit 2, and ending with run 3 and
    // slowdown 3.
    EXPECT_EQ(t.counts(), (std::array<std::size_t, 11>{35, 3, 2, 2, 3, 2, 2, 4, 2, 3, 3}));
    // A clip's first frame is the sum of the counts before it: 35 walk + 3 stop + 2 sit = 40 for
    // start.
    EXPECT_EQ(t.first(kStart), 40u);
    // The sum of all eleven counts.
    EXPECT_EQ(t.total_frames(), 61u);

    // Only fps and walk: every other clip has no frames.
    auto minimal = read_manifest(kMinimal);
    ASSERT_TRUE(minimal.ok());
    ClipTable m = minimal->clip_table();
    EXPECT_EQ(m.total_frames(), 4u);
    // With no sit clip, sit_fps takes the manifest's fps of 24.
    EXPECT_DOUBLE_EQ(m.sit_fps, 24);

    // idle without sit: no idle frames, but its own rate; lie without sleep: no lie, sleep or wake.
    auto partial = read_manifest(R"({"fps": 24, "walk": {"frames": 2, "speed_px_per_second": 5, "start_from_stand": 0},
        "idle": {"frames": 5, "fps": 9}, "lie": {"frames": 3, "fps": 6}, "wake": {"frames": 3, "fps": 6},
        "sit": null, "run": {"frames": 0, "speed_px_per_second": 99, "enter_after_walk_frame": 1,
        "speedup_advance_px": [1], "slowdown_advance_px": [1], "exit_to_walk_frame": 1}})");
    ASSERT_TRUE(partial.ok());
    ClipTable p = partial->clip_table();
    EXPECT_EQ(p.idle_frames, 0u);
    EXPECT_DOUBLE_EQ(p.idle_fps, 9);
    EXPECT_EQ(p.lie_frames + p.sleep_frames + p.wake_frames, 0u);
    EXPECT_DOUBLE_EQ(p.lie_fps, 6);
    EXPECT_TRUE(p.speedup_advance.empty());  // run with 0 frames is not usable
    EXPECT_TRUE(p.slowdown_advance.empty());
    // A run clip without frames also leaves the run speed at zero.
    EXPECT_EQ(p.run_speed, 0);
}

TEST(DecodeWebp, AlphaLosslessAndRefusals) {
    auto alpha = decode_webp(fixture("alpha.webp"));
    ASSERT_TRUE(alpha.ok()) << alpha.error().display();
    EXPECT_EQ(alpha->width, 4u);
    EXPECT_EQ(alpha->height, 3u);
    // Four bytes a pixel over 4 x 3 pixels is 48 bytes; byte 3 is the first pixel's alpha.
    ASSERT_EQ(alpha->rgba.size(), 4u * 3 * 4);
    EXPECT_EQ(alpha->rgba[3], 0);  // top-left pixel is transparent

    auto lossless = decode_webp(fixture("lossless.webp"));
    ASSERT_TRUE(lossless.ok()) << lossless.error().display();
    // Lossless keeps the exact pixels: the second pixel is opaque red, the first transparent.
    EXPECT_EQ(std::vector<std::uint8_t>(lossless->rgba.begin() + 4, lossless->rgba.begin() + 8),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));

    struct Case {
        const char* what;
        std::string bytes;
        std::string detail;
    };
    // Every refusal uses key error.pet.image with an exact detail. A picture saved without alpha
    // is refused even though it decodes, and so is one over 1024 pixels wide.
    const Case kCases[] = {
        {"opaque, saved without alpha", fixture("opaque.webp"), "no alpha channel"},
        {"not a picture", "not a webp at all", "bitstream error"},
        {"empty", "", "not enough data"},
        {"cut short", fixture("alpha.webp").substr(0, 30), "not enough data"},
        {"over 1024 pixels", fixture("wide.webp"), "picture too large"},
    };
    for (const Case& c : kCases) {
        auto got = decode_webp(c.bytes);
        ASSERT_FALSE(got.ok()) << c.what;
        EXPECT_EQ(got.error().key(), "error.pet.image") << c.what;
        EXPECT_EQ(detail_of(got.error()), c.detail) << c.what;
    }
}

// An installed ling folder with form.json and, for each frame of the counts, the fixture picture.
void install(const fs::path& lings, const std::string& id, const std::string& form_json, bool with_frames = true) {
    ASSERT_TRUE(platform::write_file_atomically(lings / id / "form.json", form_json).ok());
    // Only form.json is written when the manifest is invalid or the frames must be missing.
    if (!with_frames) return;
    // The manifest is checked first because frame_files needs its clip counts to list the frame
    // file names.
    auto checked = imported::check_form(form_json);
    ASSERT_TRUE(checked.ok());
    std::string picture = fixture("alpha.webp");
    for (const fs::path& file : frame_files(lings, id, checked->clips))
        ASSERT_TRUE(platform::write_file_atomically(file, picture).ok());
}

TEST(LoadForm, InstalledFormsAndTheirFallBacks) {
    testing::TempDir dir;
    const fs::path lings = dir.path() / "lings";
    install(lings, "mini", std::string(kMinimal));
    install(lings, "full", full_form());
    // No walk clip, so loading gives a package error, not an image error.
    install(lings, "broken", R"({"fps": 24})", false);
    install(lings, "no_frames", std::string(kMinimal), false);
    fs::create_directories(lings / "no_manifest");
    // A form.json holding a byte that is not valid UTF-8; load_form reports it as an image error.
    ASSERT_TRUE(platform::write_file_atomically(lings / "bad_utf8" / "form.json", "{\"fps\": \"\xff\"}").ok());

    auto mini = load_form(lings, "mini");
    ASSERT_TRUE(mini.ok()) << mini.error().display();
    // Four walk frames, all kept in the strip, so the strip lists source indices 0 to 3.
    EXPECT_EQ(mini->sources.size(), 4u);
    EXPECT_EQ(mini->strip, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_DOUBLE_EQ(mini->width, 2);  // half the 4 x 3 fixture
    EXPECT_DOUBLE_EQ(mini->height, 1.5);
    // Installed sources are file paths; the built-in ones below are string views.
    EXPECT_EQ(std::get<fs::path>(mini->sources[3]), lings / "mini" / "walk_003.webp");

    auto full = load_form(lings, "full");
    ASSERT_TRUE(full.ok()) << full.error().display();
    // walk 0..34, last stop 37, last sit 39, idle 42..44, sleep 47..48, run 55..57
    std::vector<std::size_t> want(35);
    std::iota(want.begin(), want.end(), 0);
    for (std::size_t i : {37, 39, 42, 43, 44, 47, 48, 55, 56, 57}) want.push_back(i);
    EXPECT_EQ(full->strip, want);
    auto strip = frame_strip(*full, full->strip);
    ASSERT_TRUE(strip.ok());
    EXPECT_EQ(strip->size(), want.size());
    // 61 is one past the last frame index (total 61), so frame_strip refuses it with a bare
    // error.pet.image.
    std::size_t beyond[] = {61};
    auto past = frame_strip(*full, beyond);
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error(), Message("error.pet.image"));

    auto broken = load_form(lings, "broken");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().key(), "error.ling.bad_package");

    auto missing_frame = load_form(lings, "no_frames");
    ASSERT_FALSE(missing_frame.ok());
    EXPECT_EQ(missing_frame.error(), Message("error.pet.image").with("detail", "frame missing"));

    auto bad_text = load_form(lings, "bad_utf8");
    ASSERT_FALSE(bad_text.ok());
    EXPECT_EQ(bad_text.error().key(), "error.pet.image");

    // Not installed (no form.json, unknown, invalid id, the built-in id): the built-in form.
    for (const char* id : {"no_manifest", "unknown", "Bad-Id", "tabby", ""}) {
        auto got = load_form(lings, id);
        ASSERT_TRUE(got.ok()) << id;
        EXPECT_EQ(got->sources.size(), 599u) << id;
        EXPECT_TRUE(std::holds_alternative<std::string_view>(got->sources[0])) << id;
    }
}

// Frames past what the strip may keep decoded are left out of it, so they are decoded as shown.
TEST(LoadForm, TheStripKeepsDecodedOnlyWhatFitsItsBudget) {
    testing::TempDir dir;
    const fs::path lings = dir.path() / "lings";
    // side1024.webp: a 1024 x 1024 picture with alpha, by `cwebp -lossless`; 4 MiB decoded.
    const std::uint64_t frame_bytes = 1024ull * 1024 * 4;
    // fit is how many 4 MiB frames kMaxStripBytes can hold; the form asks for six more than that.
    const std::size_t fit = kMaxStripBytes / frame_bytes;
    const std::string form_json = R"({"fps": 24, "walk": {"frames": )" + std::to_string(fit + 6) +
                                  R"(, "speed_px_per_second": 60, "start_from_stand": 1}})";
    ASSERT_TRUE(platform::write_file_atomically(lings / "huge" / "form.json", form_json).ok());
    // Only the first frame file is written, yet loading succeeds.
    ASSERT_TRUE(platform::write_file_atomically(lings / "huge" / "walk_000.webp", fixture("side1024.webp")).ok());

    auto huge = load_form(lings, "huge");
    ASSERT_TRUE(huge.ok()) << huge.error().display();
    EXPECT_EQ(huge->sources.size(), fit + 6);
    std::vector<std::size_t> want(fit);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(huge->strip, want);
    // Half of 1024, the same halving as the 4 x 3 fixture's 2 x 1.5.
    EXPECT_DOUBLE_EQ(huge->width, 512);
}

TEST(LoadForm, OversizedFilesAreRefusedBeforeTheyAreRead) {
    testing::TempDir dir;
    const fs::path lings = dir.path() / "lings";
    // kMaxFormJsonBytes of spaces after a valid manifest pushes the file past the limit, so it is
    // refused by size although the JSON would parse.
    std::string padded = std::string(kMinimal) + std::string(kMaxFormJsonBytes, ' ');
    install(lings, "padded", padded, false);
    auto got = load_form(lings, "padded");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().key(), "error.pet.image");
    // The form-file reader refuses the oversized manifest too.
    EXPECT_FALSE(read_form_file(lings, "padded", "form.json"));

    install(lings, "big_frame", std::string(kMinimal));
    ASSERT_TRUE(platform::write_file_atomically(lings / "big_frame" / "walk_001.webp",
                                                std::string(kMaxFrameBytes + 1, 'x')).ok());
    EXPECT_TRUE(read_form_file(lings, "big_frame", "walk/0"));
    EXPECT_FALSE(read_form_file(lings, "big_frame", "walk/1"));
    auto frame = decode_frame(FrameSource(lings / "big_frame" / "walk_001.webp"));
    ASSERT_FALSE(frame.ok());
    EXPECT_EQ(frame.error(), Message("error.pet.image").with("detail", "frame missing"));
}

}  // namespace
}  // namespace brisklet::modules::pet
