/*
 * Turns the area the preview page reports into physical pixels and keeps a native preview handler
 * drawing into a child area of the preview window. read_page_area parses the page's JSON into a
 * PageArea, and physical_area scales it through to_pixels. NativePreviewHost::show either moves an
 * existing child or builds a new handler and child. The host owns both together, reset unloads the
 * handler before dropping them, and native_preview_host gives each thread its own host.
 */
#include "app/native_preview.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace brisklet::app {
namespace {

using platform::PreviewFailure;
using platform::PreviewInit;
using platform::PreviewRect;

int to_pixels(double value, double scale) {
    const double scaled = value * scale;
    // NaN maps to 0, and infinities fall through to the clamps below.
    if (std::isnan(scaled)) return 0;
    const double rounded = std::round(scaled);  // halves away from zero
    // Clamped before the cast, because converting a double outside the int range is undefined. For
    // example, 1.5 at scale 2 gives 3, and 3e9 gives 2147483647.
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<int>(rounded);
}

}  // namespace

std::optional<PageArea> read_page_area(const Json& value, std::string& refusal) {
    double numbers[4] = {};
    if (value.is_array()) {
        // Three or five numbers are refused with the same text as a non-number element.
        if (value.size() != 4) {
            refusal = "an area is four numbers";
            return std::nullopt;
        }
        for (std::size_t i = 0; i < 4; ++i) {
            if (!value[i].is_number()) {
                refusal = "an area is four numbers";
                return std::nullopt;
            }
            numbers[i] = value[i].get<double>();
        }
    } else if (value.is_object()) {
        const char* keys[] = {"x", "y", "width", "height"};
        for (std::size_t i = 0; i < 4; ++i) {
            const auto it = value.find(keys[i]);
            if (it == value.end() || !it->is_number()) {
                refusal = std::string("missing number ") + keys[i];
                return std::nullopt;
            }
            numbers[i] = it->get<double>();
        }
    } else {
        refusal = "an area is an object or four numbers";
        return std::nullopt;
    }
    return PageArea{numbers[0], numbers[1], numbers[2], numbers[3]};
}

PreviewRect physical_area(const PageArea& area, double scale) {
    return PreviewRect{to_pixels(area.x, scale), to_pixels(area.y, scale), to_pixels(area.width, scale),
                       to_pixels(area.height, scale)};
}

PreviewFailure NativePreviewHost::show(platform::PreviewHandlerRegistry& registry, const ChildMaker& make_child,
                                       const std::filesystem::path& file, PreviewRect area) {
    // The handler draws in the child's own coordinates, so only the size is kept. For example,
    // area {40, 60, 300, 200} gives {0, 0, 300, 200}.
    const PreviewRect inside{0, 0, area.width, area.height};
    if (present()) {
        child_->move(area.x, area.y, area.width, area.height);
        (void)handler_->set_rect(inside);
        return std::nullopt;
    }
    const auto handler = platform::find_preview_handler(registry, file);
    if (!handler) return "no preview handler";
    std::string failure;
    std::unique_ptr<shell::NativeChild> child = make_child(area, failure);
    if (!child) return failure;

    std::string error = "the handler takes no file";
    // Each way gets a fresh instance, and a failed one is unloaded, so the text returned comes
    // from the last way tried. A failed create ends the loop.
    for (PreviewInit way : {PreviewInit::path, PreviewInit::stream, PreviewInit::item}) {
        std::string not_made;
        std::unique_ptr<platform::PreviewHandler> instance = registry.create(*handler, not_made);
        if (!instance) {
            error = not_made;
            break;
        }
        // When no way is taken, the initial error text stays.
        if (!instance->takes(way)) continue;
        PreviewFailure failed = instance->initialize(way, file);
        if (!failed) failed = instance->set_window(child->handle(), inside);
        if (!failed) {
            (void)instance->set_rect(inside);
            failed = instance->do_preview();
        }
        if (!failed) {
            // The child is kept only with a handler that previewed; otherwise it is destroyed on
            // return.
            handler_ = std::move(instance);
            child_ = std::move(child);
            return std::nullopt;
        }
        instance->unload();
        error = *failed;
    }
    return error;
}

void NativePreviewHost::reset() {
    // The handler is unloaded while its child still exists.
    if (handler_) handler_->unload();
    child_.reset();
    handler_.reset();
}

NativePreviewHost& native_preview_host() {
    thread_local NativePreviewHost host;
    return host;
}

}  // namespace brisklet::app
