/*
 * Gives this system's registry, which holds no handlers, and maps a file to a registered handler
 * by the text after the last dot of its name, passed to the registry exactly as written.
 */
#include "platform/preview_handlers.h"

namespace brisklet::platform {
namespace {

class NoPreviewHandlers final : public PreviewHandlerRegistry {
public:
    std::optional<std::string> find(std::string_view) const override { return std::nullopt; }
    std::unique_ptr<PreviewHandler> create(const std::string&, std::string& failure) override {
        failure = "no preview handler";
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<PreviewHandlerRegistry> system_preview_handlers() {
    // A function-local static, so every call shares one registry built on first use.
    static const auto registry = std::make_shared<NoPreviewHandlers>();
    return registry;
}

std::optional<std::string> preview_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // "photo.tar.gz" gives "gz" and ".bashrc" gives none, but "notes." gives an empty extension,
    // which find still receives.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<std::string> find_preview_handler(const PreviewHandlerRegistry& registry,
                                                const std::filesystem::path& path) {
    const auto extension = preview_extension(path);
    if (!extension) return std::nullopt;
    return registry.find(*extension);
}

}  // namespace brisklet::platform
