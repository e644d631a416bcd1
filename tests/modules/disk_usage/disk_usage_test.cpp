/*
 * Tests the disk usage module through a DiskHost. Cases cover: error answers for bad or early
 * calls; a scan and its views; snapshots; saved folders and the picker; fast mode without a
 * helper; and the bounds that keep a drive that stops answering or goes away from hanging calls.
 * Most tests run scans inline through inline_scans, so start_scan returns after "finished". Others
 * control when a scan runs: they park its body in a deque, or run it on an async thread
 * (ThreadedScans) so the test can act while it is under way. ReadGate, GatedPlaces and
 * FakeSteadyClock hold reads or the mount table and move time, so held reads end when the test
 * decides.
 */
#include "modules/disk_usage/disk_usage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <future>
#include <limits>

#include "core/disk/folder_picker.h"
#include "core/disk/targets.h"
#include "platform/file_io.h"
#include "tests/modules/disk_usage/disk_fixture.h"

using namespace brisklet;
using namespace brisklet::testing;
using modules::disk_usage::parse_keep_count;
namespace fs = std::filesystem;

namespace {

// 2 MiB, which is 2,097,152 bytes. Files of this size show in large_files; the 10-byte files fall
// into the small-files bucket.
constexpr std::size_t kBig = 2 * 1024 * 1024;  // listed: above the small-file limit

// A scanned folder: two big files in sub/, one big at the top, three small ones.
struct ScannedTree {
    // Owned by the tree, so the scanned folder is removed when the test's tree goes.
    TempDir dir;
    std::string id;

