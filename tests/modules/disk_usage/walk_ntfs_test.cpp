// The walk on ntfs-3g, a FUSE file system whose attributes the kernel caches: a file written just
// before the walk counts what du says of it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "modules/disk_usage/walk.h"
#include "tests/modules/disk_usage/disk_fixture.h"
#include "tests/support/private_mounts.h"

using namespace brisklet;
using namespace brisklet::testing;
using namespace brisklet::modules::disk_usage;

namespace {

TEST(WalkOnNtfs, AFileWrittenJustBeforeTheWalkCountsWhatDuSays) {
    // Outside a private mount namespace the test only checks that FUSE and the ntfs tools are
    // there. It then reruns itself inside one and reports that run's exit code.
    if (!in_private_mounts()) {
        if (const std::string why = private_mounts_unavailable(); !why.empty()) GTEST_SKIP() << why;
        if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
        if (!shell("command -v ntfs-3g >/dev/null && command -v mkntfs >/dev/null"))
            GTEST_SKIP() << "ntfs-3g and mkntfs are not installed";
        EXPECT_EQ(rerun_in_private_mounts(), 0) << "the test failed in its mount namespace";
        return;
    }
    TempDir dir;
    const auto image = dir / "volume.img";
    const auto mount_point = dir / "mnt";
    std::filesystem::create_directory(mount_point);
    // The 32 MiB image is formatted in fast mode, with its output discarded, so only the exit
    // status matters.
    ASSERT_TRUE(shell("truncate -s 32M '" + image.native() + "' && mkntfs --force --fast --quiet '" + image.native() +
                      "' >/dev/null 2>&1"));
    NtfsMount mount(image, mount_point);
    ASSERT_TRUE(mount.mounted()) << "ntfs-3g did not mount the image";

    write_bytes(mount_point / "fresh", 4 * 1048576);
    // The walk starts at once after the write, with modified time 0 and a default context.
    auto walked = walk_folder_tree(mount_point, mount_point.native(), 0, WalkContext{});
    // du is read while the volume is still mounted, before the unmount below removes the file from
    // view.
    const std::uint64_t du = du_bytes(mount_point / "fresh");
    // Unmounting before the assertions means an early return on a failed check cannot leave the
    // volume mounted.
    mount.unmount();

    ASSERT_TRUE(walked.ok());
    EXPECT_EQ(du, 4u * 1048576) << "du sees the whole file on the disk";
    const auto& files = walked->tree.files;
    const auto fresh = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.name == "fresh"; });
    ASSERT_NE(fresh, files.end()) << "a 4 MiB file is listed, not summed";
    // The listed size must equal du's allocated bytes, not a smaller count read from stale
    // attributes.
    EXPECT_EQ(fresh->size, du);
}

}  // namespace
