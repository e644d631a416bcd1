/*
 * Checks that sum_received_bytes adds the received-bytes column of /proc/net/dev text, skipping
 * the two header lines and every interface the filter rejects. Also checks that interface_bytes
 * answers on the running machine.
 */
#include "platform/net_counters.h"

#include <gtest/gtest.h>

namespace brisklet::platform {
namespace {

constexpr std::string_view kProcNetDev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
    "    lo: 9000000     100    0    0    0     0          0         0  9000000     100    0    0    0     0       0          0\n"
    "  eth0: 1500        10    0    0    0     0          0         0     700       5    0    0    0     0       0          0\n"
    "wlan0:18446744073709551615 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "  bad0: x 1 2\n";

TEST(NetCounters, SumsTheReceivedBytesOfTheInterfacesNotSkipped) {
    auto skip_lo = [](std::string_view name) { return name == "lo"; };
    // Cutting the text before wlan0 leaves lo and eth0. lo is skipped, which leaves eth0's 1500.
    EXPECT_EQ(sum_received_bytes(kProcNetDev.substr(0, kProcNetDev.find("wlan0")), skip_lo), 1500u);
    auto skip_lo_wlan = [](std::string_view name) { return name == "lo" || name == "wlan0"; };
    // bad0's unreadable count does not spoil the sum, and wlan0's maximal count is skipped.
    EXPECT_EQ(sum_received_bytes(kProcNetDev, skip_lo_wlan), 1500u);
    // When every interface is skipped, or there is no text at all, the result is nullopt rather
    // than 0.
    EXPECT_EQ(sum_received_bytes("Inter-|\n face |\n    lo: 5 0\n", skip_lo), std::nullopt);
    EXPECT_EQ(sum_received_bytes("", skip_lo), std::nullopt);
}

TEST(NetCounters, ThisMachineAnswers) { EXPECT_TRUE(interface_bytes().has_value()); }

}  // namespace
}  // namespace brisklet::platform
