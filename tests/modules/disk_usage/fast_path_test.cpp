/*
 * Tests try_fast_scan and the disk module's fast-mode path against a fake helper joined through a
 * real connection. In most tests an async task plays the helper, reading requests and sending
 * replies, while the scan blocks on the calling thread; the task is joined before the results are
 * checked. The tests check the returned tree, the progress counters, the order of recorded step
 * names, any refusal reason, and that no reply channel stays open. Each failure shown leaves no
 * tree and records start_helper followed by fast_mode_failed.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/ntfs/ntfs_error.h"
#include "modules/disk_usage/scan.h"
#include "tests/core/fastmode/fake_helper.h"
#include "tests/core/scan/scan_fixture.h"
#include "tests/support/write_file.h"
#include "tests/modules/disk_usage/disk_fixture.h"
#include "tests/modules/support/fake_fast_seam.h"

using namespace brisklet;
using namespace brisklet::testing;
using namespace brisklet::modules::disk_usage;
using namespace std::chrono_literals;
namespace response = brisklet::fastmode::response;

namespace {

// Fast mode linked to the fake helper through a real connection.
std::shared_ptr<FakeFastSeam> linked_to(FakeHelper& helper) {
    // The link is the pair {true, live connection}; with status "enabled" set, the scan talks to
    // the fake helper over the pipe instead of scanning in process.
    auto fast = std::make_shared<FakeFastSeam>();
    fast->link = {true, helper.connect()};
    fast->status["enabled"] = true;
    return fast;
}

// Keeps only the step names, in recorded order, so tests compare the sequence of steps and not
// their timings.
std::vector<std::string> step_names(const scan::ScanProgress& progress) {
    std::vector<std::string> names;
    for (const auto& [name, ms] : progress.steps.snapshot()) names.push_back(name);
    return names;
}

// The scan fills progress in place through a reference, and progress holds atomic counters that
// cannot be moved, so an Attempt lives on the heap and is returned by pointer.
struct Attempt {
    std::optional<scan::RawFolder> tree;
    scan::ScanProgress progress;
};

std::unique_ptr<Attempt> attempt(std::shared_ptr<FakeFastSeam> fast, std::atomic<bool>& cancel,
                                 InProcessScan in_process = {}) {
    DiskUsageShared shared;
    shared.fast = std::move(fast);
    ScanOptions options;
    // A 1 ms wait makes each wait on the reply time out almost at once, so a pause on the helper
    // side spans many timed-out waits.
    options.helper_wait = 1ms;
    // Every target qualifies, so the fast path is always tried.
    options.fast_applies = [](const disk::ScanTarget&) { return true; };
    options.scan_in_process = std::move(in_process);
    disk::ScanTarget target;
    target.root = "/mnt/c/Users";
    auto out = std::make_unique<Attempt>();
    // The optional stays empty whenever fast mode is off or fails, which tells the caller to fall
    // back to the walk.
    out->tree = try_fast_scan(target, shared, cancel, out->progress, options);
    return out;
}

TEST(FastPath, PipeRepliesOfEveryKind) {
    FakeHelper helper;
    auto fast = linked_to(helper);
    const scan::RawFolder tree = folder("/mnt/c/Users", {file("big", 5'000'000)});
    auto helper_side = std::async(std::launch::async, [&] {
        const auto [id, request] = helper.next();
        // The first request must be a Scan of the target root carrying 1'048'576; its id tags
        // every reply below.
        EXPECT_EQ(std::get<fastmode::request::Scan>(request), (fastmode::request::Scan{"/mnt/c/Users", 1'048'576}));
        // The three progress numbers land in dirs, files and bytes, as the assertions below check:
        // 3, 4 and 5.
        helper.answer(id, response::Progress{3, 4, 5});
        // A gap: the scan's waits time out meanwhile.
        std::this_thread::sleep_for(20ms);
        helper.answer(id, response::Timings{{{"read_mft", 12}, {"count_x", 3}}});
        helper.answer(id, response::Found{{"/x"}});
        helper.answer(id, response::Tree{tree});
    });
    std::atomic<bool> cancel{false};
    const auto done = attempt(fast, cancel);
    helper_side.get();
    ASSERT_TRUE(done->tree.has_value());
    EXPECT_EQ(*done->tree, tree);
    EXPECT_EQ(done->progress.dirs.load(), 3u);
    EXPECT_EQ(done->progress.files.load(), 4u);
    EXPECT_EQ(done->progress.bytes.load(), 5u);
    // The helper's own timings appear between start_helper and transfer, in the order the helper
    // sent them.
    EXPECT_EQ(step_names(done->progress), (std::vector<std::string>{"start_helper", "read_mft", "count_x", "transfer"}));
    // Zero open requests shows the scan released its reply channel once the tree arrived.
    EXPECT_EQ(fast->link.pipe->open_requests(), 0u) << "the scan's reply channel is dropped";
}

TEST(FastPath, FailuresFallBackToTheWalk) {
    struct Case {
        std::string name;
        std::function<void(FakeHelper&)> helper_side;  // runs beside the scan
        bool hang_up_first = false;                     // the program's end is shut before the request
    };
    // Each case fails in a different place: an Error reply, a helper that shuts down after
    // reading, and a pipe closed before the request is sent.
    const Case cases[] = {
        {"helper error", [](FakeHelper& h) { h.answer(h.next().first, response::Error{"no volume"}); }},
        {"channel closed",
         [](FakeHelper& h) {
             (void)h.next();
             h.helper->shutdown();
         }},
        {"request refused", nullptr, true},
    };
    for (const auto& c : cases) {
        FakeHelper helper;
        auto fast = linked_to(helper);
        // With the pipe already disconnected no request arrives, so this case starts no helper
        // task.
        if (c.hang_up_first) fast->link.pipe->disconnect();
        std::future<void> side;
        // side stays invalid when there is no helper task, and the valid() check below skips get()
        // for it.
        if (c.helper_side) side = std::async(std::launch::async, [&] { c.helper_side(helper); });
        std::atomic<bool> cancel{false};
        const auto done = attempt(fast, cancel);
        if (side.valid()) side.get();
        EXPECT_FALSE(done->tree.has_value()) << c.name;
        EXPECT_EQ(step_names(done->progress), (std::vector<std::string>{"start_helper", "fast_mode_failed"})) << c.name;
        EXPECT_EQ(fast->link.pipe->open_requests(), 0u) << c.name;
    }
}

// The helper raises cancel only after it has seen the scan request, so the scan must notice cancel
// mid-wait and send a Cancel with the same id.
TEST(FastPath, CancelSendsCancel) {
    FakeHelper helper;
    auto fast = linked_to(helper);
    std::atomic<bool> cancel{false};
    auto helper_side = std::async(std::launch::async, [&] {
        const auto scan = helper.next();
        cancel.store(true);
        const auto [id, request] = helper.next();
        EXPECT_EQ(id, scan.first);
        EXPECT_TRUE(std::holds_alternative<fastmode::request::Cancel>(request));
    });
    const auto done = attempt(fast, cancel);
    helper_side.get();
    EXPECT_FALSE(done->tree.has_value());
    EXPECT_EQ(fast->link.pipe->open_requests(), 0u);
}

// A single seam is reused across three stages. Fast mode is first off, then has no pipe, where the
// in-process scan decides: it fails while in_process is empty, then returns a tree.
TEST(FastPath, InProcessAndUnavailable) {
    auto fast = std::make_shared<FakeFastSeam>();
    std::optional<scan::RawFolder> in_process;
    const InProcessScan scan = [&](std::string_view, std::uint64_t, scan::ScanProgress& progress,
                                   const std::atomic<bool>&) -> Result<scan::RawFolder> {
        if (!in_process) return Message("error.elevated.failed").with("detail", "NTFS: bad");
        progress.steps.record("read_mft", scan::StepTimes::Clock::now());
        return *in_process;
    };
    std::atomic<bool> cancel{false};
    // Fast mode off: not tried, nothing recorded.
    auto off = attempt(fast, cancel, scan);
    EXPECT_FALSE(off->tree.has_value());
    EXPECT_TRUE(step_names(off->progress).empty());

    // A link with no connection sends the scan to scan_in_process instead of the pipe.
    fast->link = {true, nullptr};
    auto failed = attempt(fast, cancel, scan);
    EXPECT_FALSE(failed->tree.has_value());
    EXPECT_EQ(step_names(failed->progress), (std::vector<std::string>{"start_helper", "fast_mode_failed"}));

    in_process = folder("/mnt/c/Users", {file("x", 2'000'000)});
    auto done = attempt(fast, cancel, scan);
    ASSERT_TRUE(done->tree.has_value());
    // The in-process scan's own read_mft step follows start_helper, and no transfer step is
    // recorded.
    EXPECT_EQ(step_names(done->progress), (std::vector<std::string>{"start_helper", "read_mft"}));
}

// A drive fast mode does not read falls back to the walk like any failure, and says why when the
// reason is one this program knows.
TEST(FastPath, ARefusedDriveSaysWhy) {
    struct Case {
        std::string name;
        std::optional<fastmode::Response> reply;  // none: in process
        std::string want;
    };
    // Only a Refused reply whose reason this program knows fills refused. An unknown reason or a
    // plain Error leaves it empty, and the in-process refusal gives "other_user".
    const Case cases[] = {
        {"refused for a relative mount", response::Refused{"relative_mount", "No such device or address"},
         "relative_mount"},
        {"refused for a reason unknown here", response::Refused{"mounted_on_the_moon", "x"}, ""},
        {"an error is no refusal", response::Error{"No such device or address"}, ""},
        {"in process", std::nullopt, "other_user"},
    };
    for (const Case& c : cases) {
        FakeHelper helper;
        auto fast = c.reply ? linked_to(helper) : std::make_shared<FakeFastSeam>();
        // A case with no reply uses the in-process scan below by giving the link no connection.
        if (!c.reply) fast->link = {true, nullptr};
        std::future<void> side;
        if (c.reply) side = std::async(std::launch::async, [&] { helper.answer(helper.next().first, *c.reply); });
        DiskUsageShared shared;
        shared.fast = fast;
        ScanOptions options;
        options.helper_wait = 1ms;
        options.fast_applies = [](const disk::ScanTarget&) { return true; };
        options.scan_in_process = [](std::string_view, std::uint64_t, scan::ScanProgress&,
                                     const std::atomic<bool>&) -> Result<scan::RawFolder> {
            return ntfs::refused(platform::Refusal::other_user, "No such device or address");
        };
        disk::ScanTarget target;
        target.root = "/mnt/c/Users";
        std::atomic<bool> cancel{false};
        scan::ScanProgress progress;
        std::string refused;
        // refused is an out parameter, and it stays empty unless the refusal reason is a known
        // one.
        EXPECT_FALSE(try_fast_scan(target, shared, cancel, progress, options, &refused).has_value()) << c.name;
        if (side.valid()) side.get();
        EXPECT_EQ(refused, c.want) << c.name;
        EXPECT_EQ(step_names(progress), (std::vector<std::string>{"start_helper", "fast_mode_failed"})) << c.name;
    }
}

// Through the module: a scan the helper refuses walks the folder, says why at once, and its
// summary says it when done.
TEST(FastPath, ModuleScanOfARefusedDriveWalksAndSaysWhy) {
    FakeHelper helper;
    auto fast = linked_to(helper);
    auto helper_side = std::async(std::launch::async, [&] {
        helper.answer(helper.next().first, response::Refused{"relative_mount", "No such device or address"});
    });
    ScanOptions options;
    options.fast_applies = [](const disk::ScanTarget&) { return true; };
    // The host runs scans through inline_scans() with the fast seam and options given here, so the
    // summary read after the helper task is joined shows the finished scan.
    DiskHost host(inline_scans(), fast, options);
    TempDir dir;
    // A single 5000-byte file, so a walk of the folder counts exactly one item.
    write_file(dir.path() / "a.txt", std::string(5000, 'a'));
    host.save_folders({dir.path().native()});
    host.start();
    const std::string id = disk::folder_target_id(dir.path().native());
    ASSERT_TRUE(host.call("start_scan", Json{{"target", id}}).ok());
    helper_side.get();
    const Json summary = host.call("summary").value();
    EXPECT_EQ(summary["state"], "done");
    EXPECT_EQ(summary["total_items"], 1) << "walked";
    // The reason appears both in the summary and in a fast_off event tagged with the target id.
    EXPECT_EQ(summary["fast_off"], "relative_mount");
    EXPECT_EQ(host.events.last("fast_off"), (Json{{"target", id}, {"reason", "relative_mount"}}));
}

// Through the module: the helper's tree becomes the scan result.
TEST(FastPath, ModuleScanUsesTheHelperTree) {
    FakeHelper helper;
    auto fast = linked_to(helper);
    auto helper_side = std::async(std::launch::async, [&] {
        // The helper's root name ("ignored") does not matter; the totals come from its two files:
        // 5,000,000 + 6,000,000 = 11,000,000 bytes.
        helper.answer(helper.next().first,
                      response::Tree{folder("ignored", {file("a", 5'000'000), file("b", 6'000'000)})});
    });
    ScanOptions options;
    options.fast_applies = [](const disk::ScanTarget&) { return true; };
    DiskHost host(inline_scans(), fast, options);
    TempDir dir;
    host.save_folders({dir.path().native()});
    host.start();
    ASSERT_TRUE(host.call("start_scan", Json{{"target", disk::folder_target_id(dir.path().native())}}).ok());
    helper_side.get();
    const Json summary = host.call("summary").value();
    EXPECT_EQ(summary["total_items"], 2);
    EXPECT_EQ(summary["total_size"], 11'000'000);
    // The status set by linked_to reaches the module's fast_status call.
    EXPECT_EQ(host.call("fast_status").value()["enabled"], true);
}

}  // namespace
