#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Preview handlers: viewers, registered per file extension, that draw a file into a child area of
// the preview window. No Linux desktop offers such embeddable viewers, so the system registry
// here is empty; the host that would run them is built and tested on fakes.
namespace brisklet::platform {

// The ways a handler may be given the file, in the order they are tried.
enum class PreviewInit { path, stream, item };

// A rectangle in physical pixels.
struct PreviewRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PreviewRect&) const = default;
};

// A failure's text, or none for success.
using PreviewFailure = std::optional<std::string>;

// One handler instance.
class PreviewHandler {
public:
    virtual ~PreviewHandler() = default;
    virtual bool takes(PreviewInit way) const = 0;
    virtual PreviewFailure initialize(PreviewInit way, const std::filesystem::path& file) = 0;
    // The child it draws into (an opaque handle of the shell) and the area inside that child.
    virtual PreviewFailure set_window(void* child, PreviewRect area) = 0;
    virtual PreviewFailure set_rect(PreviewRect area) = 0;
    virtual PreviewFailure do_preview() = 0;
    // Lets go of the file and the child; called before the instance is released.
    virtual void unload() = 0;
};

class PreviewHandlerRegistry {
public:
    virtual ~PreviewHandlerRegistry() = default;
    // The handler registered for an extension (as written, without its dot), or none.
    virtual std::optional<std::string> find(std::string_view extension) const = 0;
    // A new instance of the handler, or the failure's text.
    virtual std::unique_ptr<PreviewHandler> create(const std::string& handler, std::string& failure) = 0;
};

// The handlers of this system: none.
std::shared_ptr<PreviewHandlerRegistry> system_preview_handlers();

// The text after the last dot of the file name; none when the name has no dot or its only dot
// is its first character.
std::optional<std::string> preview_extension(const std::filesystem::path& path);

// The handler for the file's extension, or none.
std::optional<std::string> find_preview_handler(const PreviewHandlerRegistry& registry,
                                                const std::filesystem::path& path);

}  // namespace brisklet::platform
