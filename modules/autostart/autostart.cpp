#include "modules/autostart/autostart.h"

#include "modules/autostart/manifest.h"

namespace brisklet::modules {

AutostartModule::AutostartModule()
    : ModuleBase(read_embedded_manifest(autostart::kManifest, autostart::kStopText)) {}

Status AutostartModule::start(const ModuleContext&) { return {}; }

void AutostartModule::stop() {}

Result<Json> AutostartModule::call(const std::string& method, Json) { return unknown_method(method); }

}  // namespace brisklet::modules
