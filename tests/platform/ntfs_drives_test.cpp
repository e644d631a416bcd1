/*
 * Checks the mount-table code. parse_mountinfo turns mountinfo text into MountEntry values, and
 * the other functions work from that list. mount_holding and other_mount_places place a path;
 * mounts_concerning and look_owner choose which mounts a request looks at and whose share each
 * look uses. tell_daemon_by_arguments matches a FUSE daemon's command line to a mount point, and
 * refusals travel as names through refusal_name and refusal_named. The last test reads the live
 * system and checks only what holds on any machine.
 */
#include "platform/ntfs_drives.h"

#include <gtest/gtest.h>

namespace brisklet::platform {
namespace {

// Has a fuseblk mount at /mnt/win with an ext4 mount later on the same point, an ntfs3 mount
// nested below it, a mount point with \040 for spaces, a malformed line, and a line with two
// optional fields before the - separator.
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
    // The broken line is dropped and the rest keep their input order, so index 6 is the vfat line.
    ASSERT_EQ(mounts.size(), 7u);
    // The fields are: root inside the file system, mount point, type, source, major:minor, and the
    // user_id option. fuseblk counts as FUSE, so user_id=0 is read.
    EXPECT_EQ(mounts[2], (MountEntry{"/", "/mnt/win", "fuseblk", "/dev/sdb1", "8:17", 0u}));
    // \040 is unescaped to a space. ntfs3 is not FUSE, so it has no user_id.
    EXPECT_EQ(mounts[4], (MountEntry{"/Users", "/home/users on win", "ntfs3", "/dev/sdb3", "8:19", {}}));
    EXPECT_EQ(mounts[6], (MountEntry{"/", "/media/usb", "vfat", "/dev/sdd1", "0:51", {}})) << "optional fields skipped";
}

TEST(NtfsDrives, AFuseMountsUserIdIsReadFromItsOptions) {
    // user_id is found wherever it stands among the super options. A value with trailing letters
    // such as 10x is refused, not cut down to 10.
    const std::vector<MountEntry> mounts = parse_mountinfo(
        "50 22 0:60 / /home/t7/m1 rw - fuse /home/t7/mine.img rw,user_id=1007,group_id=1007\n"
        "51 22 0:61 / /home/t7/m2 rw - fuse /home/t7/x.img rw,group_id=1007,user_id=10x\n"
        "52 22 0:62 / /home/t7/m3 rw - ext4 /dev/sdb1 rw,user_id=5\n");
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].user_id, std::optional<std::uint32_t>(1007));
    EXPECT_EQ(mounts[1].user_id, std::nullopt) << "not a number";
    EXPECT_EQ(mounts[2].user_id, std::nullopt) << "only FUSE mounts have one";
}

