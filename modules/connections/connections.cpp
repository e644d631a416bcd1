#include "modules/connections/connections.h"

#include "modules/connections/manifest.h"

namespace brisklet::modules {

ConnectionsModule::ConnectionsModule()
    : ModuleBase(read_embedded_manifest(connections::kManifest, connections::kStopText)) {}

Status ConnectionsModule::start(const ModuleContext&) { return {}; }

void ConnectionsModule::stop() {}

Result<Json> ConnectionsModule::call(const std::string& method, Json) { return unknown_method(method); }

}  // namespace brisklet::modules
