#include "modules/disk_usage/disk_usage.h"

#include "modules/disk_usage/manifest.h"

namespace brisklet::modules {

DiskUsage::DiskUsage(std::filesystem::path data_dir)
    : ModuleBase(read_embedded_manifest(disk_usage::kManifest, disk_usage::kStopText)), data_dir_(std::move(data_dir)) {}

Status DiskUsage::start(const ModuleContext&) { return {}; }

void DiskUsage::stop() {}

Result<Json> DiskUsage::call(const std::string& method, Json) { return unknown_method(method); }

}  // namespace brisklet::modules
