/*
 * These tests check the pet window's geometry, raster and screen helpers, and the job functions in
 * pet_window against a recording backend. `solid` makes uniform RGBA frames, and several tests
 * trace their expected bytes by hand. A seeded random test compares scale_premultiplied and
 * blend_over with the per-pixel rule written out in the test itself. FakeBackend is installed as
 * the process-wide window backend. It counts creates, presents, destroys and text draws, and keeps
 * the last picture, position and alpha so that the render jobs can be checked; the test uninstalls
 * it at the end.
 */
#include "modules/pet/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace brisklet::modules::pet {
namespace {

// Pixels are appended in row order, each one a copy of rgba, giving w * h * 4 bytes.
FrameImage solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    FrameImage f;
    f.width = w;
    f.height = h;
    for (std::uint32_t i = 0; i < w * h; ++i) f.rgba.insert(f.rgba.end(), rgba.begin(), rgba.end());
    return f;
}

TEST(PetWindowGeometry, BuiltInFormAt96And144Dpi) {
    // Frames show at half size times the scale: 225 x 155 becomes 112.5 x 77.5, rounded to 113 x
    // 78. The canvas adds a 34-row band above the frame (112 - 78), and that band grows to 51 rows
    // at scale 1.5, giving 116 + 51 = 167.
    WindowGeometry at96 = window_geometry(225, 155, 1.0);
    EXPECT_EQ(at96.frame_width, 113u);  // 112.5 rounds away from zero
    EXPECT_EQ(at96.frame_height, 78u);
    EXPECT_EQ(at96.canvas_width, 113u);
    EXPECT_EQ(at96.canvas_height, 112u);
    WindowGeometry at144 = window_geometry(225, 155, 1.5);
    EXPECT_EQ(at144.frame_width, 169u);
    EXPECT_EQ(at144.frame_height, 116u);
    EXPECT_EQ(at144.band, 51u);
    EXPECT_EQ(at144.canvas_height, 167u);
    EXPECT_EQ(at144.bubble_width, 51u);
    EXPECT_EQ(at144.bubble_height, 42u);

    // At scale 1 the 28-pixel bubble spans canvas rows 12 to 40; mirrored it sits at 28 %.
    auto [bx, by] = bubble_position(at96, 1.0, true);
    EXPECT_EQ(by, 12);
    EXPECT_EQ(bx, 64);  // round(113 * 0.72 - 17)
    EXPECT_EQ(bubble_position(at96, 1.0, false).first, 15);  // round(113 * 0.28 - 17)
    // A bubble wider than the frame goes to x 0.
    WindowGeometry narrow = window_geometry(40, 40, 1.0);
    EXPECT_EQ(bubble_position(narrow, 1.0, true).first, 0);
}

