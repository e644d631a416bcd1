#include "platform/ntfs_drives.h"

#include <gtest/gtest.h>

namespace brisklet::platform {
namespace {

constexpr std::string_view kMountInfo =
    "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "25 22 0:21 / /proc rw,nosuid - proc proc rw\n"
    "40 22 8:17 / /mnt/win rw,relatime shared:5 - fuseblk /dev/sdb1 rw,user_id=0,group_id=0,allow_other\n"
    "41 40 8:18 / /mnt/win/inner rw - ntfs3 /dev/sdb2 rw\n"
    "42 22 8:19 /Users /home/users\\040on\\040win rw - ntfs3 /dev/sdb3 rw\n"
    "43 22 0:50 / /mnt/win rw - ext4 /dev/sdc1 rw\n"
    "broken line\n"
    "44 22 0:51 / /media/usb rw master:3 unbindable - vfat /dev/sdd1 rw\n";

TEST(NtfsDrives, ParsesTheMountTable) {
    const std::vector<MountEntry> mounts = parse_mountinfo(kMountInfo);
    ASSERT_EQ(mounts.size(), 7u);
    EXPECT_EQ(mounts[2], (MountEntry{"/", "/mnt/win", "fuseblk", "/dev/sdb1"}));
    EXPECT_EQ(mounts[4], (MountEntry{"/Users", "/home/users on win", "ntfs3", "/dev/sdb3"}));
    EXPECT_EQ(mounts[6], (MountEntry{"/", "/media/usb", "vfat", "/dev/sdd1"})) << "optional fields skipped";
}

TEST(NtfsDrives, FindsTheMountHoldingAPath) {
    const std::vector<MountEntry> mounts = parse_mountinfo(kMountInfo);
    struct Case {
        std::string_view path;
        std::string_view mount_point;
    };
    const Case cases[] = {
        {"/etc/passwd", "/"},
        {"/mnt/win/Users", "/mnt/win"},  // the later mount shadows the earlier one there
        {"/mnt/win", "/mnt/win"},
        {"/mnt/window", "/"},            // whole components only
        {"/mnt/win/inner/x", "/mnt/win/inner"},
        {"/home/users on win/alice", "/home/users on win"},
        {"//mnt//win//", "/mnt/win"},
    };
    for (const Case& c : cases) {
        const auto mount = mount_holding(mounts, c.path);
        ASSERT_TRUE(mount) << c.path;
        EXPECT_EQ(mount->mount_point, c.mount_point) << c.path;
    }
    EXPECT_EQ(mount_holding(mounts, "/mnt/win/x")->fs_type, "ext4");
    EXPECT_FALSE(mount_holding(mounts, "relative"));
    EXPECT_FALSE(mount_holding({}, "/x"));
}

TEST(NtfsDrives, OtherFileSystemsAreNotNtfsDrives) {
    EXPECT_FALSE(ntfs_drive_of("/proc/self"));
    EXPECT_FALSE(is_local_ntfs_drive("/proc"));
    for (const std::string& drive : local_ntfs_drives()) EXPECT_EQ(drive.front(), '/');
}

}  // namespace
}  // namespace brisklet::platform
