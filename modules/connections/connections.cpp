/*
 * Lists the machine's live connections. list reads the socket table under root_, keeps rows that
 * have a remote end and are not in LISTEN, and sorts them by pid, then by remote address. For each
 * row it writes the endpoints, state, pid, process details (through a memo kept for the call) and
 * the remote's scope. The scope is read from the address bytes, and IPv4-mapped IPv6 addresses are
 * judged as IPv4. call refuses every method until start has run.
 */
#include "modules/connections/connections.h"

#include <algorithm>

#include "modules/connections/manifest.h"
#include "modules/process_json.h"

namespace brisklet::modules {

namespace pp = platform::ports;

namespace connections {

std::string_view scope_name(AddressScope scope) {
    switch (scope) {
    case AddressScope::local: return "local";
    case AddressScope::lan: return "lan";
    case AddressScope::internet: return "internet";
    }
    return "internet";
}

AddressScope ipv4_scope(const std::array<std::uint8_t, 4>& o) {
    auto [a, b, c, d] = o;
    if ((a | b | c | d) == 0 || a == 127 || (a == 198 && (b == 18 || b == 19))) return AddressScope::local;
    if (a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 169 && b == 254) ||
        (a >= 224 && a <= 239) || (a == 100 && b >= 64 && b <= 127) || (a & b & c & d) == 255)
        return AddressScope::lan;
    return AddressScope::internet;
}

// For IPv6, ::ffff:a.b.c.d is judged as a.b.c.d, and :: and ::1 are local. fc00::/7 is lan (fd12::
// passes the 0xfe mask), and so are fe80::/10 and ff00::/8.
AddressScope address_scope(const pp::Endpoint& endpoint) {
    const auto& b = endpoint.bytes;
    if (endpoint.family == pp::AddressFamily::ipv4) return ipv4_scope({b[0], b[1], b[2], b[3]});
    bool mapped = std::all_of(b.begin(), b.begin() + 10, [](auto x) { return x == 0; }) && b[10] == 0xff && b[11] == 0xff;
    if (mapped) return ipv4_scope({b[12], b[13], b[14], b[15]});
    bool zero_head = std::all_of(b.begin(), b.begin() + 15, [](auto x) { return x == 0; });
    if (zero_head && (b[15] == 0 || b[15] == 1)) return AddressScope::local;
    if ((b[0] & 0xfe) == 0xfc) return AddressScope::lan;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return AddressScope::lan;
    if (b[0] == 0xff) return AddressScope::lan;
    return AddressScope::internet;
}

// Only rows without a remote end, or in state LISTEN, are dropped; a row with no state is kept.
std::vector<pp::SocketEntry> connected_rows(std::vector<pp::SocketEntry> entries) {
    std::erase_if(entries, [](const pp::SocketEntry& e) { return !e.remote || e.state == "LISTEN"; });
    return entries;
}

void sort_connections(std::vector<pp::SocketEntry>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const pp::SocketEntry& a, const pp::SocketEntry& b) {
        if (a.pid != b.pid) return a.pid < b.pid;  // an absent pid sorts first
        return a.remote->address < b.remote->address;
    });
}

}  // namespace connections

ConnectionsModule::ConnectionsModule(pp::ProcRoot root)
    : ModuleBase(read_embedded_manifest(connections::kManifest, connections::kStopText)), root_(std::move(root)) {}

Status ConnectionsModule::start(const ModuleContext&) {
    running_ = true;
    return {};
}

void ConnectionsModule::stop() { running_ = false; }

Result<Json> ConnectionsModule::call(const std::string& method, Json args) {
    if (!running_) return Message("error.module.not_running").with("id", manifest().id);
    static constexpr MethodOf<ConnectionsModule> kMethods[] = {
        {"list", &ConnectionsModule::list},
    };
    return call_method(kMethods, method, args);
}

Result<Json> ConnectionsModule::list(const std::string&, const Json&) {
    auto rows = connections::connected_rows(TRY(list_sockets("error.connections.list_failed", root_)));
    connections::sort_connections(rows);
    ProcessInfoMemo memo(root_);
    Json out = Json::array();
    for (const auto& row : rows) {
        auto endpoint = [](const pp::Endpoint& e) { return Json{{"address", e.address}, {"port", e.port}}; };
        out.push_back({{"protocol", pp::protocol_name(row.protocol)},
                       {"local", endpoint(row.local)},
                       {"remote", endpoint(*row.remote)},
                       {"state", row.state ? Json(*row.state) : Json(nullptr)},
                       {"pid", row.pid ? Json(*row.pid) : Json(nullptr)},
                       {"process", optional_text_json(row.process)},
                       {"info", process_info_json(memo.get(row.pid))},
                       {"scope", connections::scope_name(connections::address_scope(*row.remote))}});
    }
    return out;
}

}  // namespace brisklet::modules
