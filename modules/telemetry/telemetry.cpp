#include "modules/telemetry/telemetry.h"

#include "modules/telemetry/manifest.h"

namespace brisklet::modules {

TelemetryModule::TelemetryModule()
    : ModuleBase(read_embedded_manifest(telemetry::kManifest, telemetry::kStopText)) {}

Status TelemetryModule::start(const ModuleContext&) { return {}; }

void TelemetryModule::stop() {}

Result<Json> TelemetryModule::call(const std::string& method, Json) { return unknown_method(method); }

}  // namespace brisklet::modules
