/*
 * Tests how the connections module classes an address as internet, LAN or local, how it filters
 * and sorts raw socket entries, and what its "list" method answers for a loopback pair the test
 * opens itself. The scope table runs each address through endpoint_of and address_scope and
 * compares the scope names. The module test starts a host, connects a client to a listening server
 * and accepts the connection, so that both ends are established before "list" is called.
 */
#include "modules/connections/connections.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "tests/support/module_host.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"

using namespace brisklet;
using namespace brisklet::modules;
using brisklet::platform::ports::Endpoint;
using brisklet::platform::ports::SocketEntry;
using brisklet::platform::ports::SocketProtocol;
using brisklet::testing::bound_socket;
using brisklet::testing::connect_loopback;
using brisklet::testing::host_with;
using brisklet::testing::TempDir;
using brisklet::testing::TestSocket;

// The endpoint of an IPv4 or IPv6 address text, as the socket tables give it.
Endpoint endpoint_of(const std::string& text) {
    // inet_pton returns 1 only for a well-formed dotted quad, so text such as "::1" or "fe80::1"
    // falls through to the IPv6 parse.
    std::array<std::uint8_t, 4> v4{};
    if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return platform::ports::ipv4_endpoint(v4, 443);
    std::array<std::uint8_t, 16> v6{};
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void; text that neither parse accepts records a failure naming it, and an endpoint is still
    // returned.
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), v6.data()), 1) << text;
    return platform::ports::ipv6_endpoint(v6, 443);
}

TEST(AddressScope, Cases) {
    using connections::AddressScope;
    struct Case {
        std::string_view address;
        AddressScope scope;
    };
    constexpr Case kCases[] = {
        {"203.0.113.5", AddressScope::internet},   {"10.1.2.3", AddressScope::lan},
        {"172.31.255.255", AddressScope::lan},     {"169.254.1.1", AddressScope::lan},
        {"100.127.0.1", AddressScope::lan},        {"239.255.255.250", AddressScope::lan},
        {"192.168.0.1", AddressScope::lan},        {"255.255.255.255", AddressScope::lan},
        {"100.128.0.1", AddressScope::internet},   {"172.32.0.1", AddressScope::internet},
        {"198.19.0.1", AddressScope::local},       {"198.20.0.1", AddressScope::internet},
        {"127.0.0.1", AddressScope::local},        {"0.0.0.0", AddressScope::local},
        {"fe80::1", AddressScope::lan},            {"febf::1", AddressScope::lan},
        {"fd00::1", AddressScope::lan},            {"ff02::1", AddressScope::lan},
        {"::1", AddressScope::local},              {"::", AddressScope::local},
        {"::ffff:192.168.0.1", AddressScope::lan}, {"::ffff:127.0.0.1", AddressScope::local},
        {"::ffff:8.8.8.8", AddressScope::internet}, {"2001:4860:4860::8888", AddressScope::internet},
        {"2001:db8:0:0:0:0:0:1", AddressScope::internet}, {"fec0::1", AddressScope::internet},
        {"::2", AddressScope::internet},           {"::ffff:0:0", AddressScope::local},
    };
    for (const auto& c : kCases) {
        // Comparing scope names rather than enum values makes a failure print readable text, and
        // streaming the address names the failing case.
        EXPECT_EQ(connections::scope_name(connections::address_scope(endpoint_of(std::string(c.address)))),
                  connections::scope_name(c.scope))
            << c.address;
    }
}

// Rows default to ESTABLISHED with a fixed local endpoint, so only the pid, the remote address and
// the state vary from case to case.
TEST(ConnectionRows, OnlyConnectedTcpRowsSortedByPidThenRemoteText) {
    auto row = [](std::optional<std::uint32_t> pid, std::string remote, std::string state = "ESTABLISHED") {
        SocketEntry e;
        e.local = {"10.0.0.1", 1};
        e.remote = Endpoint{std::move(remote), 443};
        e.state = std::move(state);
        e.pid = pid;
        return e;
    };
    // The listening entry and the UDP entry are expected to be dropped. The TIME_WAIT row is kept,
    // because it still appears in the sorted output.
    SocketEntry listening;
    listening.state = "LISTEN";
    SocketEntry dgram;
    dgram.protocol = SocketProtocol::udp;
    std::vector<SocketEntry> entries = {row(1000, "9.0.0.1"), row(4, "1.1.1.1"), listening,
                                        row(1000, "10.0.0.20"), row(0, "8.8.8.8"), dgram,
                                        row(1000, "10.0.0.2", "TIME_WAIT"), row(std::nullopt, "7.7.7.7")};
    auto rows = connections::connected_rows(entries);
    connections::sort_connections(rows);
    std::vector<std::string> got;
    // "-" stands for a row with no pid, so that row has a readable key.
    for (const auto& r : rows) got.push_back((r.pid ? std::to_string(*r.pid) : "-") + " " + r.remote->address);
    EXPECT_EQ(got, (std::vector<std::string>{"- 7.7.7.7", "0 8.8.8.8", "4 1.1.1.1", "1000 10.0.0.2", "1000 10.0.0.20",
                                             "1000 9.0.0.1"}));
}

TEST(ConnectionsModule, ListsOurConnectedPair) {
    TempDir dir;
    auto host = host_with(std::make_unique<ConnectionsModule>(), dir.path());
    ASSERT_TRUE(host);
    host->start(0);
    auto server = bound_socket("127.0.0.1", true);
    ASSERT_TRUE(server.ok());
    auto client = connect_loopback(server.port());
    ASSERT_TRUE(client.ok());
    // Accepting completes the connection on the server side as well, so both sockets are
    // ESTABLISHED when "list" runs.
    TestSocket served(::accept4(server.fd(), nullptr, nullptr, SOCK_CLOEXEC));

    auto list = host->call("network.connections", "list", Json::object());
    ASSERT_TRUE(list.ok()) << list.error().display();
    const std::uint32_t me = platform::ports::current_pid();
    int seen = 0;
    // Every row must be TCP and not listening. Rows from the rest of the machine are skipped by
    // the port match below.
    for (const auto& r : *list) {
        EXPECT_NE(r["state"], "LISTEN");
        EXPECT_EQ(r["protocol"], "tcp");
        // Both ends belong to this process, so one connection gives two rows: one per direction.
        bool ours = (r["local"]["port"] == client.port() && r["remote"]["port"] == server.port()) ||
                    (r["local"]["port"] == server.port() && r["remote"]["port"] == client.port());
        if (!ours) continue;
        ++seen;
        EXPECT_EQ(r["state"], "ESTABLISHED");
        EXPECT_EQ(r["pid"], me);
        EXPECT_EQ(r["scope"], "local");
        EXPECT_EQ(r["remote"]["address"], "127.0.0.1");
        EXPECT_EQ(r["info"]["pid"], me);
        EXPECT_EQ(r["info"]["mine"], true);
        // Eight fields per row; any extra field fails this count.
        EXPECT_EQ(r.size(), 8u);
    }
    // Exactly two rows match: the client side and the server side of the pair.
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(host->call("network.connections", "end", Json::object()).error().display(),
              "error.module.unknown_method id=network.connections method=end");
}
