#include "modules/update/update.h"

#include "modules/update/manifest.h"

namespace brisklet::modules {

UpdateModule::UpdateModule()
    : ModuleBase(read_embedded_manifest(update::kManifest, update::kStopText)) {}

Status UpdateModule::start(const ModuleContext&) { return {}; }

void UpdateModule::stop() {}

Result<Json> UpdateModule::call(const std::string& method, Json) { return unknown_method(method); }

}  // namespace brisklet::modules
