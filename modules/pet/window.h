#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/module.h"
#include "modules/pet/behaviour.h"
#include "modules/pet/form.h"
#include "platform/pet_window.h"

namespace brisklet::modules::pet {

// What the pet loop asks the window to draw.
struct RenderRequest {
    struct Strip {
        std::size_t index = 0;
    };
    std::variant<FrameImage, Strip> frame;
    std::optional<std::string> bubble;
    double x = 0;
    double span_left = 0;
    double span_right = 0;
    double floor = 0;
    double opacity = 1;
    bool faces_right = false;
};

// Premultiplied BGRA pixels.
struct Bitmap {
    std::vector<std::uint8_t> bgra;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Round half away from zero.
long long round_half_away(double value);
// Scales an RGBA picture to width x height premultiplied BGRA by averaging the source pixels each
// destination pixel covers.
Bitmap scale_premultiplied(const FrameImage& source, std::uint32_t width, std::uint32_t height);
// Blends `source` over `canvas` with its top-left corner at (x, y), optionally mirrored.
void blend_over(Bitmap& canvas, const Bitmap& source, long long x, long long y, bool mirrored);

// The sizes a window derives from the first frame and the scale.
struct WindowGeometry {
    std::uint32_t frame_width = 1;
    std::uint32_t frame_height = 1;
    std::uint32_t band = 0;  // the bubble band above the frame
    std::uint32_t canvas_width = 1;
    std::uint32_t canvas_height = 1;
    std::uint32_t bubble_width = 0;
    std::uint32_t bubble_height = 0;
};
WindowGeometry window_geometry(std::uint32_t first_width, std::uint32_t first_height, double scale);
// Where the bubble goes on the canvas.
std::pair<long long, long long> bubble_position(const WindowGeometry& g, double scale, bool faces_right);
// The window's constant alpha for an opacity.
std::uint8_t constant_alpha(double opacity);
// Window position in physical pixels, each limited to the 32-bit range (not a number gives 0).
std::pair<int, int> window_position(double x, double floor, double scale, std::uint32_t canvas_height);
// One floor span per monitor, primary first; the full-screen monitor reaches its bottom edge.
std::vector<FloorSpan> floor_spans(std::vector<platform::MonitorInfo> monitors,
                                   const std::optional<platform::PixelRect>& fullscreen_monitor, double scale);

// The jobs of the pet window; each runs on the main thread.
namespace pet_window {
bool create(std::vector<FrameImage> frames);
void render(const RenderRequest& request);
std::vector<FloorSpan> probe_screens(bool look_for_full_screen);
void show();
void set_hidden(bool hidden);
void destroy();
// The pointer in logical pixels, from any thread; asked of the display only after it moved.
std::optional<std::pair<double, double>> cursor_position();
// Whether a window exists now (tests).
bool exists();
}  // namespace pet_window

}  // namespace brisklet::modules::pet
