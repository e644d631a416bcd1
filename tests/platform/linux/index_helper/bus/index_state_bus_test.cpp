// Run on a session bus of its own that starts no service (dbus-run-session --config-file).
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/index_helper.h"
#include "tests/support/fake_service.h"

namespace {

using namespace std::chrono_literals;

// The state row of the helper's reply to a line that holds no statement.
std::optional<std::string> state_row() {
    auto started = brisklet::platform::start_index_helper(INDEX_HELPER, {});
    if (!started.child) return std::nullopt;
    if (started.child->send_line("", 30s)) return std::nullopt;
    const auto reply = started.child->read_reply(30s);
    started.child->kill();
    const std::string prefix(brisklet::platform::kIndexStateRow);
    if (!reply.ok || !reply.bytes.starts_with(prefix)) return std::nullopt;
    const std::string row = reply.bytes.substr(prefix.size());
    return row.substr(0, row.find('\0'));
}

}  // namespace

TEST(IndexStateBus, AnIndexerStillStartingIsNeverTakenForNoIndexer) {
    if (!getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    EXPECT_EQ(state_row(), "none") << "nobody owns the indexer's name";

    struct Case {
        std::vector<std::string> indexer;
        const char* row;
    } cases[] = {
        // The name is taken before the object is put up: the query just before may have missed every file.
        {{"starting"}, "busy, not answering yet"},
        {{"Initializing", "0"}, "busy 0.000000 Initializing"},
        {{"Idle", "1"}, "idle"},
    };
    for (const auto& c : cases) {
        brisklet::testing::FakeService indexer("tests/platform/linux/index_helper/bus/fake_indexer.py", c.indexer);
        ASSERT_TRUE(indexer.ready()) << c.indexer[0];
        // An indexer slower than the helper's wait reads as one not answering yet: asked again.
        auto row = state_row();
        for (int i = 0; i < 10 && row == "busy, not answering yet" && row != c.row; ++i) row = state_row();
        EXPECT_EQ(row, c.row) << c.indexer[0];
    }
}
