// The fast path in this process on a mounted NTFS image, against the walk of the same mount.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/disk/targets.h"
#include "core/ntfs/folder_scan.h"
#include "modules/disk_usage/walk.h"
#include "tests/modules/disk_usage/disk_fixture.h"
#include "tests/modules/support/fake_fast_seam.h"

using namespace brisklet;
using namespace brisklet::testing;
using namespace brisklet::modules::disk_usage;

namespace {

TEST(NtfsFastPath, InProcessScanAgreesWithTheWalkOfTheMount) {
    if (!shell("command -v ntfs-3g >/dev/null")) GTEST_SKIP() << "ntfs-3g is not installed";
    if (ran_in_private_mounts()) return;
    TempDir dir;
    const auto image = dir / "volume.img";
    const auto mount_point = dir / "mnt";
    std::filesystem::create_directory(mount_point);
    ASSERT_TRUE(shell("gzip -dc '" BRISKLET_SOURCE_DIR "/tests/fixtures/ntfs/ntfs-4096.img.gz' > '" + image.native() + "'"));
    NtfsMount mount(image, mount_point, "ro");
    if (!mount.mounted()) GTEST_SKIP() << "the image could not be mounted here";

    // Elevated in-process link: the fast folder scan itself.
    auto fast = std::make_shared<FakeFastSeam>();
    fast->link = {true, nullptr};
    bool used = false;
    ScanOptions options;
    options.scan_in_process = [&](std::string_view root, std::uint64_t limit, scan::ScanProgress& progress,
                                  const std::atomic<bool>& cancel) {
        auto tree = ntfs::scan_folder_from_mft(root, limit, progress, cancel);
        used = tree.ok();
        return tree;
    };
    DiskHost host(inline_scans(), fast, options);
    host.save_folders({mount_point.native()});
    host.start();
    const disk::ScanTarget target = disk::folder_target(mount_point.native());
    EXPECT_TRUE(disk::fast_scan_applies(target));
    ASSERT_TRUE(host.call("start_scan", Json{{"target", target.id}}).ok());
    const Json fast_summary = host.call("summary").value();
    std::map<std::string, std::uint64_t> fast_items;
    const Json top = host.call("children", Json{{"node", 0u}, {"limit", 1000u}}).value();
    for (const Json& row : top)
        if (row["kind"] == "dir" && !row["name"].get<std::string>().starts_with("$")) fast_items[row["name"]] = row["items"];

    // The volume's own files are the system's: shown so, never offered for the trash nor moved,
    // and their bytes are told apart from the total.
    EXPECT_GT(fast_summary["ntfs_metadata"].get<std::uint64_t>(), 0u);
    EXPECT_LT(fast_summary["ntfs_metadata"].get<std::uint64_t>(), fast_summary["total_size"].get<std::uint64_t>());
    std::vector<std::string> metadata;
    const Json large = host.call("large_files").value();  // held: the call's answer is a temporary
    for (const Json& row : large) {
        const std::string name = std::filesystem::path(row["path"].get<std::string>()).filename();
        if (!name.starts_with("$")) {
            EXPECT_EQ(row["system"], nullptr) << name;
            continue;
        }
        metadata.push_back(name);
        EXPECT_EQ(row["system"], "ntfs") << name;
        EXPECT_EQ(row["protected"], true) << name;
        // Telling the volume's own files reads the drive's boot sector: left to the rest of the
        // call, with the host unlocked.
        CallAnswer trash = host.host().begin_call("disk.usage", "trash", Json{{"node", row["id"]}});
        EXPECT_TRUE(trash.waits()) << name;
        const auto refused = trash.finish();
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error().key(), "error.disk.ntfs_metadata") << name;
    }
    EXPECT_TRUE(std::find(metadata.begin(), metadata.end(), "$LogFile") != metadata.end());
    for (const Json& row : top)
        if (row["name"] == "$Extend") EXPECT_EQ(row["protected"], true);

    scan::ScanProgress progress;
    std::atomic<bool> cancel{false};
    WalkContext context;
    context.small_file_limit = target.small_file_limit;
    const scan::RawFolder walked = walk_folder_tree(mount_point, mount_point.native(), 0, std::move(context)).value().tree;
    scan::ScanProgress fast_progress;
    const auto read = ntfs::scan_folder_from_mft(mount_point.native(), target.small_file_limit, fast_progress, cancel);

    mount.unmount();

    EXPECT_TRUE(used);
    EXPECT_EQ(fast_summary["state"], "done");
    // The table also lists the volume's own "$" files, which the mount hides, and sizes follow each
    // reader's rule; the folders the user sees hold the same items.
    std::map<std::string, std::uint64_t> walk_items;
    for (const scan::RawFolder& folder : walked.folders) {
        std::uint64_t items = 0;
        std::vector<const scan::RawFolder*> stack{&folder};
        while (!stack.empty()) {
            const scan::RawFolder* at = stack.back();
            stack.pop_back();
            items += at->files.size() + at->small_count;
            for (const auto& sub : at->folders) stack.push_back(&sub);
        }
        walk_items[folder.name] = items;
    }
    EXPECT_EQ(fast_items, walk_items);
    EXPECT_GT(fast_items.size(), 5u);

    // A folder's own blocks are its name index's clusters either way: what the table says and
    // what the mount reports as the folder's blocks.
    ASSERT_TRUE(read.ok());
    const auto own_sizes = [](const scan::RawFolder& top) {
        std::map<std::string, std::uint64_t> out;
        std::vector<std::pair<const scan::RawFolder*, std::string>> stack{{&top, ""}};
        while (!stack.empty()) {
            const auto [at, path] = stack.back();
            stack.pop_back();
            if (!path.starts_with("/$")) out[path] = at->own_size;
            for (const auto& sub : at->folders) stack.emplace_back(&sub, path + "/" + sub.name);
        }
        return out;
    };
    const auto fast_own = own_sizes(*read);
    EXPECT_EQ(fast_own, own_sizes(walked));
    EXPECT_TRUE(std::any_of(fast_own.begin(), fast_own.end(), [](const auto& e) { return e.second > 0; }));
}

}  // namespace