// A kernel that names no FUSE connection leaves the daemon told by its arguments, and only for sure.
TEST(NtfsDrives, AFuseDaemonIsToldByItsArgumentsOnlyForSure) {
    // Builds a command line with each argument ended by a NUL byte.
    const auto line = [](std::initializer_list<std::string> args) {
        std::string out;
        for (const std::string& a : args) out += a + '\0';
        return out;
    };
    // A daemon is given as pid, uid (nullopt when unreadable) and command line. own has pid 10 and
    // uid 1007, and an absolute argument equal to the mount point.
    const FuseDaemonSeen own{10, 1007, line({"ntfs-3g", "/home/t7/mine.img", "/home/t7/m4"})};
    struct Case {
        const char* what;
        std::vector<FuseDaemonSeen> daemons;
        std::optional<std::uint32_t> user_id;
        std::optional<int> want;
        Refusal why;
    };
    // argv[0] is never matched, and an argument starting with - is no path. An absolute argument
    // equals the mount once doubled slashes, dots and a trailing slash are removed. A relative
    // argument that could name the mount from some folder refuses, unless an absolute match
    // exists; m5 cannot. Two matches refuse. The match's uid must equal the mount's user_id, and
    // no user_id refuses.
    const Case cases[] = {
        {"the one daemon, its user's, naming the mount point", {own}, 1007, 10, Refusal::none},
        {"the same spelled with dots and doubled slashes",
         {{10, 1007, line({"ntfs-3g", "x.img", "//home/t7/./m4/"})}}, 1007, 10, Refusal::none},
        {"the one naming it absolutely beside one naming it relatively",
         {own, {18, 0, line({"ntfs-3g", "/dev/loop0", "t7/m4"})}}, 1007, 10, Refusal::none},
        {"a relative argument, whatever its working folder",
         {{11, 0, line({"ntfs-3g", "/dev/loop0", "home/t7/m4"})}}, 0, std::nullopt, Refusal::relative_mount},
        {"a relative argument of its last component only",
         {{11, 1007, line({"ntfs-3g", "mine.img", "m4"})}}, 1007, std::nullopt, Refusal::relative_mount},
        {"a relative argument climbing out of its folder",
         {{11, 1007, line({"ntfs-3g", "mine.img", "../t7/./m4"})}}, 1007, std::nullopt, Refusal::relative_mount},
        {"a relative argument that is the folder the daemon started in",
         {{11, 1007, line({"ntfs-3g", "../mine.img", "."})}}, 1007, std::nullopt, Refusal::relative_mount},
        {"a relative argument that is a folder above the one it started in",
         {{11, 1007, line({"ntfs-3g", "mine.img", "../.."})}}, 1007, std::nullopt, Refusal::relative_mount},
        {"a relative argument going down and back up",
         {{11, 1007, line({"ntfs-3g", "mine.img", "other/../m4/"})}}, 1007, std::nullopt, Refusal::relative_mount},
        {"a relative argument going up then down into another folder",
         {{11, 1007, line({"ntfs-3g", "mine.img", "../m5/.."})}}, 1007, std::nullopt, Refusal::relative_mount},
        {"argv[0] chosen by whoever started it",
         {{12, 1007, line({"/home/t7/m4", "/home/t7/mine.img", "/home/t7/other"})}}, 1007, std::nullopt,
         Refusal::no_daemon},
        {"argv[0] decoy beside the real daemon", {{12, 1007, line({"/home/t7/m4", "/home/t7/x.img", "/home/t7/o"})}, own},
         1007, 10, Refusal::none},
        {"another user's daemon", {{13, 1008, line({"ntfs-3g", "/home/t8/a.img", "/home/t7/m4"})}}, 1007,
         std::nullopt, Refusal::other_user},
        {"root's daemon for a user's mount", {{14, 0, line({"ntfs-3g", "/dev/loop0", "/home/t7/m4"})}}, 1007,
         std::nullopt, Refusal::other_user},
        {"two daemons naming it", {own, {15, 1007, line({"ntfs-3g", "/home/t7/b.img", "/home/t7/m4"})}}, 1007,
         std::nullopt, Refusal::several_daemons},
        {"a mount without user_id", {own}, std::nullopt, std::nullopt, Refusal::other_user},
        {"a daemon whose uid cannot be read", {{16, std::nullopt, own.command_line}}, 1007, std::nullopt,
         Refusal::other_user},
        {"no daemon names it", {{17, 1007, line({"ntfs-3g", "/home/t7/mine.img", "/home/t7/m5"})}}, 1007,
         std::nullopt, Refusal::no_daemon},
        {"a relative argument naming another folder", {{17, 1007, line({"ntfs-3g", "mine.img", "m5"})}}, 1007,
         std::nullopt, Refusal::no_daemon},
        {"an option is no path", {{19, 1007, line({"ntfs-3g", "-o", "mine.img", "-m4"})}}, 1007, std::nullopt,
         Refusal::no_daemon},
        {"no daemon at all", {}, 1007, std::nullopt, Refusal::no_daemon},
    };
    for (const Case& c : cases) {
        const DaemonTold told = tell_daemon_by_arguments(c.daemons, "/home/t7/m4", c.user_id);
        EXPECT_EQ(told.pid, c.want) << c.what;
        EXPECT_EQ(told.refusal, c.why) << c.what;
        // daemon_by_arguments must give the same pid as tell_daemon_by_arguments in every case,
        // without the refusal.
        EXPECT_EQ(daemon_by_arguments(c.daemons, "/home/t7/m4", c.user_id), c.want) << c.what;
    }
}

// The refusal travels by its name: each has one, read back as itself.
TEST(NtfsDrives, ARefusalIsNamedAndReadBack) {
    // Every refusal but none must have a non-empty name that refusal_named maps back to it. none's
    // name is empty, and the empty name or an unknown one such as relative gives nullopt.
    for (const Refusal refusal : {Refusal::relative_mount, Refusal::several_daemons, Refusal::other_user,
                                  Refusal::no_daemon, Refusal::several_volumes, Refusal::not_ntfs,
                                  Refusal::no_device, Refusal::not_answering, Refusal::not_looked_at}) {
        ASSERT_FALSE(refusal_name(refusal).empty());
        EXPECT_EQ(refusal_named(refusal_name(refusal)), refusal) << refusal_name(refusal);
    }
    EXPECT_EQ(refusal_name(Refusal::none), "");
    EXPECT_EQ(refusal_named(""), std::nullopt);
    EXPECT_EQ(refusal_named("relative"), std::nullopt);
}

