#include "platform/disk_places.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using namespace brisklet::platform;

TEST(FixedDriveRoot, OnlyTheRootAndLocalDiskMountPoints) {
    const brisklet::testing::TempDir dir;
    struct Case {
        std::string path;
        bool want;
    };
    const Case cases[] = {
        {"/", true},
        {"///", true},
        {"/proc", false},  // a mount point, but of no disk
        {"/proc/", false},
        {dir.path().string(), false},  // a folder, not a mount point
    };
    for (const auto& c : cases) EXPECT_EQ(is_fixed_drive_root(c.path), c.want) << c.path;
}