    // Writes sub/one.mkv (kBig), sub/two.bin (kBig + 4096), top.zip (3 × kBig) and three 10-byte
    // files a, b and c. It saves the folder before any start, because saved folders only become
    // targets when the module starts.
    explicit ScannedTree(DiskHost& host) {
        write_bytes(dir / "sub/one.mkv", kBig);
        write_bytes(dir / "sub/two.bin", kBig + 4096);
        write_bytes(dir / "top.zip", kBig * 3);
        for (const char* name : {"a", "b", "c"}) write_bytes(dir / name, 10);
        // The target id comes from folder_target_id on the path; the tests never build ids by
        // hand.
        id = disk::folder_target_id(dir.path().native());
        host.save_folders({dir.path().native()});
    }
};

// Builds the {"node": n} argument object shared by the view calls.
Json node_args(std::uint32_t node) { return Json{{"node", node}}; }

// Covers the answers that need no scan: a stopped module, an unknown method, malformed arguments,
// and the views and actions asked before any scan.
TEST(DiskUsageModule, CommonErrors) {
    DiskHost host;
    // Not running: every method but fast_status.
    EXPECT_EQ(host.call("summary").error(), Message("error.module.not_running").with("id", "disk.usage"));
    // The host calls no stopped module; the module itself answers fast_status without its state.
    EXPECT_EQ(host.module().call("fast_status", nullptr).value(), (Json{{"available", true}, {"enabled", false}}));
    // Calling the module directly, past the host, still refuses summary while stopped; only
    // fast_status is answered.
    EXPECT_EQ(host.module().call("summary", nullptr).error(), Message("error.module.not_running").with("id", "disk.usage"));
    host.start();
    // Method names are matched exactly: "Summary" is unknown even though "summary" exists.
    EXPECT_EQ(host.call("Summary").error(),
              Message("error.module.unknown_method").with("id", "disk.usage").with("method", "Summary"));

    struct Case {
        const char* method;
        Json args;
    };
    // Each case breaks one rule: a fractional node, a negative node, a missing node, a negative
    // limit, depth 256 (255 is accepted, see RingDepths), a numeric target, ask_access with no
    // message, and forget_folder given an array.
    const Case bad[] = {
        {"node", Json{{"node", 1.5}}},       {"node", Json{{"node", -1}}},
        {"node", Json::object()},            {"children", Json{{"node", 0}, {"limit", -1}}},
        {"sunburst", Json{{"node", 0}, {"depth", 256}}}, {"start_scan", Json{{"target", 5}}},
        {"ask_access", Json{{"target", "home"}}}, {"forget_folder", Json::array()},
    };
    // Every bad call must fail with bad_args, and the message must name the method it came from.
    for (const auto& c : bad) {
        auto answer = host.call(c.method, c.args);
        ASSERT_FALSE(answer.ok()) << c.method << " " << c.args;
        EXPECT_EQ(answer.error().key(), "error.module.bad_args") << c.args;
        EXPECT_EQ(*answer.error().param("method"), c.method);
    }
    // A number, an array or null for the snapshot all give the same detail "snapshot: string".
    for (const Json& args : {Json{{"snapshot", 5}}, Json::array(), Json(nullptr)})
        EXPECT_EQ(host.call("compare", args).error(),
                  Message("error.module.bad_args").with("method", "compare").with("detail", "snapshot: string"));

    // Views asked before any scan answer no_scan rather than unknown_node, even for node 0.
    for (const char* view : {"children", "sunburst", "breadcrumb", "node"})
        EXPECT_EQ(host.call(view, node_args(0)).error(), Message("error.disk.no_scan")) << view;
    EXPECT_EQ(host.call("large_files").error(), Message("error.disk.no_scan"));
    EXPECT_EQ(host.call("snapshots").error(), Message("error.disk.no_scan"));
    // Our own ids never reach a message.
    EXPECT_EQ(host.call("start_scan", Json{{"target", "nowhere"}}).error(), Message("error.disk.unknown_target"));
    EXPECT_EQ(host.call("ask_access", Json{{"target", "nowhere"}, {"message", "m"}}).error(),
              Message("error.disk.unknown_target"));
    for (const char* action : {"path", "open", "reveal", "trash", "preview"})
        EXPECT_EQ(host.call(action, Json{{"node", 0u}}).error(), Message("error.disk.no_scan")) << action;
    EXPECT_EQ(host.call("treemap", Json{{"node", 0u}, {"width", 800}, {"height", 600}}).error(),
              Message("error.disk.no_scan"));
    EXPECT_EQ(host.call("find_duplicates").error(), Message("error.disk.no_scan"));
    // The duplicate state and cancelling it need no scan: idle and an empty object.
    EXPECT_EQ(host.call("duplicates").value(), (Json{{"state", "idle"}}));
    EXPECT_EQ(host.call("cancel_duplicates").value(), Json::object());
    EXPECT_EQ(host.call("check_shown", Json{{"path", "/tmp"}}).error(), Message("error.search.not_shown"));
}

TEST(DiskUsageModule, SummaryBeforeAnyScanAndCancels) {
    DiskHost host;
    host.start();
    // The full idle summary: 13 fields, with the empty ones null, zero, false or an empty array,
    // so a field added or renamed fails the comparison.
    const Json idle = {{"state", "idle"},  {"target", nullptr},     {"root", nullptr},   {"total_size", 0},
                       {"total_items", 0}, {"denied_dirs", 0},      {"volume", nullptr}, {"duration_ms", 0},
                       {"progress", nullptr}, {"error", nullptr},   {"needs_full_disk_access", false},
                       {"left_out", Json::array()}, {"snapshot_error", nullptr}};
    EXPECT_EQ(host.call("summary").value(), idle);
    // Cancelling with no scan running, and clearing snapshots when none exist, change nothing: the
    // summary is the same idle object afterwards.
    EXPECT_EQ(host.call("cancel_scan").value(), Json::object());
    EXPECT_EQ(host.call("clear_snapshots").value(), (Json{{"deleted", 0}}));
    EXPECT_EQ(host.call("summary").value(), idle);
}

TEST(DiskUsageModule, ScanAndItsViews) {
    DiskHost host;
    ScannedTree tree(host);
    host.start();
    // With inline_scans the scan has run to its end by the time start_scan returns, so "finished"
    // is already counted.
    ASSERT_TRUE(host.call("start_scan", Json{{"target", tree.id}}).ok());
    EXPECT_EQ(host.events.count("finished"), 1u);
    EXPECT_GE(host.events.count("progress"), 1u);

    const Json summary = host.call("summary").value();
    EXPECT_EQ(summary["state"], "done");
    EXPECT_EQ(summary["target"], tree.id);
    EXPECT_EQ(summary["root"], tree.dir.path().native());
    EXPECT_EQ(summary["total_items"], 6);
    // At least the files' bytes; the folders' own blocks can only add to it.
    EXPECT_GE(summary["total_size"].get<std::uint64_t>(), 4 * kBig + 4096);
    EXPECT_TRUE(summary["volume"].is_object());

    // Root children: top.zip, sub, the bucket (largest first).
    const Json children = host.call("children", node_args(0)).value();
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0]["name"], "top.zip");
    EXPECT_EQ(children[1]["name"], "sub");
    EXPECT_EQ(children[1]["kind"], "dir");
    EXPECT_TRUE(children[1]["has_children"]);
    EXPECT_EQ(children[2]["kind"], "small_files");
    EXPECT_EQ(children[2]["items"], 3);
    // The small-files bucket is marked protected, and an ordinary large file is not.
    EXPECT_TRUE(children[2]["protected"]);
    EXPECT_FALSE(children[0]["protected"]);

    struct Window {
        Json offset, limit;
        std::size_t rows;
    };
    // Parsed page arguments are unsigned numbers.
    const Window windows[] = {{nullptr, nullptr, 3}, {1u, nullptr, 2}, {3u, nullptr, 0}, {0u, 0u, 0},
                              {0u, 5000u, 3},          {2u, std::numeric_limits<std::uint64_t>::max(), 1},
                              {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 0}};
    for (const auto& w : windows) {
        auto rows = host.call("children", Json{{"node", 0u}, {"offset", w.offset}, {"limit", w.limit}});
        ASSERT_TRUE(rows.ok()) << rows.error().debug();
        EXPECT_EQ(rows.value().size(), w.rows) << w.offset << " " << w.limit;
    }

    // Ids are taken from the rows rather than assumed, so the tests rest only on the largest-first
    // order.
    const std::uint32_t sub = children[1]["id"];
    const std::uint32_t bucket = children[2]["id"];
    const Json root = host.call("node", node_args(0)).value();
    // The root node's path is relative to the scan root, so it is the empty string; a folder has
    // no type.
    EXPECT_EQ(root["path"], "");
    EXPECT_EQ(root["kind"], "dir");
    EXPECT_TRUE(root["type"].is_null());
    const Json small = host.call("node", node_args(bucket)).value();
    EXPECT_EQ(small["kind"], "small_files");
    EXPECT_EQ(small["type"], "small");
    EXPECT_TRUE(small["protected"]);
    EXPECT_TRUE(small["system"].is_null());

    // The breadcrumb's first entry names the root by its full path, and the entries below it by
    // their own names.
    const Json crumbs = host.call("breadcrumb", node_args(sub)).value();
    ASSERT_EQ(crumbs.size(), 2u);
    EXPECT_EQ(crumbs[0], (Json{{"id", 0}, {"name", tree.dir.path().native()}}));
    EXPECT_EQ(crumbs[1]["name"], "sub");

    // The three big files, largest first: top.zip, then sub/two.bin, then sub/one.mkv. Paths are
    // relative to the root, and the type comes from the extension (.zip archive, .mkv video).
    const Json files = host.call("large_files").value();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0]["path"], "top.zip");
    EXPECT_EQ(files[0]["type"], "archive");
    EXPECT_EQ(files[2]["path"], "sub/one.mkv");
    EXPECT_EQ(files[2]["type"], "video");

    // Ring depth: null gives 3, 9 gives 4 (the tree is only two deep here).
    const Json ring = host.call("sunburst", Json{{"node", 0u}, {"depth", nullptr}}).value();
    EXPECT_EQ(ring["kind"], "dir");
    // Depth 0 gives the ring's centre with no children at all.
    EXPECT_EQ(host.call("sunburst", Json{{"node", 0u}, {"depth", 0u}}).value()["children"], Json::array());

    // Item count plus 100 is past any node id of this scan. The error carries the id as decimal
    // text.
    const std::uint32_t beyond = host.call("summary").value()["total_items"].get<std::uint32_t>() + 100;
    EXPECT_EQ(host.call("node", node_args(beyond)).error(),
              Message("error.disk.unknown_node").with("node", std::to_string(beyond)));

    // A finished result survives cancel_scan.
    EXPECT_EQ(host.call("cancel_scan").value(), Json::object());
    EXPECT_EQ(host.call("summary").value()["state"], "done");

    // Stop drops everything; a new start is empty.
    host.stop();
    host.start();
    EXPECT_EQ(host.call("summary").value()["state"], "idle");
}

