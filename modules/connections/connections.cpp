#include "modules/connections/connections.h"

#include <algorithm>
#include <charconv>

#include "modules/connections/manifest.h"
#include "modules/process_json.h"

namespace brisklet::modules {

namespace pp = platform::ports;

namespace connections {

namespace {

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
        if (p == end || *p < '0' || *p > '9') return std::nullopt;
        unsigned v = 0;
        auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc() || v > 255 || next - p > 3) return std::nullopt;
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
        p = next;
    }
    if (p != end) return std::nullopt;
    return out;
}

// The text forms of RFC 4291 section 2.2: hexadecimal groups, one "::" and an optional dotted tail.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
    std::vector<std::uint16_t> head, tail;
    bool gap = false;
    if (text.starts_with("::")) {
        gap = true;
        text.remove_prefix(2);
    } else if (text.starts_with(':')) {
        return std::nullopt;
    }
    std::vector<std::uint16_t>* groups = gap ? &tail : &head;
    while (!text.empty()) {
        auto colon = text.find(':');
        std::string_view part = text.substr(0, colon);
        if (colon == std::string_view::npos && part.find('.') != std::string_view::npos) {
            auto v4 = parse_ipv4(part);
            if (!v4) return std::nullopt;
            groups->push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
            groups->push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
            text = {};
            break;
        }
        if (part.empty() || part.size() > 4) return std::nullopt;
        unsigned v = 0;
        auto [next, ec] = std::from_chars(part.data(), part.data() + part.size(), v, 16);
        if (ec != std::errc() || next != part.data() + part.size()) return std::nullopt;
        groups->push_back(static_cast<std::uint16_t>(v));
        if (colon == std::string_view::npos) {
            text = {};
            break;
        }
        text.remove_prefix(colon + 1);
        if (text.starts_with(':')) {
            if (gap) return std::nullopt;
            gap = true;
            groups = &tail;
            text.remove_prefix(1);
        } else if (text.empty()) {
            return std::nullopt;  // a trailing single ":"
        }
    }
    std::size_t count = head.size() + tail.size();
    if (gap ? count > 7 : count != 8) return std::nullopt;
    std::array<std::uint8_t, 16> out{};
    auto put = [&out](std::size_t at, std::uint16_t g) {
        out[2 * at] = static_cast<std::uint8_t>(g >> 8);
        out[2 * at + 1] = static_cast<std::uint8_t>(g & 0xff);
    };
    for (std::size_t i = 0; i < head.size(); ++i) put(i, head[i]);
    for (std::size_t i = 0; i < tail.size(); ++i) put(8 - tail.size() + i, tail[i]);
    return out;
}

}  // namespace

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

AddressScope address_scope(std::string_view address) {
    address = address.substr(0, address.find('%'));
    if (auto v4 = parse_ipv4(address)) return ipv4_scope(*v4);
    auto v6 = parse_ipv6(address);
    if (!v6) return AddressScope::internet;
    const auto& b = *v6;
    bool mapped = std::all_of(b.begin(), b.begin() + 10, [](auto x) { return x == 0; }) && b[10] == 0xff && b[11] == 0xff;
    if (mapped) return ipv4_scope({b[12], b[13], b[14], b[15]});
    bool zero_head = std::all_of(b.begin(), b.begin() + 15, [](auto x) { return x == 0; });
    if (zero_head && (b[15] == 0 || b[15] == 1)) return AddressScope::local;
    if ((b[0] & 0xfe) == 0xfc) return AddressScope::lan;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return AddressScope::lan;
    if (b[0] == 0xff) return AddressScope::lan;
    return AddressScope::internet;
}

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
                       {"scope", connections::scope_name(connections::address_scope(row.remote->address))}});
    }
    return out;
}

}  // namespace brisklet::modules
