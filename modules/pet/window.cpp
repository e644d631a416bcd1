/*
 * Draws the single pet window. create scales every strip frame once to a geometry fixed by the
 * first frame, and keeps the results and a zeroed canvas in per-thread state. render clears that
 * canvas, blends in one frame (mirrored when facing left) and an optional cached text bubble, then
 * hands the pixels, window position and constant alpha to the platform backend. probe_screens
 * turns the monitors into floor spans in scaled units, using a monitor's full bounds when a busy
 * full-screen window covers it. The window functions do nothing when the backend or the window
 * state is missing.
 */
#include "modules/pet/window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/system_state.h"

namespace brisklet::modules::pet {
namespace {

// Height, in unscaled units, of the band above the frame where the bubble is drawn; the canvas is
// the frame height plus this band.
constexpr double kBand = 34;
// Bubble size in unscaled units; window_geometry multiplies it by the backend scale.
constexpr double kBubbleWidth = 34;
constexpr double kBubbleHeight = 28;

// The one pet window: its scaled strip frames, bubbles and canvas. Main thread only.
struct PetWindowState {
    std::vector<Bitmap> frames;
    std::map<std::string, std::optional<Bitmap>> bubbles;
    WindowGeometry geometry;
    double scale = 1;
    Bitmap canvas;
};

// thread_local, so only the thread that called create sees the window state; the window functions
// must all run on that one thread.
std::optional<PetWindowState>& slot() {
    thread_local std::optional<PetWindowState> state;
    return state;
}

// Raises zero or negative sizes to 1, so a bitmap never ends up with no pixels.
std::uint32_t at_least_one(long long v) { return static_cast<std::uint32_t>(std::max<long long>(v, 1)); }

// NaN gives 0. The value is first held within ±1e18 so the rounding fits a long long, then clamped
// to int range; 3e9 becomes INT_MAX.
int clamp_int(double v) {
    if (std::isnan(v)) return 0;
    long long r = round_half_away(std::clamp(v, -1e18, 1e18));
    return static_cast<int>(std::clamp<long long>(r, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

// std::round rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
long long round_half_away(double value) { return static_cast<long long>(std::round(value)); }

// Resizes RGBA to premultiplied BGRA. Each output pixel averages the source box that span picks,
// after each colour is multiplied by its alpha. The output stays all zero when the source has no
// size or holds fewer than w*h*4 bytes.
Bitmap scale_premultiplied(const FrameImage& source, std::uint32_t width, std::uint32_t height) {
    Bitmap out;
    out.width = width;
    out.height = height;
    out.bgra.assign(static_cast<std::size_t>(width) * height * 4, 0);
    const std::uint64_t w = source.width;
    const std::uint64_t h = source.height;
    if (w == 0 || h == 0 || source.rgba.size() < w * h * 4) return out;
    // Source range [a, b) for destination index d of N over n source pixels: a is floor(d*n/N),
    // and b is ceil((d+1)*n/N), capped at n but kept at least a+1. With n=10 and N=4, d=1 gives
    // [2,5). When upscaling, n=2 and N=4, d=1 gives [0,1).
    auto span = [](std::uint64_t d, std::uint64_t n, std::uint64_t N) {
        std::uint64_t a = d * n / N;
        std::uint64_t b = std::max(a + 1, std::min(((d + 1) * n + N - 1) / N, n));
        return std::pair(a, b);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        auto [y0, y1] = span(y, h, height);
        for (std::uint32_t x = 0; x < width; ++x) {
            auto [x0, x1] = span(x, w, width);
            std::uint64_t b = 0, g = 0, r = 0, a = 0;
            for (std::uint64_t sy = y0; sy < y1; ++sy) {
                const std::uint8_t* row = source.rgba.data() + sy * w * 4;
                for (std::uint64_t sx = x0; sx < x1; ++sx) {
                    const std::uint8_t* px = row + sx * 4;
                    if (px[3] == 0) continue;  // adds nothing
                    // The integer premultiply rounds down: 200 at alpha 128 gives 100.
                    b += px[2] * px[3] / 255u;
                    g += px[1] * px[3] / 255u;
                    r += px[0] * px[3] / 255u;
                    a += px[3];
                }
            }
            // Divides by the whole box, clear pixels included, so a box with two opaque and two
            // clear pixels gets alpha 127.
            const std::uint64_t n = (y1 - y0) * (x1 - x0);
            std::uint8_t* dst = out.bgra.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            dst[0] = static_cast<std::uint8_t>(b / n);
            dst[1] = static_cast<std::uint8_t>(g / n);
            dst[2] = static_cast<std::uint8_t>(r / n);
            dst[3] = static_cast<std::uint8_t>(a / n);
        }
    }
    return out;
}

// Composites a premultiplied source over the canvas at (x, y), clipped to the canvas, with d =
// d*(255-sa)/255 + s for each channel. mirrored reads source columns right to left, which flips
// the picture within its own box.
void blend_over(Bitmap& canvas, const Bitmap& source, long long x, long long y, bool mirrored) {
    // Only the columns and rows that land on the canvas.
    const long long i0 = std::max<long long>(0, -x);
    const long long i1 = std::min<long long>(source.width, static_cast<long long>(canvas.width) - x);
    const long long j0 = std::max<long long>(0, -y);
    const long long j1 = std::min<long long>(source.height, static_cast<long long>(canvas.height) - y);
    for (long long j = j0; j < j1; ++j) {
        const std::uint8_t* row = source.bgra.data() + static_cast<std::size_t>(j) * source.width * 4;
        const std::size_t out = static_cast<std::size_t>(y + j) * canvas.width;
        for (long long i = i0; i < i1; ++i) {
            const long long sx = mirrored ? source.width - 1 - i : i;
            const std::uint8_t* s = row + sx * 4;
            std::uint8_t* d = canvas.bgra.data() + (out + static_cast<std::size_t>(x + i)) * 4;
            // Alpha 0 leaves the destination as it is and alpha 255 replaces it, as the sum below does.
            if (s[3] == 0 && (s[0] | s[1] | s[2]) == 0) continue;
            if (s[3] == 255) {
                std::memcpy(d, s, 4);
                continue;
            }
            // Example: source alpha 128, destination channel 200, source channel 60 gives
            // 200*127/255 + 60 = 99 + 60 = 159.
            const unsigned keep = 255u - s[3];
            for (int k = 0; k < 4; ++k) d[k] = static_cast<std::uint8_t>(d[k] * keep / 255u + s[k]);
        }
    }
}

// Frames are shown at half their pixel size times scale, sized from the first frame only. A
// 200×160 frame at scale 1.5 gives a 150×120 frame, a 51 band, a 150×171 canvas and a 51×42
// bubble.
WindowGeometry window_geometry(std::uint32_t first_width, std::uint32_t first_height, double scale) {
    WindowGeometry g;
    g.frame_width = at_least_one(round_half_away(first_width * 0.5 * scale));
    g.frame_height = at_least_one(round_half_away(first_height * 0.5 * scale));
    g.band = static_cast<std::uint32_t>(std::max<long long>(round_half_away(kBand * scale), 0));
    g.canvas_width = g.frame_width;
    g.canvas_height = g.frame_height + g.band;
    g.bubble_width = static_cast<std::uint32_t>(std::max<long long>(round_half_away(kBubbleWidth * scale), 1));
    g.bubble_height = static_cast<std::uint32_t>(std::max<long long>(round_half_away(kBubbleHeight * scale), 1));
    return g;
}

// Centres the bubble at 72% of the frame width when facing right and 28% when facing left, clamped
// inside the frame. Its bottom sits floor(6*scale) below the band, which is the top of the frame.
// At scale 1 with a 100-wide frame facing right, this gives (55, 12). A negative y becomes 0.
std::pair<long long, long long> bubble_position(const WindowGeometry& g, double scale, bool faces_right) {
    const double f = faces_right ? 0.72 : 0.28;
    long long bx = round_half_away(g.frame_width * f - g.bubble_width * 0.5);
    long long limit = std::max<long long>(static_cast<long long>(g.frame_width) - g.bubble_width, 0);
    bx = std::clamp<long long>(bx, 0, limit);
    long long by = static_cast<long long>(std::floor(6 * scale)) - g.bubble_height +
                   (static_cast<long long>(g.canvas_height) - g.frame_height);
    if (by <= 0) by = 0;
    return {bx, by};
}

// NaN reads as 0. The opacity is clamped to [0,1] and mapped to 0–255, so 0.5 gives 128.
std::uint8_t constant_alpha(double opacity) {
    if (std::isnan(opacity)) opacity = 0;
    return static_cast<std::uint8_t>(round_half_away(std::min(std::max(opacity, 0.0), 1.0) * 255));
}

// x and floor are in scaled units, and multiplying by scale gives pixels. The window's bottom edge
// rests on the floor, so top is the floor minus the canvas height: floor 1040 at scale 1 with a
// 171 canvas gives 869.
std::pair<int, int> window_position(double x, double floor, double scale, std::uint32_t canvas_height) {
    int left = clamp_int(x * scale);
    int top = clamp_int(floor * scale);
    long long t = static_cast<long long>(top) - canvas_height;
    return {left, static_cast<int>(std::max<long long>(t, std::numeric_limits<int>::min()))};
}

// Primary monitors go first, and the rest keep their order. Each span is left, right and bottom
// divided by scale. The work area is used, except on the monitor whose bounds equal the
// full-screen rectangle, which uses its full bounds. A non-positive or NaN scale falls back to 1.
std::vector<FloorSpan> floor_spans(std::vector<platform::MonitorInfo> monitors,
                                   const std::optional<platform::PixelRect>& fullscreen_monitor, double scale) {
    std::stable_partition(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
    std::vector<FloorSpan> spans;
    if (!(scale > 0)) scale = 1;
    for (const auto& m : monitors) {
        const platform::PixelRect& r = (fullscreen_monitor && *fullscreen_monitor == m.bounds) ? m.bounds : m.work_area;
        spans.push_back({r.left / scale, r.right / scale, r.bottom / scale});
    }
    return spans;
}

namespace pet_window {

// Replaces any existing window. Each source frame is released right after it is scaled, so the
// full-size images are freed as they are used. The state is stored only once the backend creates
// the window; on failure nothing is kept and false is returned.
bool create(std::vector<FrameImage> frames) {
    destroy();
    platform::PetWindowBackend* backend = platform::pet_window_backend();
    if (frames.empty() || !backend) return false;
    PetWindowState state;
    state.scale = backend->scale();
    state.geometry = window_geometry(frames.front().width, frames.front().height, state.scale);
    const WindowGeometry& g = state.geometry;
    state.frames.reserve(frames.size());
    for (FrameImage& frame : frames) {
        state.frames.push_back(scale_premultiplied(frame, g.frame_width, g.frame_height));
        frame = FrameImage{};
    }
    state.canvas.width = g.canvas_width;
    state.canvas.height = g.canvas_height;
    state.canvas.bgra.assign(static_cast<std::size_t>(g.canvas_width) * g.canvas_height * 4, 0);
    if (!backend->create(g.canvas_width, g.canvas_height)) return false;
    slot() = std::move(state);
    return true;
}

// A strip request indexes the prescaled frames and is dropped when out of range; a FrameImage
// request is scaled on every call. Bubble texts are drawn once and cached by text, failures
// included, so a text the backend cannot draw is not tried again.
void render(const RenderRequest& request) {
    auto& state = slot();
    platform::PetWindowBackend* backend = platform::pet_window_backend();
    if (!state || !backend) return;
    const WindowGeometry& g = state->geometry;
    Bitmap decoded;
    const Bitmap* picture = nullptr;
    if (const auto* strip = std::get_if<RenderRequest::Strip>(&request.frame)) {
        if (strip->index >= state->frames.size()) return;
        picture = &state->frames[strip->index];
    } else {
        decoded = scale_premultiplied(std::get<FrameImage>(request.frame), g.frame_width, g.frame_height);
        picture = &decoded;
    }
    const Bitmap* bubble = nullptr;
    if (request.bubble) {
        auto it = state->bubbles.find(*request.bubble);
        if (it == state->bubbles.end()) {
            std::optional<Bitmap> drawn;
            if (auto pixels = backend->draw_text(*request.bubble, g.bubble_width, g.bubble_height, 16 * state->scale))
                drawn = Bitmap{std::move(*pixels), g.bubble_width, g.bubble_height};
            it = state->bubbles.emplace(*request.bubble, std::move(drawn)).first;
        }
        if (it->second) bubble = &*it->second;
    }
    // Cleared every time, because blend_over composites onto whatever is already there.
    std::fill(state->canvas.bgra.begin(), state->canvas.bgra.end(), 0);
    // The frame sits at the bottom of the canvas, below the band. The source art is used as it is
    // when facing right and mirrored when facing left.
    blend_over(state->canvas, *picture, 0, static_cast<long long>(g.canvas_height) - g.frame_height,
               !request.faces_right);
    if (bubble) {
        auto [bx, by] = bubble_position(g, state->scale, request.faces_right);
        blend_over(state->canvas, *bubble, bx, by, false);
    }
    auto [left, top] = window_position(request.x, request.floor, state->scale, g.canvas_height);
    backend->present(state->canvas.bgra, g.canvas_width, g.canvas_height, left, top, constant_alpha(request.opacity));
}

std::vector<FloorSpan> probe_screens(bool look_for_full_screen) {
    platform::PetWindowBackend* backend = platform::pet_window_backend();
    if (!backend) return {};
    std::optional<platform::PixelRect> fullscreen;
    // A monitor counts as full screen only when the notification state reports busy and the active
    // window covers the whole monitor.
    if (look_for_full_screen) {
        auto state = platform::notification_state();
        if (state && state->busy) {
            if (auto active = backend->active_window_and_monitor()) {
                const auto& [window, monitor] = *active;
                if (window.left <= monitor.left && window.top <= monitor.top && window.right >= monitor.right &&
                    window.bottom >= monitor.bottom)
                    fullscreen = monitor;
            }
        }
    }
    return floor_spans(backend->monitors(), fullscreen, backend->scale());
}

void show() { set_hidden(false); }

// Does nothing when no window was created on this thread.
void set_hidden(bool hidden) {
    platform::PetWindowBackend* backend = platform::pet_window_backend();
    if (slot() && backend) backend->set_visible(!hidden);
}

void destroy() {
    auto& state = slot();
    if (!state) return;
    if (platform::PetWindowBackend* backend = platform::pet_window_backend()) backend->destroy();
    // Reset even when there is no backend, so exists() reports false afterwards.
    state.reset();
}

// Converts the followed pointer from pixels to the scaled units that x and floor use, with scale 1
// when the backend is missing or reports a non-positive scale.
std::optional<std::pair<double, double>> cursor_position() {
    auto position = platform::followed_pointer_position();
    if (!position) return std::nullopt;
    platform::PetWindowBackend* backend = platform::pet_window_backend();
    double scale = backend ? backend->scale() : 1;
    if (!(scale > 0)) scale = 1;
    return std::pair(position->first / scale, position->second / scale);
}

// True between a successful create and destroy on this thread.
bool exists() { return slot().has_value(); }

}  // namespace pet_window
}  // namespace brisklet::modules::pet
