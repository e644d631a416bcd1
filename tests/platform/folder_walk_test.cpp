#include "platform/folder_walk.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>

#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"

namespace brisklet::platform {
namespace {

TEST(HeldMount, TheMountTableListsAMountByItsNumberAlone) {
    const std::string table =
        "22 1 0:21 / /proc rw - proc proc rw\n"
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "221 22 0:50 / /mnt/a\\040b rw - tmpfs tmpfs rw";  // the last line without its end
    struct Case {
        std::uint64_t id;
        bool listed;
    };
    for (const Case& c : {Case{22, true}, Case{1, true}, Case{221, true}, Case{2, false}, Case{21, false},
                          Case{0, false}, Case{50, false}}) {
        EXPECT_EQ(mountinfo_lists(table, c.id), c.listed) << c.id;
    }
    EXPECT_FALSE(mountinfo_lists("", 1));
    // A number written otherwise than the kernel writes it stands for no mount.
    EXPECT_FALSE(mountinfo_lists("022 1 0:21 / /a rw - tmpfs tmpfs rw\n", 22));
    EXPECT_FALSE(mountinfo_lists("22x 1 0:21 / /a rw - tmpfs tmpfs rw\n", 22));
    EXPECT_FALSE(mountinfo_lists("+22 1 0:21 / /a rw - tmpfs tmpfs rw\n", 22));
}

// A drive held through a folder of it is attached until it is unmounted, lazily too, though what
// was opened before still reads it.
TEST(HeldMount, ADriveUnmountedLazilyIsNoLongerAttached) {
    if (testing::ran_in_private_mounts()) return;
    testing::TempDir dir;
    const std::filesystem::path drive = dir / "drive";
    std::filesystem::create_directories(drive);
    const auto outer = HeldMount::hold(dir.path());
    ASSERT_TRUE(outer.ok());
    ASSERT_EQ(mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=1m"), 0);
    auto held = HeldMount::hold(drive);
    ASSERT_TRUE(held.ok()) << held.error().describe();
    EXPECT_NE(held->mount_id(), outer->mount_id());
    EXPECT_NE(held->device(), outer->device());
    EXPECT_EQ(held->attached(), true);
    ASSERT_EQ(umount2(drive.c_str(), MNT_DETACH), 0);
    EXPECT_EQ(held->attached(), false);
    // What it holds is still the drive's own top folder, not what its place shows now.
    const auto self = held->stat_self();
    ASSERT_TRUE(self.ok());
    EXPECT_EQ(self->device, held->device());
    EXPECT_TRUE(self->mount_root);
    EXPECT_EQ(self->type, WalkEntry::Type::folder);
    EXPECT_EQ(outer->attached(), true);
    // Its place now shows the folder below it again.
    const auto again = HeldMount::hold(drive);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->mount_id(), outer->mount_id());
    EXPECT_FALSE(HeldMount::hold(dir / "missing").ok());
}

}  // namespace
}  // namespace brisklet::platform
