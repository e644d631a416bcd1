#include "modules/extensions/extensions.h"

#include "modules/extensions/manifest.h"

namespace brisklet::modules {

ExtensionsModule::ExtensionsModule()
    : ModuleBase(read_embedded_manifest(extensions::kManifest, extensions::kStopText)) {}

Status ExtensionsModule::start(const ModuleContext&) { return {}; }

void ExtensionsModule::stop() {}

Result<Json> ExtensionsModule::call(const std::string& method, Json) { return unknown_method(method); }

}  // namespace brisklet::modules
