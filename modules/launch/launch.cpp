#include "modules/launch/launch.h"

#include "modules/launch/manifest.h"

namespace brisklet::modules {

LaunchModule::LaunchModule()
    : ModuleBase(read_embedded_manifest(launch::kManifest, launch::kStopText)) {}

Status LaunchModule::start(const ModuleContext&) { return {}; }

void LaunchModule::stop() {}

Result<Json> LaunchModule::call(const std::string& method, Json) { return unknown_method(method); }

}  // namespace brisklet::modules