// The total of a scan is what du counts for the same tree: every folder's own blocks (a wide
// folder takes several), hard links once, a sparse file by its blocks.
TEST(DiskUsageModule, ScanTotalIsWhatDuCounts) {
    // The tree: 400 nested folders with a one-byte note each, and a folder of 3000 long-named
    // empty files. There is also a 3 MiB random file hard-linked into d2, and a 40 MiB sparse file
    // with one 4 KiB block written at 400 KiB (seek 100 × 4k). Last comes a symlink to the big
    // file.
    DiskHost host;
    TempDir dir;
    ASSERT_TRUE(shell("set -e; cd '" + dir.path().native() +
                      "'; for i in $(seq 20); do for j in $(seq 20); do mkdir -p d$i/e$j; "
                      "printf x > d$i/e$j/note; done; done; "
                      "mkdir wide; (cd wide && seq 3000 | sed 's/^/a-rather-long-file-name-/' | xargs touch); "
                      "dd if=/dev/urandom of=d1/big bs=1M count=3 status=none; ln d1/big d2/big-link; "
                      "truncate -s 40M sparse; dd if=/dev/urandom of=sparse bs=4k count=1 seek=100 conv=notrunc "
                      "status=none; ln -s d1/big link"));
    // On a file system where folders take no blocks, the comparison says nothing about folder
    // sizes, so the test is skipped.
    if (du_bytes(dir / "wide") == 0) GTEST_SKIP() << "folders take no blocks on this file system";
    host.save_folders({dir.path().native()});
    host.start();
    ASSERT_TRUE(host.call("start_scan", Json{{"target", disk::folder_target_id(dir.path().native())}}).ok());
    const Json summary = host.call("summary").value();
    ASSERT_EQ(summary["state"], "done");
    // du -sx counts each hard-linked file once, counts sparse files by allocated blocks, and stays
    // on one file system; the scan's total must match it exactly.
    const std::uint64_t du = du_bytes(dir.path());
    EXPECT_EQ(summary["total_size"].get<std::uint64_t>(), du);

    // A folder's row holds its own blocks: the wide folder's name index takes more than a block.
    const Json children = host.call("children", Json{{"node", 0u}, {"limit", 1000u}}).value();
    // Limit 1000 is well above the root's 23 entries (d1 to d20, wide, sparse, link), so the wide
    // folder cannot fall off the page.
    const auto wide = std::find_if(children.begin(), children.end(), [](const Json& c) { return c["name"] == "wide"; });
    ASSERT_NE(wide, children.end());
    EXPECT_EQ((*wide)["size"].get<std::uint64_t>(), du_bytes(dir / "wide"));
    EXPECT_GT((*wide)["size"].get<std::uint64_t>(), 4096u);
}

TEST(DiskUsageModule, SnapshotsOfScans) {
    modules::disk_usage::ScanOptions options;
    // The clock counts up one second per call, so each scan's snapshot gets a different stamp.
    auto clock = std::make_shared<std::uint64_t>(1'700'000'000);
    options.now_unix_seconds = [clock] { return (*clock)++; };
    DiskHost host(inline_scans(), fast::standin_fast_seam(), options);
    ScannedTree tree(host);
    host.start();
    ASSERT_TRUE(host.call("start_scan", Json{{"target", tree.id}}).ok());
    // The scan's own snapshot is not listed.
    EXPECT_EQ(host.call("snapshots").value(), Json::array());
    std::error_code ec;
    // Only one scan has run, so the snapshots folder holds one file, and its stem is the id that
    // later calls use.
    const auto first = *fs::directory_iterator(host.data_dir() / "snapshots", ec);
    const std::string first_id = first.path().stem().native();
    // A later scan lists the first and compares with it.
    ASSERT_TRUE(host.call("start_scan", Json{{"target", tree.id}}).ok());
    const Json listed = host.call("snapshots").value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], first_id);
    const Json compared = host.call("compare", Json{{"snapshot", first_id}}).value();
    EXPECT_EQ(compared["grew"], Json::array());
    EXPECT_EQ(compared["total_before"], compared["total_after"]);
    // An id that reaches outside the snapshots folder is answered not_found.
    EXPECT_EQ(host.call("compare", Json{{"snapshot", "../x"}}).error(), Message("error.snapshot.not_found"));
    // A timing record per scan.
    EXPECT_TRUE(fs::exists(host.data_dir() / "scan-timings.json"));

    // The leftover .tmp file is not a snapshot. Clearing deletes the two scans' files and leaves
    // it in place.
    write_bytes(host.data_dir() / "snapshots/left.json.tmp", 3);
    EXPECT_EQ(host.call("clear_snapshots").value(), (Json{{"deleted", 2}}));
    EXPECT_TRUE(fs::exists(host.data_dir() / "snapshots/left.json.tmp"));

    // With the toggle off nothing is saved.
    ASSERT_TRUE(host.host().set_toggle("disk.usage", "snapshots", false).ok());
    ASSERT_TRUE(host.call("start_scan", Json{{"target", tree.id}}).ok());
    EXPECT_EQ(host.call("clear_snapshots").value(), (Json{{"deleted", 0}}));
}

TEST(DiskUsageModule, FailedStartsAndRoots) {
    // The scan thread cannot start: Failed with the system's text, and "finished".
    DiskHost host([](std::string, std::function<void()>) -> SysResult<platform::WorkerThread> {
        return refused_thread("no threads");
    });
    ScannedTree tree(host);
    host.start();
    EXPECT_EQ(host.call("start_scan", Json{{"target", tree.id}}).error(),
              Message("error.disk.thread").with("detail", "no threads"));
    // A scan that could not start still sends "finished", so a page waiting for it ends; the
    // summary shows failed with no target.
    EXPECT_EQ(host.events.count("finished"), 1u);
    const Json summary = host.call("summary").value();
    EXPECT_EQ(summary["state"], "failed");
    EXPECT_EQ(summary["error"]["key"], "error.disk.thread");
    EXPECT_TRUE(summary["target"].is_null());
}

TEST(DiskUsageModule, TickerThatCannotStartAndRootsThatAreNoFolder) {
    // Only the scan runs, inline; every other thread the module asks for is refused.
    DiskHost host([](std::string name, std::function<void()> body) -> SysResult<platform::WorkerThread> {
        if (!is_thread(name, "disk-scan")) return refused_thread("no ticker");
        body();
        return platform::WorkerThread();
    });
    ScannedTree tree(host);
    TempDir links;
    std::filesystem::create_directory_symlink(tree.dir.path(), links / "link");
    host.save_folders({tree.dir.path().native(), (links / "link").native()});
    host.start();
    ASSERT_TRUE(host.call("start_scan", Json{{"target", tree.id}}).ok());
    EXPECT_EQ(host.events.count("finished"), 1u);
    // The scan still finishes, but the summary's error is the refused thread's message.
    EXPECT_EQ(host.call("summary").value()["error"],
              (Json{{"key", "error.disk.thread"}, {"params", {{"detail", "no ticker"}}}}));

    // A saved folder that is a link to a folder is a target, but the scan does not follow it.
    DiskHost linked;
    linked.save_folders({(links / "link").native()});
    linked.start();
    const std::string id = disk::folder_target_id((links / "link").native());
    // The link target is accepted, but the scan answers not_a_directory for the link's own path.
    // No timing record is written for it.
    ASSERT_TRUE(linked.call("start_scan", Json{{"target", id}}).ok());
    EXPECT_EQ(linked.events.count("finished"), 1u);
    EXPECT_EQ(linked.call("summary").value()["error"],
              (Json{{"key", "error.disk.not_a_directory"}, {"params", {{"path", (links / "link").native()}}}}));
    EXPECT_FALSE(std::filesystem::exists(linked.data_dir() / "scan-timings.json"));
}

