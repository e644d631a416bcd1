#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "modules/module_base.h"
#include "platform/ports.h"

namespace brisklet::modules {

namespace connections {

enum class AddressScope { local, lan, internet };

// "local", "lan" or "internet".
std::string_view scope_name(AddressScope scope);

// Where a remote address lies: this machine, the local network or the internet.
AddressScope address_scope(const platform::ports::Endpoint& endpoint);
AddressScope ipv4_scope(const std::array<std::uint8_t, 4>& octets);

// The connected TCP rows (no listeners, no UDP), in table order.
std::vector<platform::ports::SocketEntry> connected_rows(std::vector<platform::ports::SocketEntry> entries);

// Stable sort: rows without a pid first, then by pid, then by remote address text.
void sort_connections(std::vector<platform::ports::SocketEntry>& rows);

}  // namespace connections

// `network.connections`: the live TCP connections of every program with the remote's scope.
class ConnectionsModule final : public ModuleBase {
public:
    explicit ConnectionsModule(platform::ports::ProcRoot root = {});

    Status start(const ModuleContext& context) override;
    void stop() override;
    Result<Json> call(const std::string& method, Json args) override;

private:
    Result<Json> list(const std::string& method, const Json& args);

    platform::ports::ProcRoot root_;
    bool running_ = false;
};

}  // namespace brisklet::modules