TEST(PetWindowRaster, ScalingBlendingAndOpacity) {
    // 4 x 4 to 2 x 2 averages 2 x 2 blocks.
    FrameImage four = solid(4, 4, {0, 0, 0, 255});
    four.rgba[0] = 255;                   // (0,0) red
    four.rgba[(1 * 4 + 1) * 4 + 0] = 255; // (1,1) red
    Bitmap half = scale_premultiplied(four, 2, 2);
    EXPECT_EQ(half.bgra[2], 127);  // R of the top-left block: (255 + 0 + 0 + 255) / 4
    EXPECT_EQ(half.bgra[3], 255);
    // The top-right 2 x 2 block is all black, so its red byte averages to 0.
    EXPECT_EQ(half.bgra[4 + 2], 0);

    // 3 x 1 to 2 x 1: columns 0-1 for the first pixel, 1-2 for the second.
    FrameImage three = solid(3, 1, {0, 0, 0, 255});
    // With red values 90, 30 and 60, the first output pixel averages columns 0 and 1 to 60, and
    // the second averages columns 1 and 2 to 45; column 1 counts for both.
    three.rgba[0] = 90;
    three.rgba[4] = 30;
    three.rgba[8] = 60;
    Bitmap two = scale_premultiplied(three, 2, 1);
    EXPECT_EQ(two.bgra[2], 60);
    EXPECT_EQ(two.bgra[6], 45);

    // Half-transparent red is stored premultiplied.
    Bitmap red = scale_premultiplied(solid(1, 1, {255, 0, 0, 128}), 1, 1);
    EXPECT_EQ(red.bgra, (std::vector<std::uint8_t>{0, 0, 128, 128}));

    // Blending over an opaque blue canvas, mirrored, skipping what falls outside.
    Bitmap canvas{std::vector<std::uint8_t>(3 * 1 * 4, 0), 3, 1};
    for (int i = 0; i < 3; ++i) {
        canvas.bgra[i * 4] = 255;
        canvas.bgra[i * 4 + 3] = 255;
    }
    // The first pixel is half-transparent red, stored premultiplied; the second is opaque green.
    Bitmap pair{{0, 0, 128, 128, /**/ 0, 255, 0, 255}, 2, 1};
    blend_over(canvas, pair, 2, 0, true);  // only the first (mirrored: green) pixel lands, at x 2
    EXPECT_EQ(std::vector<std::uint8_t>(canvas.bgra.begin() + 8, canvas.bgra.end()),
              (std::vector<std::uint8_t>{0, 255, 0, 255}));
    // Half red over opaque blue: the blue byte is 255 * 127 / 255 = 127, red is 0 + 128, and alpha
    // is 127 + 128 = 255.
    blend_over(canvas, pair, 0, 0, false);
    EXPECT_EQ(std::vector<std::uint8_t>(canvas.bgra.begin(), canvas.bgra.begin() + 4),
              (std::vector<std::uint8_t>{127, 0, 128, 255}));

    // Opacity is clamped to 0 to 1 and scaled to a byte: 0.3 * 255 = 76.5 rounds to 77.
    EXPECT_EQ(constant_alpha(1.5), 255);
    EXPECT_EQ(constant_alpha(-0.2), 0);
    EXPECT_EQ(constant_alpha(0.3), 77);
    // x is 100.4 * 1.5 = 150.6, rounded to 151; y puts the canvas bottom on the floor, 800 * 1.5 -
    // 167 = 1033. A NaN x comes out as 0.
    EXPECT_EQ(window_position(100.4, 800, 1.5, 167), (std::pair<int, int>{151, 1033}));
    EXPECT_EQ(window_position(std::nan(""), 1e30, 1.0, 10).first, 0);
}

