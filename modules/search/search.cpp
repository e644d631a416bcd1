#include "modules/search/search.h"

#include "modules/search/manifest.h"

namespace brisklet::modules {

SearchModule::SearchModule()
    : ModuleBase(read_embedded_manifest(search::kManifest, search::kStopText)) {}

Status SearchModule::start(const ModuleContext&) { return {}; }

void SearchModule::stop() {}

Result<Json> SearchModule::call(const std::string& method, Json) { return unknown_method(method); }

}  // namespace brisklet::modules