TEST(DiskUsageModule, NewerScanCancelsTheFirst) {
    std::deque<std::function<void()>> parked;
    // Scan bodies are parked instead of run, so the test decides when, and in what order, each one
    // runs.
    DiskHost host([&](std::string name, std::function<void()> body) -> SysResult<platform::WorkerThread> {
        if (!is_thread(name, "disk-scan")) return platform::start_thread(std::move(name), std::move(body));
        parked.push_back(std::move(body));
        return platform::WorkerThread();
    });
    ScannedTree one(host);
    TempDir other;
    write_bytes(other / "f", 10);
    host.save_folders({one.dir.path().native(), other.path().native()});
    host.start();
    const std::string other_id = disk::folder_target_id(other.path().native());
    ASSERT_TRUE(host.call("start_scan", Json{{"target", one.id}}).ok());
    EXPECT_EQ(host.call("summary").value()["target"], one.id);
    // A second start while the first is parked replaces it at once. The summary shows the newer
    // target as scanning, with no root yet and a progress object.
    ASSERT_TRUE(host.call("start_scan", Json{{"target", other_id}}).ok());
    const Json scanning = host.call("summary").value();
    EXPECT_EQ(scanning["state"], "scanning");
    EXPECT_EQ(scanning["target"], other_id);
    EXPECT_TRUE(scanning["root"].is_null());
    EXPECT_TRUE(scanning["progress"].is_object());

    ASSERT_EQ(parked.size(), 2u);
    parked.front()();  // the first sees its cancel flag: no change, no "finished"
    EXPECT_EQ(host.events.count("finished"), 0u);
    EXPECT_EQ(host.call("summary").value()["state"], "scanning");
    // The newer body does finish: one "finished", and the summary counts the other folder's single
    // file.
    parked.back()();
    EXPECT_EQ(host.events.count("finished"), 1u);
    EXPECT_EQ(host.call("summary").value()["target"], other_id);
    EXPECT_EQ(host.call("summary").value()["total_items"], 1);
}

// Picks what it was given, on the calling thread.
class FakePicker final : public disk::FolderPicker {
public:
    // Left empty, the picker reports a cancelled pick; done is called before pick returns.
    std::optional<std::string> answer;
    disk::FolderPickOptions seen;
    void pick(disk::FolderPickOptions options, disk::FolderPicked done) override {
        seen = options;
        done(answer);
    }
};

TEST(DiskUsageModule, SavedFoldersAndAccess) {
    auto picker = std::make_shared<FakePicker>();
    DiskHost host(inline_scans(), fast::standin_fast_seam(), {}, picker);
    TempDir a, b;
    host.start();

    // A cancelled pick still answers an empty object, and sends folder_chosen with a null target.
    EXPECT_EQ(host.call("choose_folder").value(), Json::object());
    EXPECT_EQ(host.events.last("folder_chosen"), (Json{{"target", nullptr}}));

    const std::string a_id = disk::folder_target_id(a.path().native());
    // Picking a, b, then a again keeps one entry per folder in first-picked order, a then b. The
    // last event names a.
    for (const TempDir* dir : {&a, &b, &a}) {
        picker->answer = dir->path().native();
        ASSERT_TRUE(host.call("choose_folder").ok());
    }
    EXPECT_EQ(host.events.last("folder_chosen"), (Json{{"target", a_id}}));
    // choose_folder lets the picker create a folder, and ask_access does not.
    EXPECT_TRUE(picker->seen.allow_create);
    const Json saved = Json::parse(*platform::read_file(host.data_dir() / "disk_folders.json"));
    EXPECT_EQ(saved, (Json{a.path().native(), b.path().native()}));

    bool listed = false;
    const Json targets = host.call("targets").value();
    for (const Json& row : targets) listed |= row["id"] == a_id && row["folder"] == true;
    EXPECT_TRUE(listed);

    // For ask_access the picked path is not compared: any answer grants access. The message
    // becomes the picker's title, and the picker starts in the target's folder.
    picker->answer = "/anything";
    EXPECT_EQ(host.call("ask_access", Json{{"target", a_id}, {"message", "May I?"}}).value(), Json::object());
    EXPECT_EQ(host.events.last("access_granted"), (Json{{"target", a_id}}));
    EXPECT_EQ(picker->seen.title, "May I?");
    EXPECT_EQ(picker->seen.start_folder, a.path().native());
    EXPECT_FALSE(picker->seen.allow_create);

    // Forgetting removes the folder from the saved file, and the id is unknown afterwards.
    EXPECT_EQ(host.call("forget_folder", Json{{"target", a_id}}).value(), Json::object());
    EXPECT_EQ(Json::parse(*platform::read_file(host.data_dir() / "disk_folders.json")), (Json{b.path().native()}));
    EXPECT_EQ(host.call("ask_access", Json{{"target", a_id}, {"message", "m"}}).error().key(),
              "error.disk.unknown_target");
}

TEST(DiskUsageModule, SavedFoldersUnderOtherSpellingsAreOneScannableTarget) {
    auto picker = std::make_shared<FakePicker>();
    DiskHost host(inline_scans(), fast::standin_fast_seam(), {}, picker);
    TempDir a, b;
    write_bytes(a / "sub/f", 10);
    const std::string x = a.path().native();
    // Five spellings of one folder: a leading double slash, a trailing slash, a trailing "/./",
    // "sub/..", and a /proc/self/root prefix. All of them must collapse to one target under the
    // real path.
    host.save_folders({"/" + x, x + "/", x + "/./", (a / "sub/..").native(), "/proc/self/root" + x});
    host.start();
    // Collects (id, root) for the folder rows only, leaving out the other targets.
    const auto folder_rows = [&] {
        std::vector<std::pair<std::string, std::string>> rows;
        const Json targets = host.call("targets").value();
        for (const Json& row : targets)
            if (row["folder"] == true) rows.emplace_back(row["id"], row["root"]);
        return rows;
    };
    const std::string a_id = disk::folder_target_id(x);
    EXPECT_EQ(folder_rows(), (std::vector<std::pair<std::string, std::string>>{{a_id, x}}));
    ASSERT_TRUE(host.call("start_scan", Json{{"target", a_id}}).ok());
    EXPECT_EQ(host.call("summary").value()["state"], "done");

    // A folder picked under another spelling is saved and chosen by its real path.
    picker->answer = "/proc/self/root" + b.path().native() + "/";
    ASSERT_TRUE(host.call("choose_folder").ok());
    const std::string b_id = disk::folder_target_id(b.path().native());
    EXPECT_EQ(host.events.last("folder_chosen"), (Json{{"target", b_id}}));
    EXPECT_EQ(folder_rows(), (std::vector<std::pair<std::string, std::string>>{{b_id, b.path().native()}, {a_id, x}}));
}