// Scaling and blending against the per-pixel rule written out plainly, over pictures mixing
// clear, opaque and partly transparent pixels, at offsets that cut every edge.
TEST(PetWindowRaster, ScalingAndBlendingFollowThePlainRule) {
    // A fixed seed keeps the pictures, and so any failure, the same on every run.
    std::mt19937 random(7);
    auto byte = [&] { return static_cast<std::uint8_t>(random() & 0xff); };
    // Alpha is clear, opaque or an arbitrary byte, so all three kinds of pixel occur.
    auto alpha = [&]() -> std::uint8_t {
        switch (random() % 3) {
            case 0: return 0;
            case 1: return 255;
            default: return byte();
        }
    };
    FrameImage picture;
    picture.width = 9;
    picture.height = 7;
    for (std::uint32_t i = 0; i < picture.width * picture.height; ++i) {
        const std::uint8_t a = alpha();
        picture.rgba.insert(picture.rgba.end(), {byte(), byte(), byte(), a});
    }
    Bitmap scaled = scale_premultiplied(picture, 4, 3);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            // Output row y reads source rows from floor(y * 7 / 3) to ceil((y + 1) * 7 / 3),
            // capped at 7 and at least one row wide. For y = 1 that is rows 2 to 4, and row 2 is
            // shared with y = 0.
            const std::uint32_t y0 = y * 7 / 3, y1 = std::max(y0 + 1, std::min((y * 7 + 7 + 2) / 3, 7u));
            const std::uint32_t x0 = x * 9 / 4, x1 = std::max(x0 + 1, std::min((x * 9 + 9 + 3) / 4, 9u));
            std::uint32_t sum[4] = {};
            for (std::uint32_t sy = y0; sy < y1; ++sy)
                for (std::uint32_t sx = x0; sx < x1; ++sx) {
                    const std::uint8_t* px = &picture.rgba[(sy * 9 + sx) * 4];
                    // Each channel is premultiplied with floor division and moved into BGRA order;
                    // the average below is likewise floored.
                    sum[0] += px[2] * px[3] / 255u;
                    sum[1] += px[1] * px[3] / 255u;
                    sum[2] += px[0] * px[3] / 255u;
                    sum[3] += px[3];
                }
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(scaled.bgra[(y * 4 + x) * 4 + k], sum[k] / ((y1 - y0) * (x1 - x0))) << x << "," << y;
        }

    Bitmap source{{}, 5, 4};
    for (int i = 0; i < 5 * 4; ++i) {
        const std::uint8_t a = alpha();
        // Premultiplied: no colour above its alpha.
        for (int k = 0; k < 3; ++k) source.bgra.push_back(a ? static_cast<std::uint8_t>(byte() % (a + 1)) : 0);
        source.bgra.push_back(a);
    }
    // The offsets run from wholly off the canvas through cuts at every edge to fully inside, for
    // both orientations.
    for (long long ox : {-6, -3, 0, 2, 4, 7})
        for (long long oy : {-5, -1, 0, 3, 6})
            for (bool mirrored : {false, true}) {
                Bitmap canvas{{}, 6, 5};
                for (int i = 0; i < 6 * 5 * 4; ++i) canvas.bgra.push_back(byte());
                Bitmap expected = canvas;
                for (long long j = 0; j < 4; ++j)
                    for (long long i = 0; i < 5; ++i) {
                        const long long cx = ox + i, cy = oy + j;
                        if (cx < 0 || cx >= 6 || cy < 0 || cy >= 5) continue;
                        // A mirrored blend reads source column 4 - i, so the source's right edge
                        // lands at the left.
                        const std::uint8_t* s = &source.bgra[(j * 5 + (mirrored ? 4 - i : i)) * 4];
                        std::uint8_t* d = &expected.bgra[(cy * 6 + cx) * 4];
                        // Source-over for premultiplied pixels: each channel, alpha included,
                        // keeps the share of the canvas the source leaves uncovered and then adds
                        // the source.
                        for (int k = 0; k < 4; ++k) d[k] = static_cast<std::uint8_t>(d[k] * (255u - s[3]) / 255u + s[k]);
                    }
                blend_over(canvas, source, ox, oy, mirrored);
                EXPECT_EQ(canvas.bgra, expected.bgra) << ox << "," << oy << "," << mirrored;
            }
}

// The monitor flagged primary comes first, and at scale 1 each floor is its work area's bottom.
// Under a full-screen window on the left monitor, that floor becomes the monitor bottom, 800. At
// scale 2 every value is halved: 640, 1600, 520 and 400.
TEST(PetWindowScreens, PrimaryFirstAndTheFullScreenFloor) {
    using platform::MonitorInfo;
    using platform::PixelRect;
    MonitorInfo left{{0, 0, 1280, 800}, {0, 0, 1280, 760}, false};
    MonitorInfo right{{1280, 0, 3200, 1080}, {1280, 0, 3200, 1040}, true};
    auto spans = floor_spans({left, right}, std::nullopt, 1.0);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0], (FloorSpan{1280, 3200, 1040}));
    EXPECT_EQ(spans[1], (FloorSpan{0, 1280, 760}));
    // A full-screen window on the left monitor: that span reaches the monitor's bottom edge.
    auto full = floor_spans({left, right}, PixelRect{0, 0, 1280, 800}, 2.0);
    EXPECT_EQ(full[0], (FloorSpan{640, 1600, 520}));
    EXPECT_EQ(full[1], (FloorSpan{0, 640, 400}));
}

// A backend that records what the window jobs do.
struct FakeBackend : platform::PetWindowBackend {
    double scale_value = 1;
    bool create_ok = true;
    int creates = 0, presents = 0, destroys = 0, texts = 0;
    std::vector<std::uint8_t> last;
    std::uint32_t width = 0, height = 0;
    int x = 0, y = 0;
    std::uint8_t alpha = 0;
    bool visible = false;

