#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>

#include "modules/pet/form.h"

namespace brisklet::modules::pet {
namespace {

namespace fs = std::filesystem;

double sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

TEST(BuiltinForm, HoldsTheClipsOfTheBuiltInCat) {
    const BuiltinFrames& builtin = builtin_frames();
    auto manifest = read_manifest(builtin.form_json);
    ASSERT_TRUE(manifest.ok()) << manifest.error().display();
    ClipTable t = manifest->clip_table();
    EXPECT_EQ(t.counts(), (std::array<std::size_t, 11>{35, 48, 65, 83, 50, 87, 13, 120, 37, 16, 45}));
    for (std::size_t slot = 0; slot < 11; ++slot) EXPECT_EQ(builtin.slots[slot].size(), t.counts()[slot]) << slot;
    EXPECT_DOUBLE_EQ(t.fps, 24);
    EXPECT_DOUBLE_EQ(t.walk_speed, 32.4);
    EXPECT_DOUBLE_EQ(t.run_speed, 78.45);
    EXPECT_EQ(t.start_from_stand, 23u);
    EXPECT_EQ(t.stop_enter_after, 25u);
    EXPECT_EQ(t.run_enter_after, 7u);
    EXPECT_EQ(t.run_exit_to, 14u);
    EXPECT_DOUBLE_EQ(t.sit_fps, 12);
    EXPECT_DOUBLE_EQ(t.sleep_fps, 8);
    // The advance lists, halved: their frame-pixel sums and end values.
    EXPECT_NEAR(sum(t.stop_advance) * 2, 23.39, 1e-6);
    EXPECT_NEAR(sum(t.start_advance) * 2, 154.19, 1e-6);
    EXPECT_NEAR(sum(t.speedup_advance) * 2, 203.93, 1e-6);
    EXPECT_NEAR(sum(t.slowdown_advance) * 2, 242.06, 1e-6);
    EXPECT_DOUBLE_EQ(t.stop_advance.front() * 2, 0.97);
    EXPECT_DOUBLE_EQ(t.stop_advance.back() * 2, 0.03);
    EXPECT_EQ(std::vector<double>(t.start_advance.begin(), t.start_advance.begin() + 5),
              (std::vector<double>{0.09, 0, 0, 0, 0.93}));
    EXPECT_DOUBLE_EQ(t.speedup_advance.front() * 2, 2.96);
    EXPECT_DOUBLE_EQ(t.slowdown_advance.back() * 2, 3.08);

    // Served byte for byte, frames without copying; the slots of the run are not served.
    auto text = read_form_file("/nonexistent", kBuiltinFormId, kFormManifestName);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->bytes().data(), builtin.form_json.data());
    auto walk7 = read_form_file("/nonexistent", kBuiltinFormId, "walk/7");
    ASSERT_TRUE(walk7);
    EXPECT_EQ(walk7->bytes().data(), builtin.frame(kWalk, 7).data());
    EXPECT_TRUE(read_form_file("/nonexistent", kBuiltinFormId, "wake/119"));
    EXPECT_FALSE(read_form_file("/nonexistent", kBuiltinFormId, "wake/120"));
    EXPECT_FALSE(read_form_file("/nonexistent", kBuiltinFormId, "run/0"));
}

TEST(BuiltinForm, LoadsWithItsStripAndHalfSize) {
    auto form = load_form("/nonexistent", kBuiltinFormId);
    ASSERT_TRUE(form.ok()) << form.error().display();
    EXPECT_DOUBLE_EQ(form->width, 112.5);
    EXPECT_DOUBLE_EQ(form->height, 77.5);
    EXPECT_EQ(form->sources.size(), 599u);
    EXPECT_EQ(form->strip.size(), 35u + 1 + 1 + 50 + 13 + 16);
    EXPECT_EQ(form->strip[35], form->clips.first(kSit) - 1);  // the standing pose: the last stop frame
    auto frames = frame_strip(*form, form->strip);
    ASSERT_TRUE(frames.ok()) << frames.error().display();
    for (const FrameImage& f : *frames) {
        EXPECT_EQ(f.width, 225u);
        EXPECT_EQ(f.height, 155u);
    }
    // The feet stand on the bottom rows: some pixel of the last row of the standing pose is opaque.
    const FrameImage& stand = (*frames)[35];
    bool foot = false;
    for (std::uint32_t x = 0; x < stand.width; ++x) foot |= stand.rgba[((stand.height - 1) * stand.width + x) * 4 + 3] > 128;
    EXPECT_TRUE(foot);
}

std::vector<FrameImage> clip_frames(std::size_t slot) {
    const BuiltinFrames& builtin = builtin_frames();
    std::vector<FrameImage> frames;
    for (std::size_t i = 0; i < builtin.slots[slot].size(); ++i) {
        auto image = decode_webp(builtin.frame(slot, i));
        EXPECT_TRUE(image.ok()) << kClipSlots[slot] << " " << i;
        frames.push_back(image.ok() ? std::move(*image) : FrameImage{});
    }
    return frames;
}

std::uint8_t alpha(const FrameImage& f, std::uint32_t x, std::uint32_t y) { return f.rgba[(y * f.width + x) * 4 + 3]; }

TEST(BuiltinForm, EveryFrameShowsTheWholeCatStandingOnTheLastRow) {
    // A drawing that runs past an edge covers the edge pixels it crosses whole, so it shows cut
    // flat there (the sleeping cat's belly, a tail beside the picture). Nothing may touch the sides
    // or the top; the last row is where the cat meets the floor, which only paws, a lying body or a
    // tail graze, never covering a pixel of it whole.
    struct Edge {
        std::string_view rule;
        bool (*breaks)(const FrameImage&);
    };
    const Edge kEdges[] = {
        {"cut at the bottom",
         [](const FrameImage& f) {
             for (std::uint32_t x = 0; x < f.width; ++x)
                 if (alpha(f, x, f.height - 1) == 255) return true;
             return false;
         }},
        {"touches a side",
         [](const FrameImage& f) {
             for (std::uint32_t y = 0; y < f.height; ++y)
                 if (alpha(f, 0, y) || alpha(f, f.width - 1, y)) return true;
             return false;
         }},
        {"touches the top",
         [](const FrameImage& f) {
             for (std::uint32_t x = 0; x < f.width; ++x)
                 if (alpha(f, x, 0)) return true;
             return false;
         }},
        // Every pose stands or lies on the same floor line, so the cat never floats above the
        // screen's edge nor jumps when it lies down.
        {"floats above the floor",
         [](const FrameImage& f) {
             for (std::uint32_t x = 0; x < f.width; ++x)
                 if (alpha(f, x, f.height - 1) > 128) return false;
             return true;
         }},
    };
    for (std::size_t slot = 0; slot < kClipSlots.size(); ++slot) {
        const std::vector<FrameImage> frames = clip_frames(slot);
        for (const Edge& edge : kEdges) {
            std::string breaking;
            for (std::size_t i = 0; i < frames.size(); ++i)
                if (frames[i].width && edge.breaks(frames[i])) breaking += " " + std::to_string(i);
            EXPECT_EQ(breaking, "") << kClipSlots[slot] << ": " << edge.rule << " in frames";
        }
    }
}

TEST(BuiltinForm, FramesAreSmallWebpPicturesWithAlpha) {
    const BuiltinFrames& builtin = builtin_frames();
    std::size_t bytes = 0;
    for (const auto& slot : builtin.slots)
        for (const FrameRef& ref : slot) bytes += ref.length;
    EXPECT_LE(bytes, 4'500'000u) << "the built-in frames grew past 4.5 MB";

    // webpinfo, an independent reader, sees every frame as 225 x 155 with alpha.
    const fs::path frames = fs::path(BRISKLET_TABBY_DIR) / "frames";
    std::string command = "webpinfo";
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(frames)) {
        if (entry.path().extension() != ".webp") continue;
        command += " '" + entry.path().string() + "'";
        ++count;
    }
    ASSERT_EQ(count, 599u);
    std::string headers;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) headers.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << headers.substr(0, 2000);
    auto occurrences = [&](const std::string& needle) {
        std::size_t n = 0;
        for (std::size_t at = headers.find(needle); at != std::string::npos; at = headers.find(needle, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(occurrences("Canvas size 225 x 155"), 599u);
    EXPECT_EQ(occurrences("  Alpha: 1"), 599u);
    EXPECT_EQ(occurrences("No error detected."), 599u);
}

}  // namespace
}  // namespace brisklet::modules::pet
