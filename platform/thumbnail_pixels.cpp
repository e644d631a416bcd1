/*
 * Applies the alpha step declared in thumbnail.h to RGBA bytes in place; bytes after the last
 * whole pixel are left untouched.
 */
#include <algorithm>

#include "platform/thumbnail.h"

namespace brisklet::platform {

void straighten_alpha(std::span<std::uint8_t> rgba, bool premultiplied) {
    const std::size_t pixels = rgba.size() / 4;
    bool all_clear = true;
    for (std::size_t i = 0; i < pixels && all_clear; ++i) all_clear = rgba[i * 4 + 3] == 0;
    if (all_clear) {
        for (std::size_t i = 0; i < pixels; ++i) rgba[i * 4 + 3] = 255;
        return;
    }
    if (!premultiplied) return;
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned a = rgba[i * 4 + 3];
        if (a == 0 || a == 255) continue;
        for (std::size_t k = 0; k < 3; ++k) {
            const unsigned c = rgba[i * 4 + k];
            // With c = 100 and a = 128: (25500 + 64) / 128 = 199. The min caps any colour that
            // exceeds its alpha.
            rgba[i * 4 + k] = static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
        }
    }
}

}  // namespace brisklet::platform