    double scale() const override { return scale_value; }
    bool create(std::uint32_t w, std::uint32_t h) override {
        ++creates;
        width = w;
        height = h;
        return create_ok;
    }
    void present(std::span<const std::uint8_t> bgra, std::uint32_t, std::uint32_t, int px, int py,
                 std::uint8_t a) override {
        ++presents;
        last.assign(bgra.begin(), bgra.end());
        x = px;
        y = py;
        alpha = a;
    }
    void set_visible(bool v) override { visible = v; }
    void destroy() override { ++destroys; }
    std::vector<platform::MonitorInfo> monitors() const override { return {}; }
    std::optional<std::pair<platform::PixelRect, platform::PixelRect>> active_window_and_monitor() const override {
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> draw_text(std::string_view text, std::uint32_t w, std::uint32_t h,
                                                       double) override {
        ++texts;
        if (text == "bad") return std::nullopt;
        // Text drawing fails for "bad" and otherwise returns an opaque white w x h patch.
        return std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255);
    }
};

TEST(PetWindowJobs, RenderDrawsOnlyWithAWindowAndAValidPicture) {
    auto backend = std::make_shared<FakeBackend>();
    platform::install_pet_window_backend(backend);
    RenderRequest request;
    request.frame = RenderRequest::Strip{0};
    request.x = 10;
    request.floor = 200;
    request.faces_right = true;
    pet_window::render(request);  // before create: nothing
    EXPECT_EQ(backend->presents, 0);
    // An empty frame list makes no window, and render before any create presents nothing.
    EXPECT_FALSE(pet_window::create({}));  // no frames

    ASSERT_TRUE(pet_window::create({solid(4, 2, {255, 0, 0, 255}), solid(4, 2, {0, 255, 0, 255})}));
    // 4 x 2 frames are halved to 2 x 1, and the 34-row band makes the canvas 35 rows tall.
    EXPECT_EQ(backend->width, 2u);
    EXPECT_EQ(backend->height, 1u + 34);
    pet_window::render(request);
    EXPECT_EQ(backend->presents, 1);
    // The canvas's bottom row sits on the floor, so y is 200 - 35.
    EXPECT_EQ(backend->y, 200 - 35);
    EXPECT_EQ(backend->alpha, 255);
    // The frame sits on the canvas's bottom row; the band above is clear.
    EXPECT_EQ(std::vector<std::uint8_t>(backend->last.end() - 4, backend->last.end()),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(backend->last[3], 0);

    request.frame = RenderRequest::Strip{2};  // the strip's length: the window keeps its picture
    pet_window::render(request);
    EXPECT_EQ(backend->presents, 1);

    request.frame = solid(8, 4, {0, 0, 255, 255});  // decoded: scaled for this draw
    request.bubble = "bad";
    // A decoded picture is presented on each render. The bubble's text is drawn only once, and the
    // last pixel, blue in BGRA order, shows the scaled frame.
    pet_window::render(request);
    pet_window::render(request);
    EXPECT_EQ(backend->presents, 3);
    EXPECT_EQ(backend->texts, 1);  // a failed bubble is remembered and not drawn again
    EXPECT_EQ(std::vector<std::uint8_t>(backend->last.end() - 4, backend->last.end()),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));

    // After destroy, both render and set_hidden leave the backend untouched.
    pet_window::destroy();
    EXPECT_EQ(backend->destroys, 1);
    pet_window::render(request);
    pet_window::set_hidden(false);
    EXPECT_EQ(backend->presents, 3);
    EXPECT_FALSE(backend->visible);

    // When the backend refuses creation, create reports failure and no window exists.
    backend->create_ok = false;
    EXPECT_FALSE(pet_window::create({solid(2, 2, {1, 2, 3, 4})}));
    EXPECT_FALSE(pet_window::exists());
    // The backend is process-wide, so it is removed before the next test runs.
    platform::install_pet_window_backend(nullptr);
}

}  // namespace
}  // namespace brisklet::modules::pet
