#include "modules/avmonitor/avmonitor.h"

#include "modules/avmonitor/manifest.h"

namespace brisklet::modules {

AvmonitorModule::AvmonitorModule(std::filesystem::path data_dir)
    : ModuleBase(read_embedded_manifest(avmonitor::kManifest, avmonitor::kStopText)), data_dir_(std::move(data_dir)) {}

Status AvmonitorModule::start(const ModuleContext&) { return {}; }

void AvmonitorModule::stop() {}

Result<Json> AvmonitorModule::call(const std::string& method, Json) { return unknown_method(method); }

}  // namespace brisklet::modules
