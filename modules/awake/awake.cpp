#include "modules/awake/awake.h"

#include "modules/awake/manifest.h"

namespace brisklet::modules {

AwakeModule::AwakeModule()
    : ModuleBase(read_embedded_manifest(awake::kManifest, awake::kStopText)) {}

Status AwakeModule::start(const ModuleContext&) { return {}; }

void AwakeModule::stop() {}

Result<Json> AwakeModule::call(const std::string& method, Json) { return unknown_method(method); }

}  // namespace brisklet::modules
