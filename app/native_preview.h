#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/shell.h"
#include "core/message.h"
#include "platform/preview_handlers.h"

// The native preview: the area the preview page leaves for a handler, and the main-thread host
// that keeps one handler drawing into a child area of the preview window.
namespace brisklet::app {

// peek_native's area in the page's units (CSS pixels of the preview window's web view).
struct PageArea {
    double x = 0, y = 0, width = 0, height = 0;
};

// Reads an object {x, y, width, height} (other keys ignored) or an array of exactly four numbers.
// A missing or repeated key or a value that is no number is refused with the reason's text.
std::optional<PageArea> read_page_area(const Json& value, std::string& refusal);

// The area in physical pixels: each number times the scale, rounded to the nearest integer
// (halves away from zero), clamped to 32 bits; NaN gives 0.
platform::PreviewRect physical_area(const PageArea& area, double scale);

// Makes the child area a handler draws into, or says why it cannot.
using ChildMaker = std::function<std::unique_ptr<shell::NativeChild>(platform::PreviewRect, std::string& failure)>;

// One handler and its child area. Lives on the main thread only.
class NativePreviewHost {
public:
    NativePreviewHost() = default;
    ~NativePreviewHost() { reset(); }
    NativePreviewHost(const NativePreviewHost&) = delete;
    NativePreviewHost& operator=(const NativePreviewHost&) = delete;

    // With a host present: moves its child and tells the handler the new size. Otherwise finds
    // the file's handler, makes the child and gives the handler the file by path, by stream, then
    // by item; the first way that previews is kept. The failure's text when none does.
    platform::PreviewFailure show(platform::PreviewHandlerRegistry& registry, const ChildMaker& make_child,
                                  const std::filesystem::path& file, platform::PreviewRect area);
    // Unloads the handler and removes its child; nothing without a host.
    void reset();
    bool present() const { return handler_ != nullptr; }

private:
    std::unique_ptr<platform::PreviewHandler> handler_;
    std::unique_ptr<shell::NativeChild> child_;
};

// The host of the calling thread (the shell's main thread), empty at first.
NativePreviewHost& native_preview_host();

}  // namespace brisklet::app
