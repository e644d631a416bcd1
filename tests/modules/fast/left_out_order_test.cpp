// The drives a search leaves out are named for the caller: its own first, and those past what a
// reply carries counted, so that no cap hides a drive of the caller's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fastmode/messages.h"
#include "modules/fast/fast_mode.h"

using namespace brisklet;

namespace {

constexpr std::uint32_t kFirstUser = 1007;
constexpr std::uint32_t kSecondUser = 1008;

std::string fuse_line(int id, const std::string& mount_point, std::uint32_t user) {
    return std::to_string(id) + " 1 0:" + std::to_string(id) + " / " + mount_point + " rw - fuseblk /dev/loop" +
           std::to_string(id) + " rw,user_id=" + std::to_string(user) + "\n";
}

TEST(LeftOutDrives, TheCallersOwnComeFirstAndTheRestAreCounted) {
    std::string table = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
    std::vector<std::string> left_out;
    for (int i = 0; i < 90; ++i) {
        const std::string point = "/home/t7/d" + std::to_string(i);
        table += fuse_line(10 + i, point, kFirstUser);
        left_out.push_back(point);
    }
    // The second user's one stopped drive sorts after every one of the first user's.
    table += fuse_line(200, "/home/t8/mine", kSecondUser);
    left_out.push_back("/home/t8/mine");
    // A root drive of the same name as a user's mount below it counts as root's.
    table += "300 1 8:17 / /mnt/root-drive rw - ntfs3 /dev/sdb1 rw\n";
    left_out.push_back("/mnt/root-drive");
    const std::vector<platform::MountEntry> mounts = platform::parse_mountinfo(table);

    const std::vector<std::string> ordered = fast::callers_drives_first(left_out, mounts, kSecondUser);
    ASSERT_EQ(ordered.size(), left_out.size());
    EXPECT_EQ(ordered.front(), "/home/t8/mine");
    EXPECT_TRUE(std::is_sorted(ordered.begin() + 1, ordered.end()));
    EXPECT_EQ(fast::callers_drives_first(left_out, mounts, 0).front(), "/home/t7/d0") << "root owns no FUSE mount here";

    // On the wire: the caller's drive is named, and every drive past the names is counted.
    fastmode::response::Found found;
    found.not_answering = ordered;
    const fastmode::Encoded sent = fastmode::encode_response(found);
    const auto read = fastmode::decode_response(sent.kind, sent.payload);
    ASSERT_TRUE(read.ok());
    const auto& back = std::get<fastmode::response::Found>(*read);
    ASSERT_EQ(back.not_answering.size(), fastmode::kMaxUnansweredDrives);
    EXPECT_EQ(back.not_answering.front(), "/home/t8/mine");
    EXPECT_EQ(back.more_not_answering, left_out.size() - fastmode::kMaxUnansweredDrives);
}

}  // namespace
