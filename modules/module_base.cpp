/*
 * Reads manifests built into the program and treats a reader failure as fatal: crash::panic gets
 * the stop text, ": " and the error's debug form.
 */
#include "modules/module_base.h"

#include <string>

#include "core/crash_log.h"

namespace brisklet::modules {

ModuleManifest read_embedded_manifest(std::string_view text, std::string_view stop_text) {
    auto manifest = ModuleManifest::from_json(text);
    if (!manifest.ok()) {
        std::string message(stop_text);
        message += ": ";
        message += manifest.error().debug();
        crash::panic(message);
    }
    // Only reached when the reader succeeded, so take_value always has a value here.
    return manifest.take_value();
}

}  // namespace brisklet::modules
