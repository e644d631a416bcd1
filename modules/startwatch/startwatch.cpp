#include "modules/startwatch/startwatch.h"

#include "modules/startwatch/manifest.h"

namespace brisklet::modules {

StartwatchModule::StartwatchModule()
    : ModuleBase(read_embedded_manifest(startwatch::kManifest, startwatch::kStopText)) {}

Status StartwatchModule::start(const ModuleContext&) { return {}; }

void StartwatchModule::stop() {}

Result<Json> StartwatchModule::call(const std::string& method, Json) { return unknown_method(method); }

}  // namespace brisklet::modules
