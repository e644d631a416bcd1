#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/module.h"
#include "core/result.h"
#include "modules/pet/ling_store.h"

// The pet module's methods for lings: `forms`, `remove`, `import`, `store` and `download`.
namespace brisklet::modules::pet {

// What these methods keep for the module object's whole life.
struct LingMethods {
    std::filesystem::path lings_dir;
    std::shared_ptr<store::OfferCache> cache = std::make_shared<store::OfferCache>();
    std::shared_ptr<const store::StoreEndpoints> endpoints;
};

// What a call needs of the module: its context when it runs, and the pet's reload flag.
struct LingCall {
    const ModuleContext* context = nullptr;  // null while stopped
    std::shared_ptr<std::atomic<bool>> reload;
};

// The method's answer, or nothing when `method` is not one of these.
std::optional<Result<Json>> call_ling_method(LingMethods& methods, const LingCall& call, const std::string& method,
                                             const Json& args);

// The dialog import, run on the main thread: asks for a file, then imports it on a thread.
void import_job(const ModuleContext& context, const std::filesystem::path& lings_dir,
                std::shared_ptr<std::atomic<bool>> reload, const std::string& kind);

}  // namespace brisklet::modules::pet
