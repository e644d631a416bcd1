// Feeds one text to the manifest reader and the settings reader; whatever reads must read back
// unchanged from what the writers make of it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/manifest.h"
#include "core/settings.h"

using namespace brisklet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto manifest = ModuleManifest::from_json(text); manifest.ok()) {
        auto again = ModuleManifest::from_json(manifest->to_json().dump());
        if (!again.ok() || *again != *manifest) __builtin_trap();
    } else if (manifest.error().key().empty()) {
        __builtin_trap();
    }
    if (auto settings = Settings::from_toml(text); settings.ok()) {
        auto again = Settings::from_toml(settings->to_toml());
        if (!again.ok() || *again != *settings) __builtin_trap();
    }
    return 0;
}
