#include "core/disk/path_services.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

namespace brisklet::disk {
namespace {

TEST(SystemFileTags, Table) {
    const SystemFileTagger tagger({{"/", false}, {"/mnt/win", true}, {"/media/usb/", false}});
    struct Case {
        std::string_view path;
        std::optional<std::string_view> tag;
    };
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

TEST(SystemFileTags, RealMountTable) {
    // "/" is always mounted here.
    EXPECT_EQ(system_file_tag("/swapfile"), "swap");
    EXPECT_EQ(system_file_tag("/usr/swapfile"), std::nullopt);
}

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
        {"/var", false},
        {"/Etc/passwd", false},  // case counts
        {"/home", false},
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

TEST(ProtectedPaths, UnknownHomeDropsOnlyItsRules) {
    const ProtectedRoots roots = protected_roots(UserFolders{});
    EXPECT_TRUE(roots.user_roots.empty());
    EXPECT_TRUE(roots.profile_entries.empty());
    EXPECT_TRUE(is_protected_path("/etc/hosts", roots));
    EXPECT_FALSE(is_protected_path("/home/ann", roots));
}

TEST(ProtectedPaths, UserDirsFile) {
    testing::TempDir config;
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
    EXPECT_EQ(current_user_folders().user_dirs, want);
}

TEST(FileUris, PercentEncoded) {
    EXPECT_EQ(file_uri("/a b/c#d?e%f"), "file:///a%20b/c%23d%3Fe%25f");
    EXPECT_EQ(file_uri("/\xc3\xbc/-._~"), "file:///%C3%BC/-._~");
    EXPECT_EQ(file_uri("/x/\xff"), "file:///x/%FF");
}

}  // namespace
}  // namespace brisklet::disk