// The place of the scan shown left the list (its drive unmounted, the folder removed): scanning
// it again says it went away, by the place the scan read, never by our id.
TEST(DiskUsageModule, ScanningAgainAPlaceThatWentAwaySaysSoByItsPlace) {
    DiskHost host(inline_scans(), fast::standin_fast_seam());
    // Held in an optional so the folder can be deleted mid-test by reset.
    std::optional<TempDir> gone(std::in_place);
    write_bytes(*gone / "f", 10);
    const std::string root = gone->path().native();
    host.save_folders({root});
    host.start();
    const std::string id = disk::folder_target_id(root);
    ASSERT_TRUE(host.call("start_scan", Json{{"target", id}}).ok());
    ASSERT_EQ(host.call("summary").value()["state"], "done");
    gone.reset();
    // The error carries the path that was scanned, not the id. The earlier result is left as it
    // was.
    const Message said = host.call("start_scan", Json{{"target", id}}).error();
    EXPECT_EQ(said.key(), "error.disk.target_gone");
    ASSERT_TRUE(said.param("path"));
    EXPECT_EQ(*said.param("path"), root);
    EXPECT_EQ(host.call("summary").value()["state"], "done") << "the scan read before stays";
}

TEST(DiskUsageModule, FastModeWithoutAHelper) {
    DiskHost host;
    host.start();
    // The standin seam reports fast mode available but off. Enabling answers an empty object, then
    // sends a "fast" event that stays disabled and carries elevated.failed.
    EXPECT_EQ(host.call("fast_status").value(), (Json{{"available", true}, {"enabled", false}}));
    EXPECT_EQ(host.call("enable_fast").value(), Json::object());
    const Json event = host.events.last("fast");
    EXPECT_EQ(event["enabled"], false);
    EXPECT_EQ(event["error"]["key"], "error.elevated.failed");
    EXPECT_EQ(host.call("disable_fast").value(), Json::object());
    EXPECT_EQ(host.events.last("fast"), (Json{{"enabled", false}}));
    host.stop();
    // Once stopped, enable_fast is refused like any other method.
    EXPECT_EQ(host.call("enable_fast").error().key(), "error.module.not_running");
}

TEST(DiskUsageModule, RingDepths) {
    DiskHost host;
    TempDir dir;
    // A single chain seven levels deep under the root (a to f, then the file), deeper than any
    // ring depth asked.
    write_bytes(dir / "a/b/c/d/e/f/file", 2 * 1048576);
    host.save_folders({dir.path().native()});
    host.start();
    ASSERT_TRUE(host.call("start_scan", Json{{"target", disk::folder_target_id(dir.path().native())}}).ok());
    // Counts levels by following the first child until a node has no children.
    auto depth_of = [](Json ring) {
        int depth = 0;
        while (!ring["children"].empty()) {
            ring = ring["children"][0];
            ++depth;
        }
        return depth;
    };
    struct Case {
        Json depth;
        int levels;
    };
    // Null gives 3 levels; 9 and 255 both give 4, although the chain goes deeper; 1 gives 1; 0
    // gives none.
    for (const auto& c : {Case{nullptr, 3}, Case{9u, 4}, Case{255u, 4}, Case{1u, 1}, Case{0u, 0}})
        EXPECT_EQ(depth_of(host.call("sunburst", Json{{"node", 0u}, {"depth", c.depth}}).value()), c.levels) << c.depth;
}

TEST(DiskUsageModule, KeepCounts) {
    struct Case {
        std::optional<std::string_view> text;
        std::uint64_t want;
    };
    // Digits with at most one leading plus are read as the count. Anything else gives 10: trailing
    // text, a minus sign, empty text, a bare sign, absent text, a value above
    // 18446744073709551615, or two pluses. The largest uint64 itself is accepted.
    const Case cases[] = {{"20", 20}, {"+5", 5}, {"0", 0},   {"5x", 10}, {"-5", 10},
                          {"", 10},   {"+", 10}, {"-", 10},  {std::nullopt, 10},
                          {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 10}, {"++5", 10}};
    for (const auto& c : cases) EXPECT_EQ(parse_keep_count(c.text), c.want) << c.text.value_or("(absent)");
}

}  // namespace

namespace {

namespace du = modules::disk_usage;

// Runs each "disk-scan" on a thread of its own, so that the test can act while it waits.
struct ThreadedScans {
    // Guards the futures, which the starter adds to from the module's thread while the test reads
    // them.
    std::mutex lock;
    std::vector<std::shared_future<void>> scans;

    platform::ThreadStarter starter() {
        return [this](std::string name, std::function<void()> body) -> SysResult<platform::WorkerThread> {
            if (!is_thread(name, "disk-scan")) return platform::start_thread(std::move(name), std::move(body));
            std::lock_guard guard(lock);
            // Each scan runs on an async task. The last future of an async task waits for it when
            // destroyed, so a ThreadedScans going out of scope waits for its scans.
            scans.push_back(std::async(std::launch::async, std::move(body)).share());
            return platform::WorkerThread();
        };
    }
    // The most recently started scan's future, for waiting until it ends.
    std::shared_future<void> last() {
        std::lock_guard guard(lock);
        return scans.back();
    }
};

// A steady clock that moves only when the test moves it.
struct FakeSteadyClock {
    // Shared by every copy of now(), so a move made by the test is seen by the scan.
    std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
    std::function<std::chrono::steady_clock::time_point()> now() const {
        return [ms = ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load())); };
    }
    // Moves on by the deadline until the scan has ended.
    void run_out(const std::shared_future<void>& scan) const {
        while (scan.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) ms->fetch_add(5000);
    }
};

// Adds an empty params object when the message has none, giving it the shape the summary entries
// are compared with.
Json message_of(const Message& message) {
    Json out = message.to_json();
    if (!out.contains("params")) out["params"] = Json::object();
    return out;
}

}  // namespace

