// The space of a volume against df, on an ext4 image with half its blocks reserved for root,
// mounted in a mount namespace of the test's own.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/disk/targets.h"
#include "tests/support/temp_dir.h"

namespace brisklet::disk {
namespace {

struct DfLine {
    std::uint64_t size = 0;
    std::uint64_t used = 0;
    std::uint64_t available = 0;
};

std::optional<DfLine> df(const std::string& path) {
    const std::string command = "df -B1 --output=size,used,avail '" + path + "' | tail -n 1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    DfLine line;
    unsigned long long size = 0, used = 0, available = 0;
    const bool read = std::fscanf(pipe, "%llu %llu %llu", &size, &used, &available) == 3;
    ::pclose(pipe);
    if (!read) return std::nullopt;
    return DfLine{size, used, available};
}

bool shell(const std::string& script) { return std::system(script.c_str()) == 0; }

TEST(VolumeSpace, BlocksReservedForRootAreNeitherUsedNorAvailable) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
    if (!shell("command -v mkfs.ext4 >/dev/null")) GTEST_SKIP() << "mkfs.ext4 is not installed";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "cannot make a mount namespace of its own";
    testing::TempDir dir;
    const std::string image = (dir / "volume.img").native();
    const std::string folder = (dir / "mnt").native();
    ASSERT_TRUE(shell("truncate -s 64M '" + image + "' && mkfs.ext4 -q -F -m 50 '" + image + "' && mkdir '" +
                      folder + "'"));
    if (!shell("mount -o loop '" + image + "' '" + folder + "' 2>/dev/null"))
        GTEST_SKIP() << "loop devices cannot be mounted here";
    ASSERT_TRUE(shell("dd if=/dev/urandom of='" + folder + "/data' bs=1M count=9 status=none && sync"));

    const auto space = disk_free_space(folder);
    const auto seen = df(folder);
    ::umount2(folder.c_str(), MNT_DETACH);
    ASSERT_TRUE(space);
    ASSERT_TRUE(seen);
    // df's Used and Avail exactly; its Size still holds the reserved half, the caller's total
    // does not.
    EXPECT_EQ(space->total - space->available, seen->used);
    EXPECT_EQ(space->available, seen->available);
    EXPECT_EQ(space->available_for_user, seen->available);
    EXPECT_EQ(space->total, seen->used + seen->available);
    EXPECT_GT(seen->size - space->total, seen->size * 4 / 10) << "half the blocks are reserved";
    EXPECT_GE(seen->used, 9u << 20);
}

}  // namespace
}  // namespace brisklet::disk