TEST(NtfsDrives, FindsTheMountHoldingAPath) {
    const std::vector<MountEntry> mounts = parse_mountinfo(kMountInfo);
    struct Case {
        std::string_view path;
        std::string_view mount_point;
    };
    // The longest mount point that is a whole-component prefix wins, after repeated and trailing
    // slashes are collapsed.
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
    // At /mnt/win, the ext4 entry listed after the fuseblk one is the one returned.
    EXPECT_EQ(mount_holding(mounts, "/mnt/win/x")->fs_type, "ext4");
    // A relative path is held by no mount, and neither is any path in an empty table.
    EXPECT_FALSE(mount_holding(mounts, "relative"));
    EXPECT_FALSE(mount_holding({}, "/x"));
}

TEST(NtfsDrives, AnItemIsAlsoSeenWhereverItsFileSystemIsMountedAgain) {
    // /opt and /usr/share of their own, folders of them and of "/" bound inside a home, and one
    // file system mounted whole at two places.
    const std::vector<MountEntry> mounts = parse_mountinfo(
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 22 0:40 / /opt rw - tmpfs opt rw\n"
        "31 22 0:41 / /usr/share rw - tmpfs share rw\n"
        "32 22 0:40 /app /home/me/x rw - tmpfs opt rw\n"
        "33 22 0:41 /doc/pkg /home/me/y rw - tmpfs share rw\n"
        "34 22 8:1 /usr/lib /home/me/z rw - ext4 /dev/sda1 rw\n"
        "35 22 8:1 /home/me/.local/share/Trash /home/me/t rw - ext4 /dev/sda1 rw\n"
        "36 22 8:2 / /mnt/a rw - ext4 /dev/sdb1 rw\n"
        "37 22 8:2 / /srv/b rw - ext4 /dev/sdb1 rw\n"
        "38 22 0:42 / /home/me/x/cache rw - tmpfs cache rw\n");
    struct Case {
        std::string_view path;
        std::vector<std::string> others;
    };
    // A path is mapped onto every other mount of the same device whose root covers it. /home/me/x
    // is 0:40 rooted at /app, so bin/tool under it is /opt/app/bin/tool. A whole file system
    // mounted twice maps point to point.
    const Case cases[] = {
        {"/home/me/x/bin/tool", {"/opt/app/bin/tool"}},
        {"/home/me/x", {"/opt/app"}},
        {"/opt/app/bin", {"/home/me/x/bin"}},
        {"/opt/other", {}},  // under no bind
        {"/home/me/y/README", {"/usr/share/doc/pkg/README"}},
        {"/home/me/z/libc.so", {"/usr/lib/libc.so"}},
        {"/usr/lib/libc.so", {"/home/me/z/libc.so"}},
        {"/home/me/t/files/a", {"/home/me/.local/share/Trash/files/a"}},
        {"/home/me/notes", {}},
        {"/mnt/a/film", {"/srv/b/film"}},
        {"/home/me/x/cache/c", {}},  // a file system of its own, mounted once
        {"relative/x", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(other_mount_places(mounts, c.path), c.others) << c.path;
}

// A request is looked at only through the mounts it concerns: one user's mounts elsewhere are
// never looked at for it.
TEST(NtfsDrives, ARequestConcernsTheMountHoldingItsScopeAndThoseBelow) {
    // Adds FUSE mounts of users 1007 and 1008, one nested FUSE mount, an ntfs3 mount inside sshfs,
    // and /home/t80, which /home/t8 must not take in by prefix.
    const std::vector<MountEntry> mounts = parse_mountinfo(
        std::string(kMountInfo) +
        "60 22 0:60 / /home/t7/m2 rw - fuse /home/t7/m2.img rw,user_id=1007\n"
        "61 60 0:61 / /home/t7/n1 rw - fuse /home/t7/m2/n1.img rw,user_id=1007\n"
        "62 22 0:62 / /home/t8/m rw - fuse.sshfs host: rw,user_id=1008\n"
        "63 22 0:63 / /home/t8/m/deep rw - ntfs3 /dev/sde1 rw\n"
        "64 22 0:64 / /home/t80 rw - ntfs3 /dev/sdf1 rw\n");
    // A scope gives the mount holding it, when that mount may be NTFS, plus every such mount below
    // the scope, in table order. ext4, proc and vfat mounts are never included, while any FUSE
    // type is.
    const auto points = [&](const std::optional<std::string>& scope) {
        std::vector<std::string> out;
        for (const MountEntry& m : mounts_concerning(mounts, scope)) out.push_back(m.mount_point);
        return out;
    };
    struct Case {
        std::optional<std::string> scope;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        // Every one whose type may be NTFS, /mnt/win's fuseblk left out under the ext4 mounted over it.
        {std::nullopt,
         {"/mnt/win/inner", "/home/users on win", "/home/t7/m2", "/home/t7/n1", "/home/t8/m", "/home/t8/m/deep",
          "/home/t80"}},
        {"/home/t8", {"/home/t8/m", "/home/t8/m/deep"}},
        {"/home/t8/m/deep/x", {"/home/t8/m/deep"}},
        {"/home/t8/m/x", {"/home/t8/m"}},
        {"/home/t7/n1", {"/home/t7/n1"}},
        {"/home/t7", {"/home/t7/m2", "/home/t7/n1"}},
        {"/mnt/win/inner", {"/mnt/win/inner"}},
        {"/mnt/win/other", {}},  // held by the ext4 mount over the NTFS one
        {"/", {"/mnt/win/inner", "/home/users on win", "/home/t7/m2", "/home/t7/n1", "/home/t8/m", "/home/t8/m/deep",
               "/home/t80"}},
    };
    for (const Case& c : cases) EXPECT_EQ(points(c.scope), c.want) << c.scope.value_or("everywhere");
    // Index 7 is /home/t7/m2, right after the seven kMountInfo entries, so its user_id 1007 is the
    // owner.
    EXPECT_EQ(look_owner(mounts[7]), 1007u);
    EXPECT_EQ(look_owner(mounts[3]), 0u) << "a kernel mount is root's";
}

// A look at a mount waits on whoever serves what it reads: a root-served mount whose image lies
// on a user's mount, however deep, takes that user's share, never root's.
TEST(NtfsDrives, AMountWhoseImageLiesOnAUsersMountIsThatUsersToLookAt) {
    const std::vector<MountEntry> mounts = parse_mountinfo(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "60 1 0:60 / /home/t7/m2 rw - fuse /home/t7/m2.img rw,user_id=1007\n"
        "61 1 0:61 / /mnt/a rw - fuseblk /home/t7/m2/a.img rw,user_id=0\n"
        "62 1 0:62 / /mnt/b rw - fuseblk /mnt/a/b.img rw,user_id=0\n"
        "63 1 0:63 / /mnt/own rw - fuseblk /srv/own.img rw,user_id=0\n"
        "64 1 0:64 / /mnt/loop rw - ntfs3 /dev/loop3 rw\n"
        "65 1 0:65 / /mnt/ring1 rw - fuseblk /mnt/ring2/x.img rw,user_id=0\n"
        "66 1 0:66 / /mnt/ring2 rw - fuseblk /mnt/ring1/y.img rw,user_id=0\n");
    // With the table given, look_owner follows a mount's source to the mount holding it. /mnt/b's
    // image lies on /mnt/a, whose image lies on /home/t7/m2 of user 1007, so both take 1007. A
    // ring of sources, or a source held by root's ext4 mount, ends at 0.
    const auto owner = [&](std::string_view point) {
        for (const MountEntry& m : mounts)
            if (m.mount_point == point) return look_owner(m, mounts);
        ADD_FAILURE() << point;
        // ADD_FAILURE already marks a missing mount point, and 99 is an owner no case expects.
        return 99u;
    };
    EXPECT_EQ(owner("/home/t7/m2"), 1007u);
    EXPECT_EQ(owner("/mnt/a"), 1007u);
    EXPECT_EQ(owner("/mnt/b"), 1007u) << "two mounts deep";
    EXPECT_EQ(owner("/mnt/own"), 0u);
    EXPECT_EQ(owner("/mnt/loop"), 0u);
    EXPECT_EQ(owner("/mnt/ring1"), 0u) << "sources that lie on each other end";
}

// Runs against the live system. /proc is never an NTFS drive, and each reported local NTFS drive
// must be an absolute path; with none reported, the loop checks nothing.
TEST(NtfsDrives, OtherFileSystemsAreNotNtfsDrives) {
    EXPECT_EQ(look_for_ntfs_drive("/proc/self").look, Look::no);
    EXPECT_FALSE(ntfs_drive_of("/proc/self"));
    EXPECT_FALSE(is_local_ntfs_drive("/proc"));
    for (const std::string& drive : local_ntfs_drives()) EXPECT_EQ(drive.front(), '/');
}

}  // namespace
}  // namespace brisklet::platform
