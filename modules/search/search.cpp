#include "modules/search/search.h"

#include "modules/fast/fast_mode.h"
#include "modules/search/manifest.h"

namespace brisklet::modules {

SearchModule::SearchModule()
    : ModuleBase(read_embedded_manifest(search::kManifest, search::kStopText)) {}

Status SearchModule::start(const ModuleContext& context) {
    context_ = context;
    return {};
}

void SearchModule::stop() { context_.reset(); }

Result<Json> SearchModule::call(const std::string& method, Json) {
    if (context_)
        if (auto answer = fast::call_fast_method(*fast::process_client(), method, *context_)) return std::move(*answer);
    return unknown_method(method);
}

}  // namespace brisklet::modules