TEST(DiskScanBounds, PathsAsTheirOwnerKnowsThem) {
    const char* saved = std::getenv("HOME");
    const std::string home_before = saved ? saved : "";
    // HOME with a trailing slash checks that the home prefix is matched without it.
    setenv("HOME", "/home/ann/", 1);
    struct Case {
        std::string_view path;
        std::string_view shown;
    };
    // "/home/anna/x" shares the prefix "/home/ann" but is not below it, so it is shown unchanged.
    constexpr Case kCases[] = {{"/home/ann", "~"},
                               {"/home/ann/Dropbox", "~/Dropbox"},
                               {"/home/ann/a/b", "~/a/b"},
                               {"/home/anna/x", "/home/anna/x"},
                               {"/mnt/ext", "/mnt/ext"}};
    for (const auto& c : kCases) EXPECT_EQ(du::person_path(c.path), c.shown) << c.path;
    // The not_answering message names the path as its owner would write it, with ~.
    EXPECT_EQ(du::not_answering("/home/ann/Dropbox"),
              Message("error.disk.not_answering").with("path", "~/Dropbox"));
    // Restores HOME, or removes it if it was unset, so later tests see the environment they
    // started with.
    if (saved) {
        setenv("HOME", home_before.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

// A target whose root does not answer is refused at once and leaves the state alone: as the
// options' seam says, as the drives' probe finds, and, with no probe, as the drives' record knows.
TEST(DiskScanBounds, TargetThatDoesNotAnswerIsRefused) {
    enum class Asked { kSeam, kProbe, kRecord };
    for (const Asked asked : {Asked::kSeam, Asked::kProbe, Asked::kRecord}) {
        SCOPED_TRACE(static_cast<int>(asked));
        TempDir stuck;
        const std::string root = stuck.path().native();
        auto probes = std::make_shared<int>(0);
        // The mount table puts the root on a fuseblk mount. The probe is counted and says nothing
        // answers.
        platform::DriveAnswers drives(platform::DriveAnswers::Seams{
            .mountinfo = [root] { return "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:77 / " + root +
                                         " rw - fuseblk /dev/loop7 rw\n"; },
            .probe = [probes](const std::vector<std::string>& points) {
                ++*probes;
                return std::vector<bool>(points.size(), false);
            },
            .look = [](const std::string&) { return false; },
        });
        du::ScanOptions options;
        options.drives = &drives;
        // The answering seam refuses only the root; the probe and the record are not asked.
        if (asked == Asked::kSeam) options.answering = [root](const std::string& path) { return path != root; };
        // Marked as not answering before the host starts, so the start is refused from the record
        // alone.
        if (asked == Asked::kRecord) drives.not_answering(root);
        DiskHost host(inline_scans(), fast::standin_fast_seam(), options);
        host.save_folders({root});
        host.start();
        const std::string id = disk::folder_target_id(root);
        // Refused before any scan starts: the state stays idle and no "finished" is sent.
        EXPECT_EQ(host.call("start_scan", Json{{"target", id}}).error(), du::not_answering(root));
        EXPECT_EQ(host.call("summary").value()["state"], "idle");
        EXPECT_EQ(host.events.count("finished"), 0u);
        EXPECT_EQ(*probes, asked == Asked::kProbe ? 1 : 0) << "a drive known not to answer is not probed";
        if (asked == Asked::kProbe) EXPECT_FALSE(drives.answers(root)) << "what the probe found is kept";
    }
}

// The methods that list the targets ask their drives (each within the probe's deadline) only in
// the rest of the call, which runs with no lock held: while a start's root question is out, the
// module answers other calls, and whatever was asked meanwhile decides once the root answers.
TEST(DiskScanBounds, AStartAsksItsRootOutsideTheCallAndYieldsToWhatWasAskedMeanwhile) {
    struct Case {
        std::string_view meanwhile;
        std::string_view state;     // the summary's once both are answered
        bool other_shown;           // the other folder's scan is the one shown
        std::size_t finished;
    };
    constexpr Case kCases[] = {
        {"nothing", "done", false, 1},
        {"cancel_scan", "idle", false, 0},
        {"start_scan other", "done", true, 1},
        {"stop", "", false, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.meanwhile));
        TempDir first;
        TempDir other;
        write_bytes(first / "a.bin", kBig);
        write_bytes(other / "b.bin", kBig);
        // Every question of whether a root answers is counted and held until released; one asked
        // on this thread (making the call) is not held, so that a call waiting on it fails the
        // test instead of hanging it.
        auto asked = std::make_shared<std::atomic<int>>(0);
        // Holds every root question except those asked on the test's own thread.
        auto gate = ReadGate::holding([test = std::this_thread::get_id()](const std::string&) {
            return std::this_thread::get_id() != test;
        });
        du::ScanOptions options;
        // Counts each root question and holds it at the gate before answering that the root is
        // there.
        options.answering = [asked, hold = gate->hook()](const std::string& root) {
            ++*asked;
            hold(root);
            return true;
        };
        DiskHost host(inline_scans(), fast::standin_fast_seam(), options);
        host.save_folders({first.path().native(), other.path().native()});
        host.start();
        const Json first_target{{"target", disk::folder_target_id(first.path().native())}};
        const Json other_target{{"target", disk::folder_target_id(other.path().native())}};
        // Both methods return a call that still has work to do after the host's lock is released,
        // even for an unknown target.
        for (const char* method : {"targets", "ask_access"})
            EXPECT_TRUE(host.host().begin_call("disk.usage", method, Json{{"target", "x"}, {"message", ""}}).waits())
                << method;

        CallAnswer begun = host.host().begin_call("disk.usage", "start_scan", first_target);
        ASSERT_TRUE(begun.waits());
        // begin_call has not asked about the root yet; the question comes only when finish runs.
        EXPECT_EQ(asked->load(), 0);
        Result<Json> answered = Json();
        // finish runs on its own thread, where the gate holds its root question.
        std::thread rest([&] { answered = begun.finish(); });
        gate->wait_held(1);
        // While the root question is held, the module answers other calls, and the summary is
        // still idle.
        EXPECT_EQ(host.call("summary").value()["state"], "idle");
        CallAnswer later = Result<Json>(Json());
        if (c.meanwhile == "cancel_scan") EXPECT_TRUE(host.call("cancel_scan").ok());
        if (c.meanwhile == "start_scan other") later = host.host().begin_call("disk.usage", "start_scan", other_target);
        // Stopping the module while the question is held: the summary afterwards fails, and no
        // "finished" is sent.
        if (c.meanwhile == "stop") host.stop();
        gate->release();
        rest.join();
        // The first start answers an empty object in every case, even when what was asked
        // meanwhile overrides it.
        EXPECT_EQ(answered.value(), Json::object());
        EXPECT_EQ(later.finish().value(), c.meanwhile == "start_scan other" ? Json::object() : Json());

        EXPECT_EQ(host.events.count("finished"), c.finished);
        const auto summary = host.call("summary");
        if (c.state.empty()) {
            EXPECT_FALSE(summary.ok());
            continue;
        }
        EXPECT_EQ(summary.value()["state"], c.state);
        // When another start came in meanwhile, that later target's scan is the one shown.
        if (c.state == "done")
            EXPECT_EQ(summary.value()["target"], (c.other_shown ? other_target : first_target)["target"]);
    }
}

// The views that mark protected rows and the duplicate search ask the protection rules, which
// ask the drives of the user's folders, only in the rest of the call. While that question is out,
// the caller holds no host lock and the other calls answer; once it comes back, the answer is the
// one given without the wait.
TEST(DiskScanBounds, ViewsAskTheProtectedFoldersAfterTheHostIsUnlocked) {
    // The duplicate search runs on the thread that starts it, so that none outlives the test.
    DiskHost host([](std::string name, std::function<void()> body) -> SysResult<platform::WorkerThread> {
        // The duplicate search also runs inline; the scan still goes through inline_scans.
        if (!is_thread(name, "duplicates")) return inline_scans()(std::move(name), std::move(body));
        body();
        return platform::WorkerThread();
    });
    ScannedTree tree(host);
    host.start();
    ASSERT_TRUE(host.call("start_scan", Json{{"target", tree.id}}).ok());
    // sub is the second root child, by the largest-first order ScanAndItsViews checks.
    const std::uint32_t sub = host.call("children", node_args(0)).value()[1]["id"];
    struct Case {
        const char* method;
        Json args;
    };
    const Case kCases[] = {
        {"children", node_args(0)},   {"children", Json{{"node", sub}, {"offset", 1u}}},
        {"node", node_args(sub)},     {"large_files", nullptr},
        {"duplicates", nullptr},      {"find_duplicates", nullptr},
    };
    // The module's shared state holds a pointer to the places it asks, so it can be swapped case
    // by case.
    auto& shared = *host.module().shared();
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.args.dump());
        // The answer with nothing held, to compare with the answer once the gate opens.
        const Json want = host.call(c.method, c.args).value();
        const auto gated = std::make_shared<GatedPlaces>();
        shared.places = gated.get();
        // As the program's page calls run: begun under the host's lock, the rest after it.
        std::mutex host_lock;
        std::atomic<bool> locked = false;
        Result<Json> answered = Json();
        std::thread page([&] {
            CallAnswer begun = Result<Json>(Json());
            {
                std::lock_guard guard(host_lock);
                // locked is true only inside begin_call. If the gated mount table read were made
                // there, wait_held would return while it is still true.
                locked = true;
                begun = host.host().begin_call("disk.usage", c.method, c.args);
                locked = false;
            }
            answered = begun.finish();
        });
        gated->wait_held(1);
        if (locked) {
            ADD_FAILURE() << "the protection rules are asked with the host locked";
        } else {
            // Taking the lock shows the page's call has left it; these calls must answer while the
            // mount table read is held.
            std::lock_guard guard(host_lock);
            EXPECT_EQ(host.call("summary").value()["state"], "done");
            EXPECT_EQ(host.call("breadcrumb", node_args(sub)).value().size(), 2u);
            EXPECT_TRUE(host.call("sunburst", node_args(0)).ok());
        }
        gated->release();
        page.join();
        // Puts back the normal places before the next case, and before gated is freed.
        shared.places = &platform::bounded_places();
        // Waiting must not change the answer.
        EXPECT_EQ(answered.value(), want);
    }
}

