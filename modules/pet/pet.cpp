#include "modules/pet/pet.h"

#include "modules/pet/manifest.h"
#include "platform/data_dir.h"

namespace brisklet::modules {

std::filesystem::path pet::lings_dir() { return platform::app_data_dir() / "lings"; }

PetModule::PetModule(std::filesystem::path lings_dir)
    : ModuleBase(read_embedded_manifest(pet::kManifest, pet::kStopText)), lings_dir_(std::move(lings_dir)) {}

Status PetModule::start(const ModuleContext&) { return {}; }

void PetModule::stop() {}

Result<Json> PetModule::call(const std::string& method, Json) { return unknown_method(method); }

}  // namespace brisklet::modules
