/*
 * Checks the path rules of core/disk/path_services: which files are tagged as a system's own
 * (swap, page, hibernation, dump, NTFS metadata), which paths count as protected, and which lie
 * inside a trash folder. Most tests build a SystemFileTagger or ProtectedRoots from fixed mounts
 * and UserFolders and check a table of paths. Others feed mountinfo text and links through
 * FakePlaces and environment variables through ScopedEnv, so current_protected_roots and
 * current_user_folders build their results from those.
 */
#include "core/disk/path_services.h"

#include <gtest/gtest.h>

#include "platform/identity.h"
#include "tests/core/disk/fake_places.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

namespace brisklet::disk {
namespace {

// A FUSE mount's "$" files are the file system's own unless its look says it is no NTFS drive:
// a look that did not answer now leaves them protected.
TEST(SystemFileTags, AFuseMountWhoseLookIsNotKnownKeepsItsDollarFilesTagged) {
    // In each mountinfo line the fields after " - " are the file system type and the source. Two
    // fuseblk mounts and one fuse.sshfs mount differ in what the look callback below answers for
    // their mount points.
    const std::vector<platform::MountEntry> mounts =
        platform::parse_mountinfo("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                  "2 1 0:51 / /mnt/yes rw - fuseblk /dev/loop1 rw\n"
                                  "3 1 0:52 / /mnt/late rw - fuseblk /dev/loop2 rw\n"
                                  "4 1 0:53 / /mnt/no rw - fuse.sshfs me@far: rw\n");
    // The callback answers per mount point whether it holds NTFS. As the expectations show, yes
    // and not_known both keep "$" names tagged, and only no drops them.
    const SystemFileTagger tagger = SystemFileTagger::of(mounts, [](std::string_view mount_point) {
        if (mount_point == "/mnt/yes") return platform::Look::yes;
        if (mount_point == "/mnt/late") return platform::Look::not_known;
        return platform::Look::no;
    });
    EXPECT_EQ(tagger.tag("/mnt/yes/$MFT"), std::optional<std::string_view>("ntfs"));
    EXPECT_EQ(tagger.tag("/mnt/late/$MFT"), std::optional<std::string_view>("ntfs"));
    // Names below "$Extend" are tagged as well, not only "$" names directly in the mount's root.
    EXPECT_EQ(tagger.tag("/mnt/late/$Extend/$ObjId"), std::optional<std::string_view>("ntfs"));
    EXPECT_EQ(tagger.tag("/mnt/no/$MFT"), std::nullopt);
}

TEST(SystemFileTags, Table) {
    // Built directly from pairs of mount point and flag. The cases show the flag is what makes "$"
    // names count: $MFT is tagged under /mnt/win but not under "/". Swap and page names are tagged
    // on every mount, so /media/usb/pagefile.sys still gets "page".
    const SystemFileTagger tagger({{"/", false}, {"/mnt/win", true}, {"/media/usb/", false}});
    struct Case {
        std::string_view path;
        std::optional<std::string_view> tag;
    };
    // Only names directly in a mount's root are tagged, and names compare without case (/SwapFile,
    // $EXTEND). Doubled and trailing slashes are ignored, so //mnt//win/$Extend/ still matches
    // /mnt/win. A "$Extend" deeper than the root, a relative path, "/" itself and a name ending in
    // byte 0xff get no tag.
    const Case cases[] = {
        {"/swapfile", "swap"},
        {"/swap.img", "swap"},
        {"/SwapFile", "swap"},
        {"/mnt/win/pagefile.sys", "page"},
        {"/mnt/win/hiberfil.sys", "hibernation"},
        {"/mnt/win/swapfile.sys", "swap"},
        {"/mnt/win/DumpStack.log.tmp", "dump"},
        {"/mnt/win/dumpstack.log", "dump"},
        {"/mnt/win/$MFT", "ntfs"},
        {"//mnt//win/$Extend/", "ntfs"},
        {"/mnt/win/$Extend/$UsnJrnl", "ntfs"},  // the metadata inside "$Extend" too
        {"/mnt/win/$EXTEND/$RmMetadata/$Txf", "ntfs"},
        {"/mnt/win/Users/$Extend/x", std::nullopt},
        {"/$Extend/$ObjId", std::nullopt},
        {"/$MFT", std::nullopt},                  // "$" names count only on NTFS
        {"/media/usb/pagefile.sys", "page"},      // a mount point written with a trailing "/"
        {"/mnt/win/Windows/pagefile.sys", std::nullopt},
        {"/home/swapfile", std::nullopt},          // not a mount's root folder
        {"/mnt/pagefile.sys", std::nullopt},
        {"swapfile", std::nullopt},
        {"/", std::nullopt},
        {"/swapfile\xff", std::nullopt},
        {"/mnt/win/notes.txt", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(tagger.tag(c.path), c.tag) << c.path;
}

// Uses the machine's own mount table and relies on "/" being mounted. /swapfile then lies in a
// mount's root, while /usr/swapfile is one folder deeper.
TEST(SystemFileTags, RealMountTable) {
    // "/" is always mounted here.
    EXPECT_EQ(system_file_tag("/swapfile"), "swap");
    EXPECT_EQ(system_file_tag("/usr/swapfile"), std::nullopt);
}

// Home is /home/ann; cache_home lies outside home under /var/tmp and one user dir under /data.
// This lets the table check that folders outside home are protected too.
ProtectedRoots test_roots() {
    UserFolders f;
    f.home = "/home/ann";
    f.config_home = "/home/ann/.config";
    f.data_home = "/home/ann/.local/share";
    f.cache_home = "/var/tmp/ann-cache";
    f.state_home = "/home/ann/.local/state";
    f.user_dirs = {"/home/ann/Bilder", "/data/Musik"};
    return protected_roots(f);
}

TEST(ProtectedPaths, Table) {
    const ProtectedRoots roots = test_roots();
    struct Case {
        std::string_view path;
        bool protected_;
    };
    // A listed folder is protected itself, but its contents are not: /home/ann/Documents is,
    // report.odt inside it is not, and the same holds for .config, .local/share and the user dirs.
    // Everything directly in "/", whole trees such as /etc, /usr and /var/lib, empty and relative
    // paths, and anything inside a ".app" folder in any case are protected. ".." and "." are
    // resolved first, so /home/ann/x/../../../etc becomes /etc.
    const Case cases[] = {
        {"/", true},
        {"", true},
        {"//", true},
        {"docs/a.txt", true},  // relative
        {"/etc", true},
        {"/etc/", true},
        {"/etc/passwd", true},
        {"/usr/share/doc", true},
        {"/lib", true},
        {"/lib64/ld.so", true},
        {"/libx32", true},
        {"/var/lib/dpkg", true},
        {"/var/log", true},
        {"/var/tmp/file", false},
        {"/var", true},  // everything directly in "/"
        {"/tmp", true},
        {"/lost+found", true},
        {"/initrd.img", true},
        {"/Etc/passwd", false},  // case counts
        {"/home", true},
        {"/home/ann", true},
        {"/home/ann/", true},
        {"/home/ann/Documents", true},
        {"/home/ann/Documents/report.odt", false},
        {"/home/ann/.config", true},
        {"/home/ann/.config/app", false},
        {"/home/ann/.local", true},
        {"/home/ann/.local/share", true},
        {"/home/ann/.local/share/x", false},
        {"/var/tmp/ann-cache", true},
        {"/home/ann/Bilder", true},
        {"/data/Musik", true},
        {"/data/Musik/song.ogg", false},
        {"/home/ann/AppData", true},
        {"/home/ann/Tools/Viewer.app", false},
        {"/home/ann/Tools/Viewer.app/Contents/x", true},
        {"/home/ann/Tools/Viewer.APP/x", true},
        {"/home/ann/x/../../../etc", true},  // ".." never reaches past the checks
        {"/home/ann/x/..", true},
        {"/./etc", true},
        {"/home/ann/notes.txt", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_protected_path(c.path, roots), c.protected_) << c.path;
}

// Home carries a trailing slash, which the cases show is ignored. uid "1000" decides which volume
// trash folders belong to this user.
TEST(ProtectedPaths, HomeParentMountPointsAndTrashFolders) {
    UserFolders f;
    f.home = "/data/users/ann/";
    f.data_home = "/data/users/ann/.local/share";
    f.mount_points = {"/", "/media/ann/USB STICK", "/srv/backup/"};
    f.uid = "1000";
    const ProtectedRoots roots = protected_roots(f);
    struct Case {
        std::string_view path;
        bool protected_;
        bool in_trash;
    };
    // The folder holding home (/data/users) is protected by whole path components, so
    // /data/userswork and /data/user are not. Mount points are protected but their contents and
    // their parents (/media/ann) are not. The data_home Trash and the .Trash-1000 or .Trash/1000
    // folders at a mount's top are protected, and what lies inside them is in trash. The uid must
    // match exactly, so 1001 and 10000 do not.
    const Case cases[] = {
        {"/data/users", true, false},  // holds the home folders
        {"/data/users/", true, false},
        {"/data/users/bob", false, false},
        {"/data/users/shared.txt", false, false},
        {"/data/userswork", false, false},
        {"/data/user", false, false},
        {"/data", true, false},
        {"/media/ann/USB STICK", true, false},
        {"/media/ann/USB STICK/photos", false, false},
        {"/media/ann/USB", false, false},
        {"/media/ann", false, false},
        {"/srv/backup", true, false},
        {"/srv/backup/2024", false, false},
        {"/data/users/ann/.local/share/Trash", true, false},
        {"/data/users/ann/.local/share/Trash/files", false, true},
        {"/data/users/ann/.local/share/Trash/files/old.iso", false, true},
        {"/data/users/ann/.local/share/Trash/info/old.iso.trashinfo", false, true},
        {"/data/users/ann/.local/share/Trashcan/x", false, false},
        {"/media/ann/USB STICK/.Trash-1000", true, false},
        {"/media/ann/USB STICK/.Trash-1000/files/a", false, true},
        {"/media/ann/USB STICK/.Trash-1001/files/a", false, false},  // another user's
        {"/srv/backup/.Trash/1000", true, false},
        {"/srv/backup/.Trash/1000/files/a", false, true},
        {"/srv/backup/.Trash/10000/files/a", false, false},
        {"/.Trash-1000", true, false},
        {"/.Trash-1000/files/a", false, true},
        {"/srv/backup/photos/.Trash-1000/files/a", false, false},  // not a mount's top folder
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_protected_path(c.path, roots), c.protected_) << c.path;
        EXPECT_EQ(is_in_trash(c.path, roots), c.in_trash) << c.path;
    }

    // Home directly in "/": no parent folder to add; no uid: no volume trash folders.
    f.home = "/root";
    // With no uid no volume trash folder can be named, so the .Trash-1000 contents stop counting
    // as trash. Mount points such as /srv/backup stay protected.
    f.uid.reset();
    const ProtectedRoots bare = protected_roots(f);
    EXPECT_FALSE(is_protected_path("/data/users", bare));
    EXPECT_FALSE(is_in_trash("/srv/backup/.Trash-1000/files/a", bare));
    EXPECT_TRUE(is_protected_path("/srv/backup", bare));
}

TEST(ProtectedPaths, CurrentRootsReadMountsAndRealPaths) {
    // $HOME reaches the home folder through a link; a scan and a resolved parent see the real path.
    testing::FakePlaces system;
    // In mountinfo "\040" escapes a space, so the second mount point is "/mnt/big disk".
    system.mounts =
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "40 21 8:17 / /mnt/big\\040disk rw - ext4 /dev/sdb1 rw\n";
    // $HOME is the link /home/ann. The roots are recorded under the canonical /export/home paths,
    // and /home/ann itself stays protected too.
    system.links = {{"/home/ann", "/export/home/ann"},
                    {"/home", "/export/home"},
                    {"/home/ann/.local/share/Trash", "/export/home/ann/.local/share/Trash"},
                    {"/home/ann/Documents", "/export/home/ann/Documents"}};
    const testing::ScopedEnv home("HOME", "/home/ann");
    const testing::ScopedEnv data("XDG_DATA_HOME", "/home/ann/.local/share");
    // Points the config folder elsewhere, so the user-dirs.dirs of the machine running the test
    // adds no roots.
    const testing::ScopedEnv config("XDG_CONFIG_HOME", "/nonexistent/config");
    const ProtectedRoots roots = current_protected_roots(system);
    // The uid comes from the running process, so the expected trash folder names follow whoever
    // runs the test.
    const std::string uid = *platform::current_user_sid();
    for (const std::string& path : std::vector<std::string>{"/export/home", "/export/home/ann", "/export/home/ann/Documents",
                                    "/export/home/ann/.local/share/Trash", "/home/ann", "/mnt/big disk",
                                    "/mnt/big disk/.Trash-" + uid, "/.Trash-" + uid})
        EXPECT_TRUE(is_protected_path(path, roots)) << path;
    for (const std::string& path : std::vector<std::string>{"/export/home/ann/.local/share/Trash/files/x", "/mnt/big disk/.Trash-" + uid + "/info/x"})
        EXPECT_TRUE(is_in_trash(path, roots)) << path;
    EXPECT_FALSE(is_protected_path("/export/home/ann/Documents/report.odt", roots));
    EXPECT_FALSE(is_protected_path("/mnt/big disk/films", roots));
}

TEST(ProtectedPaths, AFolderBoundInsideHomeIsJudgedWhereItLies) {
    testing::FakePlaces system;
    // The fourth mountinfo field is the folder of the source that is shown. Mount 31 shows /app of
    // device 0:40, which mount 30 shows at /opt, so /home/ann/x is /opt/app. Mount 32 shows
    // /usr/share at y, mount 33 the Trash at t, and mount 34 projects at p.
    system.mounts =
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 21 0:40 / /opt rw - tmpfs opt rw\n"
        "31 21 0:40 /app /home/ann/x rw - tmpfs opt rw\n"
        "32 21 8:1 /usr/share /home/ann/y rw - ext4 /dev/sda1 rw\n"
        "33 21 8:1 /home/ann/.local/share/Trash /home/ann/t rw - ext4 /dev/sda1 rw\n"
        "34 21 8:1 /home/ann/projects /home/ann/p rw - ext4 /dev/sda1 rw\n";
    const testing::ScopedEnv home("HOME", "/home/ann");
    const testing::ScopedEnv data("XDG_DATA_HOME", "/home/ann/.local/share");
    const testing::ScopedEnv config("XDG_CONFIG_HOME", "/nonexistent/config");
    const ProtectedRoots roots = current_protected_roots(system);
    struct Case {
        std::string_view path;
        bool protected_;
        bool in_trash;
    };
    // Traced: /home/ann/t/files/old.iso is /home/ann/.local/share/Trash/files/old.iso, so it is in
    // trash. /home/ann/p/build is /home/ann/projects/build, an ordinary folder of home.
    const Case cases[] = {
        {"/home/ann/x/bin", true, false},  // /opt/app/bin
        {"/home/ann/x/bin/tool", true, false},
        {"/home/ann/y/doc/readme", true, false},  // /usr/share/doc/readme
        {"/home/ann/t/files/old.iso", false, true},
        {"/home/ann/t/files", false, true},
        {"/home/ann/p/build", false, false},  // a folder of home, bound inside home
        {"/home/ann/projects/build", false, false},
        {"/home/ann/notes", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_protected_path(c.path, roots), c.protected_) << c.path;
        EXPECT_EQ(is_in_trash(c.path, roots), c.in_trash) << c.path;
    }
}

TEST(ProtectedPaths, UnknownHomeDropsOnlyItsRules) {
    // Empty UserFolders: rules that come from home are dropped, while fixed rules such as /etc
    // still apply.
    const ProtectedRoots roots = protected_roots(UserFolders{});
    EXPECT_TRUE(roots.user_roots.empty());
    EXPECT_TRUE(roots.profile_entries.empty());
    EXPECT_TRUE(is_protected_path("/etc/hosts", roots));
    EXPECT_FALSE(is_protected_path("/home/ann", roots));
}

TEST(ProtectedPaths, UserDirsFile) {
    testing::TempDir config;
    // Only XDG_*_DIR keys with a quoted value are taken. Leading spaces are allowed, $HOME expands
    // and \" becomes a quote. Comments, unquoted values (TEMPLATES), other keys and a value that
    // is home itself ($HOME/) give no folder.
    testing::write_file(config.path() / "user-dirs.dirs",
                        "# written by xdg-user-dirs-update\n"
                        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                        "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n"
                        "  XDG_MUSIC_DIR=\"/srv/music\"\n"
                        "XDG_VIDEOS_DIR=\"$HOME/My \\\"Videos\\\"\"\n"
                        "XDG_TEMPLATES_DIR=relative\n"
                        "OTHER=\"/x\"\n"
                        "XDG_PUBLICSHARE_DIR=\"$HOME/\"\n");
    const testing::ScopedEnv home("HOME", "/home/ann");
    const testing::ScopedEnv config_home("XDG_CONFIG_HOME", config.path().string());
    // The public folder is disabled: it is the home folder itself.
    const std::vector<std::string> want = {"/home/ann/Desktop", "/home/ann/Herunterladen", "/srv/music",
                                           "/home/ann/My \"Videos\""};
    // The folders keep the order of their lines in the file.
    EXPECT_EQ(current_user_folders().user_dirs, want);
}

}  // namespace
}  // namespace brisklet::disk
