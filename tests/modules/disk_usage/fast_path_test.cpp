#include <gtest/gtest.h>

#include <deque>

#include "modules/disk_usage/scan.h"
#include "tests/core/scan/scan_fixture.h"
#include "tests/modules/disk_usage/disk_fixture.h"

using namespace brisklet;
using namespace brisklet::testing;
using namespace brisklet::modules::disk_usage;
namespace response = brisklet::fastmode::response;

namespace {

// Answers from a script; an empty script times out, or reports the channel closed.
class ScriptedLink final : public HelperLink {
public:
    std::deque<ReplyWait> script;
    bool closed_when_done = false;
    bool refuse_request = false;
    std::vector<std::pair<std::uint32_t, fastmode::Request>> sent;
    std::vector<std::uint32_t> forgotten;
    std::atomic<bool>* cancel_after_waits = nullptr;
    int waits = 0;

    Result<std::uint32_t> request(const fastmode::Request& request) override {
        if (refuse_request) return Message("error.elevated.helper_gone");
        sent.emplace_back(7, request);
        return 7u;
    }
    Status send(std::uint32_t id, const fastmode::Request& request) override {
        sent.emplace_back(id, request);
        return {};
    }
    void forget_request(std::uint32_t id) override { forgotten.push_back(id); }
    ReplyWait wait_reply(std::uint32_t, std::chrono::milliseconds) override {
        if (++waits == 3 && cancel_after_waits) cancel_after_waits->store(true);
        if (script.empty()) return {closed_when_done ? ReplyWait::Kind::closed : ReplyWait::Kind::timeout, {}};
        ReplyWait next = std::move(script.front());
        script.pop_front();
        return next;
    }
};

class FakeFast final : public FastClient {
public:
    QuietLink link;
    std::optional<scan::RawFolder> in_process;
    bool resume_remembered(const ModuleContext&) override { return false; }
    bool try_helper_start_lock() override { return true; }
    QuietLink connect_quietly() override { return link; }
    Result<scan::RawFolder> scan_in_process(std::string_view, std::uint64_t, scan::ScanProgress& progress,
                                            const std::atomic<bool>&) override {
        if (!in_process) return Message("error.elevated.failed").with("detail", "NTFS: bad");
        progress.steps.record("read_mft", scan::StepTimes::Clock::now());
        return *in_process;
    }
    Json fast_status() override { return {{"available", true}, {"enabled", true}}; }
    Result<Json> enable_fast(const ModuleContext&) override { return Json::object(); }
    Result<Json> disable_fast(const ModuleContext&) override { return Json::object(); }
};

ReplyWait reply(fastmode::Response r) { return {ReplyWait::Kind::reply, std::move(r)}; }

std::vector<std::string> step_names(const scan::ScanProgress& progress) {
    std::vector<std::string> names;
    for (const auto& [name, ms] : progress.steps.snapshot()) names.push_back(name);
    return names;
}

struct Attempt {
    std::optional<scan::RawFolder> tree;
    scan::ScanProgress progress;
};

std::unique_ptr<Attempt> attempt(std::shared_ptr<FakeFast> fast, std::atomic<bool>& cancel) {
    DiskUsageShared shared;
    shared.fast = std::move(fast);
    ScanOptions options;
    options.helper_wait = std::chrono::milliseconds(0);
    options.fast_applies = [](const disk::ScanTarget&) { return true; };
    disk::ScanTarget target;
    target.root = "/mnt/c/Users";
    auto out = std::make_unique<Attempt>();
    out->tree = try_fast_scan(target, shared, cancel, out->progress, options);
    return out;
}

TEST(FastPath, PipeRepliesOfEveryKind) {
    auto fast = std::make_shared<FakeFast>();
    auto link = std::make_shared<ScriptedLink>();
    fast->link = {true, false, link};
    const scan::RawFolder tree = folder("/mnt/c/Users", {file("big", 5'000'000)});
    link->script.push_back(reply(response::Progress{3, 4, 5}));
    link->script.push_back({ReplyWait::Kind::timeout, {}});
    link->script.push_back(reply(response::Timings{{{"read_mft", 12}, {"count_x", 3}}}));
    link->script.push_back(reply(response::Found{{"/x"}}));
    link->script.push_back(reply(response::Tree{tree}));
    std::atomic<bool> cancel{false};
    const auto done = attempt(fast, cancel);
    ASSERT_TRUE(done->tree.has_value());
    EXPECT_EQ(*done->tree, tree);
    EXPECT_EQ(done->progress.dirs.load(), 3u);
    EXPECT_EQ(done->progress.files.load(), 4u);
    EXPECT_EQ(done->progress.bytes.load(), 5u);
    EXPECT_EQ(step_names(done->progress), (std::vector<std::string>{"start_helper", "read_mft", "count_x", "transfer"}));
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(std::get<fastmode::request::Scan>(link->sent[0].second),
              (fastmode::request::Scan{"/mnt/c/Users", 1'048'576}));
    EXPECT_EQ(link->forgotten, std::vector<std::uint32_t>{7});
}

TEST(FastPath, FailuresFallBackToTheWalk) {
    struct Case {
        std::string name;
        std::function<void(ScriptedLink&)> setup;
    };
    const Case cases[] = {
        {"helper error", [](ScriptedLink& l) { l.script.push_back(reply(response::Error{"no volume"})); }},
        {"channel closed", [](ScriptedLink& l) { l.closed_when_done = true; }},
        {"request refused", [](ScriptedLink& l) { l.refuse_request = true; }},
    };
    for (const auto& c : cases) {
        auto fast = std::make_shared<FakeFast>();
        auto link = std::make_shared<ScriptedLink>();
        c.setup(*link);
        fast->link = {true, false, link};
        std::atomic<bool> cancel{false};
        const auto done = attempt(fast, cancel);
        EXPECT_FALSE(done->tree.has_value()) << c.name;
        EXPECT_EQ(step_names(done->progress), (std::vector<std::string>{"start_helper", "fast_mode_failed"})) << c.name;
        EXPECT_EQ(link->forgotten.size(), link->refuse_request ? 0u : 1u) << c.name;
    }
}

TEST(FastPath, CancelSendsCancel) {
    auto fast = std::make_shared<FakeFast>();
    auto link = std::make_shared<ScriptedLink>();
    std::atomic<bool> cancel{false};
    link->cancel_after_waits = &cancel;
    fast->link = {true, false, link};
    const auto done = attempt(fast, cancel);
    EXPECT_FALSE(done->tree.has_value());
    ASSERT_EQ(link->sent.size(), 2u);
    EXPECT_EQ(link->sent[1].first, 7u);
    EXPECT_TRUE(std::holds_alternative<fastmode::request::Cancel>(link->sent[1].second));
    EXPECT_EQ(link->forgotten, std::vector<std::uint32_t>{7});
}

TEST(FastPath, InProcessAndUnavailable) {
    auto fast = std::make_shared<FakeFast>();
    std::atomic<bool> cancel{false};
    // Fast mode off: not tried, nothing recorded.
    auto off = attempt(fast, cancel);
    EXPECT_FALSE(off->tree.has_value());
    EXPECT_TRUE(step_names(off->progress).empty());

    fast->link = {true, true, nullptr};
    auto failed = attempt(fast, cancel);
    EXPECT_FALSE(failed->tree.has_value());
    EXPECT_EQ(step_names(failed->progress), (std::vector<std::string>{"start_helper", "fast_mode_failed"}));

    fast->in_process = folder("/mnt/c/Users", {file("x", 2'000'000)});
    auto done = attempt(fast, cancel);
    ASSERT_TRUE(done->tree.has_value());
    EXPECT_EQ(step_names(done->progress), (std::vector<std::string>{"start_helper", "read_mft"}));
}

// Through the module: the helper's tree becomes the scan result.
TEST(FastPath, ModuleScanUsesTheHelperTree) {
    auto fast = std::make_shared<FakeFast>();
    auto link = std::make_shared<ScriptedLink>();
    link->script.push_back(reply(response::Tree{folder("ignored", {file("a", 5'000'000), file("b", 6'000'000)})}));
    fast->link = {true, false, link};
    ScanOptions options;
    options.fast_applies = [](const disk::ScanTarget&) { return true; };
    DiskHost host(inline_scans(), fast, options);
    TempDir dir;
    host.save_folders({dir.path().native()});
    host.start();
    ASSERT_TRUE(host.call("start_scan", Json{{"target", disk::folder_target_id(dir.path().native())}}).ok());
    const Json summary = host.call("summary").value();
    EXPECT_EQ(summary["total_items"], 2);
    EXPECT_EQ(summary["total_size"], 11'000'000);
    EXPECT_EQ(host.call("fast_status").value()["enabled"], true);
}

}  // namespace
