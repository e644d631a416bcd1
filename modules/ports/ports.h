#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/module_base.h"
#include "platform/ports.h"

namespace brisklet::modules {

namespace ports {

// One listening socket before its process is looked up.
struct ListeningRow {
    platform::ports::SocketProtocol protocol = platform::ports::SocketProtocol::tcp;
    std::string address;
    std::uint16_t port = 0;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> process;
    bool operator==(const ListeningRow&) const = default;
};

// The TCP listeners and UDP sockets, sorted by port, protocol (tcp first) and address bytes, with
// neighbours equal in every field listed once.
std::vector<ListeningRow> listening_rows(const std::vector<platform::ports::SocketEntry>& entries);

// Reachable from other machines: anything but a loopback address.
bool is_exposed(std::string_view address);

// A name of a process the system needs (ASCII case ignored).
bool is_protected_name(std::string_view name);
// A process the system needs: one of those names, and the system's own program by what it is
// (ProcessInfo::system_program), so a copy of anything renamed is not.
bool is_protected(const platform::ports::ProcessInfo& info);

}  // namespace ports

// `network.ports`: the listening ports with their processes; ends a process of the user's own.
class PortsModule final : public ModuleBase {
public:
    explicit PortsModule(platform::ports::ProcRoot root = {});

    Status start(const ModuleContext& context) override;
    void stop() override;
    Result<Json> call(const std::string& method, Json args) override;
    // Both methods read /proc (and what each process runs) with no host lock held.
    CallAnswer begin_call(const std::string& method, Json args) override;

private:
    static Result<Json> run_list(const platform::ports::ProcRoot& root);
    static Result<Json> run_end(const platform::ports::ProcRoot& root, const std::string& method, const Json& args);

    platform::ports::ProcRoot root_;
    bool running_ = false;
};

}  // namespace brisklet::modules
