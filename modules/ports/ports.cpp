#include "modules/ports/ports.h"

#include "modules/ports/manifest.h"

namespace brisklet::modules {

PortsModule::PortsModule()
    : ModuleBase(read_embedded_manifest(ports::kManifest, ports::kStopText)) {}

Status PortsModule::start(const ModuleContext&) { return {}; }

void PortsModule::stop() {}

Result<Json> PortsModule::call(const std::string& method, Json) { return unknown_method(method); }

}  // namespace brisklet::modules
