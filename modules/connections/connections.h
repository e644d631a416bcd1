#pragma once

#include "modules/module_base.h"

namespace brisklet::modules {

// The `network.connections` module. For now it holds only its manifest: start and stop do nothing, and
// every method is answered as unknown.
class ConnectionsModule final : public ModuleBase {
public:
    ConnectionsModule();

    Status start(const ModuleContext& context) override;
    void stop() override;
    Result<Json> call(const std::string& method, Json args) override;
};

}  // namespace brisklet::modules
