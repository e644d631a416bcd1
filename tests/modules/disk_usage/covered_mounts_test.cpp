// A fast scan reads the volume's own table, which lists what other mounts cover below its root:
// that is taken out and named as left out, as the walk does.
#include <gtest/gtest.h>

#include "modules/disk_usage/scan.h"

namespace brisklet::modules::disk_usage {
namespace {

scan::RawFolder folder(std::string name, std::vector<scan::RawFolder> folders = {}) {
    scan::RawFolder out;
    out.name = std::move(name);
    out.files.push_back({"f", 100, 0, 0});
    out.folders = std::move(folders);
    return out;
}

std::vector<std::string> names(const scan::RawFolder& f) {
    std::vector<std::string> out;
    for (const scan::RawFolder& child : f.folders) out.push_back(child.name);
    return out;
}

TEST(CoveredMounts, WhatAnotherMountCoversBelowTheRootIsLeftOutAndNamed) {
    const std::vector<platform::MountEntry> mounts = platform::parse_mountinfo(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 0:50 / /mnt/win rw - fuseblk /dev/sdb1 rw,user_id=0\n"
        "3 2 0:51 / /mnt/win/Users/tmp rw - tmpfs tmpfs rw\n"
        "4 3 0:52 / /mnt/win/Users/tmp/deeper rw - tmpfs tmpfs rw\n"  // below a covered one: not seen
        "5 2 0:53 / /mnt/win/Empty rw - tmpfs tmpfs rw\n"              // over a folder the table lacks
        "6 1 0:54 / /mnt/winter rw - tmpfs tmpfs rw\n"                 // beside the root, not below it
        "7 2 0:55 / /mnt/win/Gone rw - tmpfs tmpfs rw\n"
        "8 2 0:56 / /mnt/win/Gone rw - tmpfs tmpfs rw\n");            // one place, two mounts
    scan::RawFolder tree = folder("win", {folder("Users", {folder("tmp", {folder("x")}), folder("me")}),
                                          folder("Gone"), folder("Windows")});
    const std::vector<std::string> left =
        leave_out_covered(tree, "/mnt/win", mounts);
    EXPECT_EQ(left, (std::vector<std::string>{"/mnt/win/Empty", "/mnt/win/Gone", "/mnt/win/Users/tmp"}));
    EXPECT_EQ(names(tree), (std::vector<std::string>{"Users", "Windows"}));
    EXPECT_EQ(names(tree.folders[0]), std::vector<std::string>{"me"});

    // Nothing mounted below: the tree stays whole.
    scan::RawFolder whole = folder("d", {folder("a")});
    EXPECT_TRUE(leave_out_covered(whole, "/mnt/winter", mounts).empty());
    EXPECT_EQ(names(whole), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace brisklet::modules::disk_usage