// A folder whose read is held is left out and named; the scan of the rest is done. A held root
// fails the scan with the same message.
TEST(DiskScanBounds, FoldersThatDoNotAnswerAreLeftOutAndNamed) {
    TempDir dir;
    write_bytes(dir / "top.zip", kBig);
    write_bytes(dir / "slow/f", kBig);
    const std::string slow = (dir / "slow").native();
    const std::string root = dir.path().native();
    // The same tree twice: first holding a folder below the root, then holding the root itself.
    for (const std::string& held_path : {slow, root}) {
        SCOPED_TRACE(held_path);
        ThreadedScans scans;
        FakeSteadyClock clock;
        auto gate = ReadGate::holding([&](const std::string& path) { return path == held_path; });
        du::ScanOptions options;
        // One walking thread and a fake clock, so the held read's deadline passes only when the
        // test moves the clock.
        options.threads = 1;
        options.steady_now = clock.now();
        options.before_read = gate->hook();
        DiskHost host(scans.starter(), fast::standin_fast_seam(), options);
        host.save_folders({root});
        host.start();
        ASSERT_TRUE(host.call("start_scan", Json{{"target", disk::folder_target_id(root)}}).ok());
        gate->wait_held();
        // Moves time on until the scan ends, while the held read is still blocked.
        clock.run_out(scans.last());
        const Json summary = host.call("summary").value();
        EXPECT_EQ(host.events.count("finished"), 1u);
        // Only top.zip is counted, slow/f is not, so the total is at least kBig and less than 2 ×
        // kBig. The slow folder is named in left_out and counted in denied_dirs.
        if (held_path == slow) {
            EXPECT_EQ(summary["state"], "done");
            EXPECT_EQ(summary["left_out"], Json::array({message_of(du::not_answering(slow))}));
            EXPECT_EQ(summary["denied_dirs"], 1);
            EXPECT_GE(summary["total_size"].get<std::uint64_t>(), kBig);
            EXPECT_LT(summary["total_size"].get<std::uint64_t>(), 2 * kBig);
        } else {
            EXPECT_EQ(summary["state"], "failed");
            EXPECT_EQ(summary["error"], message_of(du::not_answering(root)));
        }
        // Lets the held read return, so its thread ends before the scan future's destructor waits
        // for it.
        gate->release();
    }
}

// Cancelling ends the scan while a read is still held: no state change, snapshot, timing record
// or "finished"; the held read comes back later and changes nothing.
TEST(DiskScanBounds, CancelEndsAScanWhoseReadIsHeld) {
    ScannedTree* tree = nullptr;
    ThreadedScans scans;
    // tree is set only after the ScannedTree exists, because building it needs the host; until
    // then the gate holds nothing.
    auto gate = ReadGate::holding([&](const std::string& path) { return tree && path == tree->dir.path().native(); });
    du::ScanOptions options;
    options.before_read = gate->hook();
    DiskHost host(scans.starter(), fast::standin_fast_seam(), options);
    ScannedTree scanned(host);
    tree = &scanned;
    host.start();
    ASSERT_TRUE(host.call("start_scan", Json{{"target", scanned.id}}).ok());
    gate->wait_held();
    ASSERT_TRUE(host.call("cancel_scan").ok());
    // Ends at its next look at the flag (every 100 ms); the minute only keeps a broken build from hanging.
    ASSERT_EQ(scans.last().wait_for(std::chrono::minutes(1)), std::future_status::ready);
    // Released only after the scan has ended, so the returning read finds a cancelled scan and
    // changes nothing.
    gate->release();
    EXPECT_EQ(host.call("summary").value()["state"], "idle");
    EXPECT_EQ(host.events.count("finished"), 0u);
    EXPECT_FALSE(fs::exists(host.data_dir() / "snapshots"));
    EXPECT_FALSE(fs::exists(host.data_dir() / "scan-timings.json"));
}

