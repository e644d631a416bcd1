#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace brisklet::platform {

// A rectangle in physical pixels: left, top, right and bottom edges.
struct PixelRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool operator==(const PixelRect&) const = default;
};

struct MonitorInfo {
    PixelRect bounds;
    PixelRect work_area;
    bool primary = false;
};

// The desktop side of the pet window: one borderless, click-through, never-focused window that
// floats above the others and shows premultiplied BGRA pixels. Every call but `scale` and
// `pointer` runs on the main thread.
class PetWindowBackend {
public:
    virtual ~PetWindowBackend() = default;

    // Physical pixels per logical pixel, read now.
    virtual double scale() const = 0;
    // Makes the (hidden) window of that size; false when it cannot be made.
    virtual bool create(std::uint32_t width, std::uint32_t height) = 0;
    // Shows the pixels (width x height premultiplied BGRA, rows top to bottom) at (x, y) with a
    // constant alpha of 0..255.
    virtual void present(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height, int x, int y,
                         std::uint8_t alpha) = 0;
    virtual void set_visible(bool visible) = 0;
    virtual void destroy() = 0;
    // The monitors, in the system's order; unreadable ones left out.
    virtual std::vector<MonitorInfo> monitors() const = 0;
    // The bounds of the active window and of the monitor it is on, when there is one.
    virtual std::optional<std::pair<PixelRect, PixelRect>> active_window_and_monitor() const = 0;
    // Premultiplied BGRA of `text` centred in width x height pixels (font size in pixels), or nothing.
    virtual std::optional<std::vector<std::uint8_t>> draw_text(std::string_view text, std::uint32_t width,
                                                               std::uint32_t height, double font_pixels) = 0;
};

// The backend in use: none until the program installs its own (tests install fakes).
PetWindowBackend* pet_window_backend();
void install_pet_window_backend(std::shared_ptr<PetWindowBackend> backend);

// The pointer position in physical pixels, read on any thread; nothing when it cannot be told.
std::optional<std::pair<double, double>> pointer_position();

// pointer_position, asked of the display only when the pointer moved since the last reading (or a
// second has passed, for warps that send no motion); otherwise the last answer.
std::optional<std::pair<double, double>> followed_pointer_position();
// Calls `wake` once, from another thread, at the first pointer motion after the last
// followed_pointer_position; false when motion cannot be followed (then the caller must poll).
bool wake_on_pointer_motion(std::function<void()> wake);

}  // namespace brisklet::platform
