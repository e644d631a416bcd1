#pragma once

#include "modules/module_base.h"

namespace brisklet::modules {

// The `autostart.watch` module. For now it holds only its manifest: start and stop do nothing, and
// every method is answered as unknown.
class StartwatchModule final : public ModuleBase {
public:
    StartwatchModule();

    Status start(const ModuleContext& context) override;
    void stop() override;
    Result<Json> call(const std::string& method, Json args) override;
};

}  // namespace brisklet::modules