// A scan that a newer one replaces after its walk saves no snapshot, stores nothing and sends
// no "finished"; the newer one does all three.
TEST(DiskScanBounds, OnlyTheCurrentScanStoresItsResult) {
    std::deque<std::function<void()>> parked;
    DiskHost* host_of = nullptr;
    std::string newer_target;
    du::ScanOptions options;
    auto seconds = std::make_shared<std::uint64_t>(1'700'000'000);
    // The first call comes when the first scan stamps its snapshot after its walk; the newer start
    // is made right then. Later calls just count up.
    options.now_unix_seconds = [&, seconds] {
        // The first scan's snapshot is stamped after its walk: a newer scan starts right then.
        if (*seconds == 1'700'000'000 && host_of) {
            EXPECT_TRUE(host_of->call("start_scan", Json{{"target", newer_target}}).ok());
        }
        return (*seconds)++;
    };
    DiskHost host([&](std::string name, std::function<void()> body) -> SysResult<platform::WorkerThread> {
        if (!is_thread(name, "disk-scan")) return platform::start_thread(std::move(name), std::move(body));
        parked.push_back(std::move(body));
        return platform::WorkerThread();
    }, fast::standin_fast_seam(), options);
    host_of = &host;
    ScannedTree one(host);
    TempDir other;
    write_bytes(other / "f", 10);
    host.save_folders({one.dir.path().native(), other.path().native()});
    newer_target = disk::folder_target_id(other.path().native());
    host.start();
    ASSERT_TRUE(host.call("start_scan", Json{{"target", one.id}}).ok());
    ASSERT_EQ(parked.size(), 1u);
    // Running the first body parks the newer body, started from inside the stamp call.
    parked.front()();
    ASSERT_EQ(parked.size(), 2u);
    EXPECT_EQ(host.events.count("finished"), 0u);
    EXPECT_EQ(host.call("summary").value()["target"], newer_target);
    EXPECT_EQ(host.call("summary").value()["state"], "scanning");
    std::error_code ec;
    // The replaced scan left no snapshot: the folder is absent or empty.
    EXPECT_TRUE(fs::is_empty(host.data_dir() / "snapshots", ec) || !fs::exists(host.data_dir() / "snapshots"));

    parked.back()();
    EXPECT_EQ(host.events.count("finished"), 1u);
    EXPECT_EQ(host.call("summary").value()["state"], "done");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(host.data_dir() / "snapshots")) files.push_back(entry.path().filename());
    // The newer scan's stamp is 1700000001, because the replaced scan used 1700000000.
    EXPECT_EQ(files, std::vector<std::string>{newer_target + "-1700000001.json"});
}

// A snapshot that cannot be saved is reported beside a scan that still counts as done.
TEST(DiskScanBounds, SnapshotThatCannotBeSavedIsReported) {
    DiskHost host;
    ScannedTree tree(host);
    // A file in the way makes the snapshots folder impossible to create.
    write_bytes(host.data_dir() / "snapshots", 3);  // a file where the folder should be
    host.start();
    ASSERT_TRUE(host.call("start_scan", Json{{"target", tree.id}}).ok());
    const Json summary = host.call("summary").value();
    EXPECT_EQ(summary["state"], "done");
    const Json& error = summary["snapshot_error"];
    EXPECT_EQ(error["key"], "error.snapshot.not_saved");
    EXPECT_EQ(error["params"]["path"], (host.data_dir() / "snapshots").native());
    EXPECT_FALSE(error["params"]["detail"].get<std::string>().empty());
    EXPECT_EQ(host.events.count("finished"), 1u);
    // The "finished" payload carries the same snapshot error as the summary.
    EXPECT_EQ(host.events.last("finished"), (Json{{"snapshot_error", error}}));
    // The timing record is still written, even though the snapshot could not be saved.
    EXPECT_TRUE(fs::exists(host.data_dir() / "scan-timings.json"));
}

// A drive unmounted under its scan (lazily: what the walk opened still reads it, the rest is
// its empty mount point) ends the scan failed, saying the drive went away, with no snapshot kept;
// one that stays mounted is scanned as ever.
TEST(DiskScanBounds, ADriveUnmountedUnderItsScanEndsSayingSo) {
    if (brisklet::testing::ran_in_private_mounts()) return;
    struct Case {
        const char* name;
        const char* unmount_at;  // the folder, below the drive, whose read unmounts it; none: kept
    };
    for (const Case& c : {Case{"at its root", ""}, Case{"below its root", "sub"}, Case{"kept", nullptr}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path drive = dir / "drive";
        fs::create_directories(drive);
        // A small tmpfs of its own; the walk's unmount lands on it alone.
        ASSERT_EQ(mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=16m"), 0);
        write_bytes(drive / "sub/one.mkv", kBig);
        write_bytes(drive / "sub/deeper/two.bin", kBig);
        write_bytes(drive / "top.zip", kBig);
        std::atomic<bool> unmounted{false};
        du::ScanOptions options;
        options.threads = 1;
        // Unmounts lazily at the first read of the chosen folder, with "" meaning the drive's
        // root. exchange makes it happen once even if the path is read again.
        options.before_read = [&](const std::string& path) {
            if (c.unmount_at == nullptr) return;
            const fs::path at = *c.unmount_at ? drive / c.unmount_at : drive;
            if (path != at.native()) return;
            if (!unmounted.exchange(true)) ASSERT_EQ(umount2(drive.c_str(), MNT_DETACH), 0);
        };
        DiskHost host(inline_scans(), fast::standin_fast_seam(), options);
        host.save_folders({drive.native()});
        host.start();
        ASSERT_TRUE(host.call("start_scan", Json{{"target", disk::folder_target_id(drive.native())}}).ok());
        // In the kept case the drive is unmounted only after the scan, so the temporary folder can
        // be removed.
        if (!unmounted) umount2(drive.c_str(), MNT_DETACH);
        const Json summary = host.call("summary").value();
        EXPECT_EQ(host.events.count("finished"), 1u);
        // Kept mounted: a normal scan counting at least the three big files.
        if (c.unmount_at == nullptr) {
            EXPECT_EQ(summary["state"], "done");
            EXPECT_GE(summary["total_size"].get<std::uint64_t>(), 3 * kBig);
            continue;
        }
        EXPECT_TRUE(unmounted);
        EXPECT_EQ(summary["state"], "failed");
        EXPECT_EQ(summary["error"]["key"], "error.disk.drive_gone") << summary.dump();
        // Unmounted under the scan: failed with drive_gone, and no snapshot folder is created.
        EXPECT_FALSE(fs::exists(host.data_dir() / "snapshots")) << "the scan is not kept";
    }
}
