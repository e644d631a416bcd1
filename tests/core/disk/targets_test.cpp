/*
 * Tests how the places to scan are listed: ids hashed from folder paths, cloud folder names turned
 * into id slugs, drives read from a mount table, and the rows sent out for each place. Most tests
 * fill a FakePlaces with environment variables, mount-table text, labels, links and folders, then
 * pass it to drive_targets, special_roots, cloud_candidates or target_entries. target_rows then
 * takes the entries with two functions: one answers free space for many paths in a single batch,
 * the other is a fast-scan predicate. The last tests use the real system, and a path probe whose
 * clock moves only when a wait gives up.
 */
#include "core/disk/targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <sstream>

#include "platform/path_probe.h"
#include "tests/core/disk/fake_places.h"
#include "tests/support/temp_dir.h"

namespace brisklet::disk {
namespace {

using testing::FakePlaces;

// Reads the whole fixture into a string; a fixture that cannot be opened yields empty text rather
// than an exception.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(BRISKLET_SOURCE_DIR) + "/tests/core/disk/fixtures/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only sources listed in local_sources count as local disks. One label is padded with spaces and a
// tab, and the drive list shows it trimmed.
FakePlaces desktop() {
    FakePlaces p;
    p.mounts = fixture("desktop.mountinfo");
    p.local_sources = {"/dev/nvme0n1p1", "/dev/nvme0n1p2", "/dev/loop0", "/dev/sr0", "/dev/sdb1", "/dev/sdc1",
                       "/dev/zram1",     "/home/user/disk.img", "/dev/sdd1", "/dev/sde1"};
    p.labels = {{"/dev/sdb1", "Backup"}, {"/dev/sdc1", "  Google Drive \t"}, {"/dev/sdd1", ""}};
    return p;
}

// The id is "folder_" plus the low 48 bits of the 64-bit hash as twelve hex digits: for "" the
// hash cbf29ce484222325 keeps 9ce484222325, and for "a" af63dc4c8601ec8c keeps dc4c8601ec8c.
TEST(FolderIds, FnvLow48BitsOfTheText) {
    struct Case {
        std::string_view path;
        std::string_view id;
    };
    // FNV-1a 64 of "" is cbf29ce484222325, of "a" af63dc4c8601ec8c.
    const Case cases[] = {{"abc", "folder_a2190541574b"},
                          {"", "folder_9ce484222325"},
                          {"a", "folder_dc4c8601ec8c"}};
    for (const Case& c : cases) EXPECT_EQ(folder_target_id(c.path), c.id) << c.path;
    // Ill-formed UTF-8 is hashed as its replacement text, as the id of the shown text would be.
    EXPECT_EQ(folder_target_id("/data/a\xff"), folder_target_id("/data/a\xef\xbf\xbd"));
    // A trailing slash is part of the hashed text, so these two spellings give two different saved
    // folders.
    EXPECT_NE(folder_target_id("/data/x"), folder_target_id("/data/x/"));
}

TEST(FolderIds, TargetOfASavedFolder) {
    // A saved folder keeps its root exactly as given, trailing slash included. Its label is the
    // last non-empty component, and the root "/" is labelled "/" itself.
    const ScanTarget t = folder_target("/home/user/Projects/");
    EXPECT_EQ(t.id, folder_target_id("/home/user/Projects/"));
    EXPECT_EQ(t.root, "/home/user/Projects/");
    EXPECT_EQ(t.volume_root, t.root);
    EXPECT_EQ(t.label, "Projects");
    // 1'048'576 is 1024 × 1024 bytes. Saved folders use this limit and do not report logical
    // sizes.
    EXPECT_EQ(t.small_file_limit, 1'048'576u);
    EXPECT_FALSE(t.cloud);
    EXPECT_FALSE(t.logical_sizes);
    EXPECT_EQ(folder_target("/").label, "/");
}

TEST(CloudSlugs, Table) {
    struct Case {
        std::string_view name;
        std::string_view slug;
    };
    // Slugs lower-case ASCII letters and keep digits and "-". Each space, bracket or non-ASCII
    // character becomes one "_", and a slug made only of underscores becomes "disk". So "(Box)"
    // gives "_box_", and the name with one accented letter gives "caf", "_" for that letter, "_"
    // for the space, then "9".
    const Case cases[] = {
        {"OneDrive", "onedrive"},
        {"OneDrive - Contoso", "onedrive_-_contoso"},
        {"(Box)", "_box_"},
        {"iCloud Drive", "icloud_drive"},
        {"\xe4\xba\x91\xe7\x9b\x98", "disk"},  // two CJK letters: underscores only
        {"", "disk"},
        {"___", "disk"},
        {"Caf\xc3\xa9 9", "caf__9"},  // one non-ASCII letter is one "_"
    };
    for (const Case& c : cases) EXPECT_EQ(cloud_slug(c.name), c.slug) << c.name;
}

TEST(CloudRoots, SameFolderOnceAndIdsMadeUnique) {
    FakePlaces p;
    p.folders = {"/h/OneDrive", "/h/od-link", "/h/x/OneDrive", "/h/\xe4\xba\x91", "/h/\xe7\x9b\x98"};
    p.links = {{"/h/od-link", "/h/OneDrive"}};
    const std::vector<CloudCandidate> candidates = {
        {"OneDrive", "/h/od-link"},      // first: taken, shown with its own path
        {"OneDrive", "/h/OneDrive/"},    // same folder: left out
        {"OneDrive", "/h/x/OneDrive"},   // another folder with the same name
        {"Missing", "/h/missing"},       // not a folder
        {"\xe4\xba\x91", "/h/\xe4\xba\x91"},
        {"\xe7\x9b\x98", "/h/\xe7\x9b\x98"},
    };
    // Only candidates that are folders are kept. One whose real path, after links, matches a
    // folder already taken is dropped, and the first path seen stays the root. "/h/od-link"
    // resolves to "/h/OneDrive", so the later entry with a trailing slash is the same folder.
    const auto roots = find_cloud_roots(candidates, p);
    ASSERT_EQ(roots.size(), 4u);
    EXPECT_EQ(roots[0].id, "cloud_onedrive");
    EXPECT_EQ(roots[0].root, "/h/od-link");
    EXPECT_EQ(roots[0].label, "OneDrive");
    EXPECT_TRUE(roots[0].cloud);
    EXPECT_TRUE(roots[0].logical_sizes);
    // Colliding ids get "_" appended. Both folders slug to "onedrive", giving cloud_onedrive then
    // cloud_onedrive_; the two CJK names both slug to "disk", giving cloud_disk and cloud_disk_.
    EXPECT_EQ(roots[1].id, "cloud_onedrive_");
    EXPECT_EQ(roots[2].id, "cloud_disk");
    EXPECT_EQ(roots[3].id, "cloud_disk_");
}

TEST(CloudRoots, CandidatesFromTheEnvironmentThenHome) {
    FakePlaces p;
    p.vars = {{"OneDrive", "/data/OneDrive - Work"}, {"OneDriveConsumer", "/"}};
    p.home_dir = "/home/u";
    // Environment variables come first, then three fixed folders under home in a fixed order.
    // Existence is not checked here: p.folders is empty, yet all five are returned.
    const auto c = cloud_candidates(p);
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0].name, "OneDrive");  // "/" has no last component
    EXPECT_EQ(c[1].name, "OneDrive - Work");
    // A home candidate's display name can differ from its folder name, as this one shows.
    EXPECT_EQ(c[2].path, "/home/u/iCloudDrive");
    EXPECT_EQ(c[2].name, "iCloud Drive");
    EXPECT_EQ(c[3].path, "/home/u/Dropbox");
    EXPECT_EQ(c[4].path, "/home/u/Box");
}

TEST(Drives, LocalDiskFileSystemsFromTheMountTable) {
    // Only file systems on local disk sources are listed, in mount-point order. A trimmed label
    // replaces the mount point as the name and the mount point moves to place; unlabelled drives
    // show their mount point and have no place.
    const auto drives = drive_targets(desktop());
    struct Want {
        std::string_view root;
        std::string_view label;
        std::optional<std::string> place;  // beside a volume name only
        bool cloud;
    };
    const Want want[] = {
        {"/boot/efi", "/boot/efi", std::nullopt, false},
        {"/media/user/Backup", "Backup", "/media/user/Backup", false},
        {"/media/user/GDRIVE", "Google Drive", "/media/user/GDRIVE", true},
        {"/mnt/image", "/mnt/image", std::nullopt, false},
        {"/mnt/win data", "/mnt/win data", std::nullopt, false},
    };
    ASSERT_EQ(drives.size(), std::size(want));
    for (std::size_t i = 0; i < drives.size(); ++i) {
        EXPECT_EQ(drives[i].root, want[i].root);
        EXPECT_EQ(drives[i].label, want[i].label) << want[i].root;
        EXPECT_EQ(drives[i].place, want[i].place) << want[i].root;
        EXPECT_EQ(drives[i].cloud, want[i].cloud) << want[i].root;
        // logical_sizes follows cloud for every drive, so only the drive marked cloud reports
        // logical sizes.
        EXPECT_EQ(drives[i].logical_sizes, want[i].cloud);
        // The id hashes the mount point, not the source device.
        EXPECT_EQ(drives[i].id, "drive_" + path_hash12(want[i].root));
        EXPECT_EQ(drives[i].volume_root, drives[i].root);
    }
}

// A machine whose home holds the mount points of two NTFS images, one of them at ~/Dropbox.
FakePlaces home_mounts() {
    FakePlaces p;
    // The first line is the root mount, which never becomes a drive. "/home/username" begins with
    // the text "/home/user" but is not below that home; the label test relies on this.
    p.mounts =
        "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        "50 28 0:60 / /home/user/Dropbox rw,relatime shared:50 - fuseblk /dev/loop3 rw,user_id=0\n"
        "51 28 0:61 / /home/user/Box/inner rw,relatime shared:51 - fuseblk /dev/loop4 rw,user_id=0\n"
        "52 28 0:62 / /home/username rw,relatime shared:52 - ext4 /dev/sdf1 rw\n";
    p.local_sources = {"/dev/nvme0n1p2", "/dev/loop3", "/dev/loop4", "/dev/sdf1"};
    p.home_dir = "/home/user";
    return p;
}

TEST(Drives, MountPointsBelowHomeAreWrittenFromHome) {
    struct Case {
        std::optional<std::string> home;
        std::map<std::string, std::string, std::less<>> labels;
        std::vector<std::string> want;  // labels in mount-point order
    };
    // Labels below home begin with "~", so the inner mount reads "~/Box/inner". "/home/username"
    // stays whole because the prefix must end at a separator. A trailing slash on home changes
    // nothing, a volume label wins over the "~" form, and with no home or home "/" every path
    // stays absolute.
    const Case cases[] = {
        {"/home/user", {}, {"~/Box/inner", "~/Dropbox", "/home/username"}},
        {"/home/user/", {{"/dev/loop3", "Work"}}, {"~/Box/inner", "Work", "/home/username"}},
        {std::nullopt, {}, {"/home/user/Box/inner", "/home/user/Dropbox", "/home/username"}},
        {"/", {}, {"/home/user/Box/inner", "/home/user/Dropbox", "/home/username"}},
    };
    for (const Case& c : cases) {
        FakePlaces p = home_mounts();
        // Assigns the optional as is, so std::nullopt gives a machine with no home folder.
        p.home_dir = c.home;
        p.labels = c.labels;
        std::vector<std::string> got;
        for (const ScanTarget& d : drive_targets(p)) got.push_back(d.label.value_or(""));
        EXPECT_EQ(got, c.want) << c.home.value_or("(no home)");
    }
}

// A drive whose source could not be looked at in time (its image lies on a drive that stopped)
// stays on the list, marked; its row says it does not answer, even when its space answered, and
// it is not offered the fast scan. One whose look found no place in time (the looks busy with
// other drives) is listed unmarked: its space answered, so it answers. A drive that is no local
// disk is still left out.
TEST(Drives, ADriveWhoseLookIsNotKnownStaysListedAndMarked) {
    // loop3 moves to unknown_sources and loop4 to unlooked_sources. sdf1 is removed from
    // local_sources without going anywhere, so /home/username drops out.
    FakePlaces p = home_mounts();
    p.local_sources.erase("/dev/loop3");
    p.unknown_sources = {"/dev/loop3"};
    p.local_sources.erase("/dev/loop4");
    p.unlooked_sources = {"/dev/loop4"};
    p.local_sources.erase("/dev/sdf1");
    const auto drives = drive_targets(p);
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].root, "/home/user/Box/inner");
    EXPECT_FALSE(drives[0].not_answering) << "a look that never began says nothing of the drive";
    EXPECT_EQ(drives[1].root, "/home/user/Dropbox");
    EXPECT_TRUE(drives[1].not_answering);

    // Every path answers with space here. Even so, the drive marked not_answering shows answering
    // false, no volume and no fast scan, while the unmarked drive shows all three.
    const Json rows = target_rows(
        {{drives[0], false}, {drives[1], false}},
        [](const std::vector<std::string>& paths) {
            return std::vector<VolumeAnswer>(paths.size(), VolumeAnswer{true, VolumeSpace{10, 5, 5}});
        },
        [](const ScanTarget&) { return true; });
    EXPECT_EQ(rows[0]["answering"], true);
    EXPECT_EQ(rows[0]["fast"], true);
    EXPECT_EQ(rows[1]["answering"], false);
    EXPECT_EQ(rows[1]["fast"], false);
    EXPECT_TRUE(rows[1]["volume"].is_null()) << "no space shown beside the note that it does not answer";
    EXPECT_FALSE(rows[0]["volume"].is_null());
    EXPECT_EQ(rows[1]["id"], "drive_" + path_hash12("/home/user/Dropbox"));
}

// FUSE mounts whose source is not an absolute path: an image mounted by a relative name is listed,
// never offered the fast scan and saying why on its row; a host's folder, or a daemon naming only
// itself, is no local drive.
TEST(Drives, ARelativeFuseSourceIsListedWithItsReasonAndAHostIsNot) {
    FakePlaces p;
    p.mounts =
        "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        "60 28 0:60 / /home/t7/m rw - fuse img.ntfs rw,user_id=1007\n"
        "61 28 0:61 / /home/t7/dot rw - fuseblk ./disk/two.img rw,user_id=1007\n"
        "62 28 0:62 / /home/t7/same rw - fuse img.ntfs rw,user_id=1007\n"
        "63 28 0:63 / /home/t7/sub rw - fuse.ntfs-3g x.img rw,user_id=1007\n"
        "70 28 0:70 / /home/t8/m rw - fuse.sshfs host: rw,user_id=1008\n"
        "71 28 0:71 / /home/t8/n rw - fuse u@host:/srv rw,user_id=1008\n"
        "72 28 0:72 / /run/user/1000/doc rw - fuse.portal portal rw,user_id=1000\n"
        "73 28 0:73 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000\n"
        "74 28 0:74 / /mnt/cd rw - iso9660 cd rw\n";
    // Only the root's source is a local disk, yet the relative FUSE images are listed anyway.
    p.local_sources = {"/dev/nvme0n1p2"};
    // Any look at a relative name would be read against this process's folder: none is made.
    p.labels = {{"img.ntfs", "Wrong"}};
    std::vector<std::string> roots;
    for (const ScanTarget& d : drive_targets(p)) {
        roots.push_back(d.root);
        // Every listed drive carries the reason "relative_mount", which its row later repeats.
        EXPECT_EQ(d.fast_off, "relative_mount") << d.root;
        EXPECT_EQ(d.label, d.root) << "named by its mount point";
        EXPECT_FALSE(d.not_answering);
    }
    // "m" and "same" share the source "img.ntfs" and both are listed; "dot" sorts first. The host
    // and daemon mounts are absent, and so is the non-FUSE iso9660 mount with source "cd".
    EXPECT_EQ(roots, (std::vector<std::string>{"/home/t7/dot", "/home/t7/m", "/home/t7/same", "/home/t7/sub"}))
        << "each relative mount is a drive of its own, the hosts and daemons are none";

    // drives[0] is /home/t7/dot; its row shows the reason while the walk still answers.
    const std::vector<ScanTarget> drives = drive_targets(p);
    const Json rows = target_rows(
        {{drives[0], false}}, [](const std::vector<std::string>& paths) {
            return std::vector<VolumeAnswer>(paths.size(), VolumeAnswer{true, VolumeSpace{10, 5, 5}});
        },
        [](const ScanTarget&) { return true; });
    EXPECT_EQ(rows[0]["fast"], false);
    EXPECT_EQ(rows[0]["fast_off"], "relative_mount");
    EXPECT_EQ(rows[0]["answering"], true) << "it is scanned by walking it";
    EXPECT_FALSE(rows[0]["volume"].is_null());
}

TEST(Places, ACloudFolderThatIsADrivesMountPointIsOnePlace) {
    // The drive at the ~/Dropbox mount point from home_mounts.
    const std::string dropbox_drive = "drive_" + path_hash12("/home/user/Dropbox");
    struct Case {
        std::string_view name;
        std::string home;
        std::set<std::string, std::less<>> folders;
        std::map<std::string, std::string, std::less<>> links;
        std::string_view dropbox_label;  // of the drive at /home/user/Dropbox
        std::vector<std::string_view> clouds;
    };
    // In each case the mount point appears once, as the drive. The drive takes the cloud folder's
    // name as its label, with no place, and keeps its own sizes; only cloud folders that are not
    // mount points remain as cloud entries.
    const Case cases[] = {
        // Answering: the drive takes the cloud folder's name; Box is not a mount point and stays.
        {"answering", "/home/user", {"/home/user/Dropbox", "/home/user/Box"}, {}, "Dropbox", {"cloud_box"}},
        // Not answering, so not known as a folder: the drive at its place keeps the cloud's name.
        {"silent", "/home/user", {"/home/user/Box"}, {}, "Dropbox", {"cloud_box"}},
        // Home through a link: the cloud folder is the drive by its real path.
        {"linked", "/u", {"/u/Dropbox"}, {{"/u/Dropbox", "/home/user/Dropbox"}}, "Dropbox", {}},
    };
    for (const Case& c : cases) {
        FakePlaces p = home_mounts();
        p.home_dir = c.home;
        p.folders = c.folders;
        p.links = c.links;
        const auto roots = special_roots(p);
        std::vector<std::string_view> ids, clouds;
        for (const ScanTarget& t : roots) {
            ids.push_back(t.id);
            if (t.cloud) clouds.push_back(t.id);
        }
        // Counting the drive's id shows it is not listed a second time under the cloud folder.
        EXPECT_EQ(std::count(ids.begin(), ids.end(), dropbox_drive), 1) << c.name;
        EXPECT_EQ(clouds, c.clouds) << c.name;
        const auto drive = std::find_if(roots.begin(), roots.end(), [&](const auto& t) { return t.id == dropbox_drive; });
        ASSERT_NE(drive, roots.end());
        EXPECT_EQ(drive->label, c.dropbox_label) << c.name;
        EXPECT_FALSE(drive->place) << "a cloud's name stands alone";
        EXPECT_EQ(drive->root, "/home/user/Dropbox");
        EXPECT_FALSE(drive->cloud) << "the drive's own sizes and space";
    }

    // A cloud folder whose real path is elsewhere is its own place, beside the drive.
    FakePlaces p = home_mounts();
    // The folder's real path is /data/Dropbox, not the mount point, so cloud_dropbox is kept
    // beside the drive.
    p.folders = {"/home/user/Dropbox", "/data/Dropbox"};
    p.links = {{"/home/user/Dropbox", "/data/Dropbox"}};
    const auto roots = special_roots(p);
    EXPECT_EQ(std::count_if(roots.begin(), roots.end(), [](const auto& t) { return t.id == "cloud_dropbox"; }), 1);
}

TEST(Drives, NoneBesidesTheStartupDisk) {
    FakePlaces p;
    // With /dev/sda1 as the only local source, this table yields no drive; the startup disk is
    // never among the drives.
    p.mounts = fixture("minimal.mountinfo");
    p.local_sources = {"/dev/sda1"};
    EXPECT_TRUE(drive_targets(p).empty());
}

TEST(Places, OrderAndShape) {
    FakePlaces p = desktop();
    p.home_dir = "/home/user";
    p.vars = {{"OneDrive", "/home/user/OneDrive"}, {"OneDriveConsumer", "/missing"}};
    p.folders = {"/home/user/OneDrive", "/home/user/Dropbox", "/saved/a", "/saved/b"};
    const auto roots = special_roots(p);
    // Nine places: the startup disk, the five desktop drives, home, then the two cloud folders
    // that exist. "/missing" and the other home candidates are not folders and drop out.
    ASSERT_EQ(roots.size(), 1u + 5u + 1u + 2u);
    EXPECT_EQ(roots[0].id, "startup_disk");
    EXPECT_EQ(roots[0].root, "/");
    // Startup disk and home have no label, which gives a null label in their rows.
    EXPECT_FALSE(roots[0].label);
    EXPECT_EQ(roots[6].id, "home");
    EXPECT_EQ(roots[6].root, "/home/user");
    EXPECT_FALSE(roots[6].label);
    EXPECT_EQ(roots[7].id, "cloud_onedrive");
    EXPECT_EQ(roots[8].id, "cloud_dropbox");
    // Every place is its own volume root and uses kSmallFileLimit.
    for (const ScanTarget& t : roots) {
        EXPECT_EQ(t.small_file_limit, kSmallFileLimit);
        EXPECT_EQ(t.volume_root, t.root);
    }

    // Saved folders follow, only those that exist now; a folder equal to a place appears twice.
    const auto entries = target_entries({"/saved/b", "/gone", "/saved/a", "/home/user/Dropbox"}, p);
    ASSERT_EQ(entries.size(), roots.size() + 3);
    EXPECT_FALSE(entries[roots.size() - 1].folder);
    EXPECT_EQ(entries[roots.size()].target.root, "/saved/b");
    EXPECT_TRUE(entries[roots.size()].folder);
    EXPECT_EQ(entries[roots.size() + 1].target.root, "/saved/a");
    EXPECT_EQ(entries[roots.size() + 2].target.id, folder_target_id("/home/user/Dropbox"));
}

TEST(Places, NoHomeStillGivesTheStartupDisk) {
    FakePlaces p;
    // An empty FakePlaces has no home, mounts or cloud folders, and the startup disk is still
    // returned alone.
    const auto roots = special_roots(p);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].id, "startup_disk");
}

// Answers each path as the table says: a space, a failed query, or no answer in time.
std::vector<VolumeAnswer> answer_from(const std::map<std::string, VolumeAnswer>& table,
                                      const std::vector<std::string>& paths, std::vector<std::string>* asked) {
    // Records the batch so a test can check which paths were sent and in what order. A path
    // missing from the table answers in time with no space, which counts as a failed query.
    if (asked) *asked = paths;
    std::vector<VolumeAnswer> out;
    for (const std::string& p : paths) {
        const auto it = table.find(p);
        out.push_back(it == table.end() ? VolumeAnswer{true, std::nullopt} : it->second);
    }
    return out;
}

TEST(Rows, VolumeNullForCloudFailedAndSilentVolumes) {
    // An empty FakePlaces yields the startup disk alone, rooted at "/".
    ScanTarget startup = special_roots(FakePlaces{})[0];
    ScanTarget cloud = folder_target("/c");
    cloud.cloud = cloud.logical_sizes = true;
    // The four entries cover a volume with space, a cloud folder, a saved folder absent from the
    // table, and a volume that never answers.
    const std::vector<TargetEntry> entries = {
        {startup, false}, {cloud, false}, {folder_target("/gone"), true}, {folder_target("/mnt/stuck"), false}};
    const std::map<std::string, VolumeAnswer> table = {{"/", {true, VolumeSpace{100, 40, 40}}},
                                                       {"/mnt/stuck", {false, std::nullopt}}};
    std::vector<std::string> asked;
    const Json rows = target_rows(
        entries, [&](const std::vector<std::string>& paths) { return answer_from(table, paths, &asked); },
        [](const ScanTarget& t) { return t.root == "/" || t.root == "/mnt/stuck"; });
    // Cloud entries are never sent; all other roots go in one call, in entry order.
    EXPECT_EQ(asked, (std::vector<std::string>{"/", "/gone", "/mnt/stuck"})) << "one batch, cloud rows not asked";
    ASSERT_EQ(rows.size(), 4u);
    // A full row: label null, granted true, and fast true because the predicate accepts "/" and
    // the volume answered. The sizes are copied from VolumeSpace.
    EXPECT_EQ(rows[0], Json::parse(R"({"id":"startup_disk","label":null,"root":"/","cloud":false,"folder":false,
        "granted":true,"fast":true,"answering":true,"volume":{"total":100,"available":40,"available_for_user":40}})"));
    EXPECT_TRUE(rows[1]["volume"].is_null());
    EXPECT_EQ(rows[1]["cloud"], true);
    EXPECT_EQ(rows[1]["answering"], true);
    EXPECT_TRUE(rows[2]["volume"].is_null());
    EXPECT_EQ(rows[2]["answering"], true) << "a failed query is an answer";
    EXPECT_EQ(rows[2]["folder"], true);
    EXPECT_EQ(rows[2]["label"], "gone");
    EXPECT_EQ(rows[2]["granted"], true);
    // The predicate accepts "/mnt/stuck", but a volume that did not answer still gets fast false.
    EXPECT_TRUE(rows[3]["volume"].is_null());
    EXPECT_EQ(rows[3]["answering"], false);
    EXPECT_EQ(rows[3]["fast"], false) << "not offered for a volume that does not answer";
    EXPECT_EQ(rows[3]["root"], "/mnt/stuck");
}

TEST(Rows, RootNotUtf8IsShownWithReplacement) {
    // Invalid bytes in root and label are replaced with the replacement text, so the Json dumps
    // without an exception.
    const Json rows = target_rows({{folder_target("/x/\xff"), true}},
                                  [](const std::vector<std::string>& paths) { return answer_from({}, paths, nullptr); },
                                  [](const ScanTarget&) { return false; });
    EXPECT_EQ(rows[0]["root"], "/x/\xef\xbf\xbd");
    EXPECT_EQ(rows[0]["label"], "\xef\xbf\xbd");
    EXPECT_NO_THROW((void)rows.dump());
}

TEST(FastScan, Conditions) {
    // The predicate accepts roots beginning "/mnt/win". fast_scan_applies still refuses logical
    // sizes, ill-formed UTF-8 and a ".." component where the predicate accepts the root, and also
    // refuses a relative root or one the predicate rejects.
    const auto ntfs = [](std::string_view root) { return root.starts_with("/mnt/win"); };
    ScanTarget t = folder_target("/mnt/win/data");
    EXPECT_TRUE(fast_scan_applies(t, ntfs));
    t.logical_sizes = true;
    EXPECT_FALSE(fast_scan_applies(t, ntfs));
    EXPECT_FALSE(fast_scan_applies(folder_target("/mnt/win/\xff"), ntfs));
    EXPECT_FALSE(fast_scan_applies(folder_target("/mnt/win/../etc"), ntfs));
    EXPECT_FALSE(fast_scan_applies(folder_target("mnt/win"), ntfs));
    EXPECT_FALSE(fast_scan_applies(folder_target("/home/x"), ntfs));
}

TEST(FreeSpace, StatvfsFigures) {
    // Queries statvfs on a real temporary folder. Available space must not exceed the total, and a
    // missing path gives no value instead of an error.
    testing::TempDir dir;
    const auto space = disk_free_space(dir.path().string());
    ASSERT_TRUE(space);
    EXPECT_GT(space->total, 0u);
    EXPECT_LE(space->available, space->total);
    EXPECT_EQ(space->available, space->available_for_user);
    EXPECT_FALSE(disk_free_space((dir.path() / "missing").string()));
}

TEST(Places, RealSystemListsTheStartupDiskFirst) {
    // Uses the real environment, so only the order of the first place and non-empty roots can be
    // checked.
    const auto roots = special_roots();
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots[0].id, "startup_disk");
    for (const ScanTarget& t : roots) EXPECT_FALSE(t.root.empty()) << t.id;
}

// A clock that moves only when a wait gives up, and probes that never come back.
class StandingWaiter final : public platform::PathProbe::Waiter {
public:
    // Time starts at the clock's epoch and changes only inside wait_until.
    platform::PathProbe::Clock::time_point now() override { return time; }
    // Counts the wait and jumps the clock to the deadline without sleeping, then returns what
    // done() reports at that moment.
    bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, platform::PathProbe::Clock::time_point until,
                    const std::function<bool()>& done) override {
        ++waits;
        time = std::max(time, until);
        return done();
    }
    platform::PathProbe::Clock::time_point time{};
    int waits = 0;
};

TEST(Places, StuckCloudAndSavedFoldersWaitOneDeadlineTogether) {
    FakePlaces p;
    p.home_dir = "/home/user";
    p.vars = {{"OneDrive", "/home/user/OneDrive"}};
    auto waiter = std::make_shared<StandingWaiter>();
    // The probes are launched in the order of the paths: four cloud candidates, then the saved
    // folders. The sixth ("/saved/b") answers at once; the others never come back.
    std::vector<std::function<void()>> held;
    constexpr auto kDeadline = std::chrono::milliseconds(1500);
    const auto folder = [](const std::string& path) {
        platform::PathFacts facts;
        facts.directory = true;
        facts.canonical = path;
        return facts;
    };
    // The launcher accepts every job but runs only the one launched when five are already held:
    // the sixth, "/saved/b". The rest stay unrun in held.
    platform::PathProbe probe(folder, kDeadline,
                              [&held](const std::string&, std::function<void()> job) {
                                  if (held.size() == 5) job();
                                  held.push_back(std::move(job));
                                  return true;
                              },
                              waiter);
    const platform::ProbedPlaces places(p, probe);

    const auto entries = target_entries({"/saved/a", "/saved/b", "/saved/c"}, places);
    // Seven probes: four cloud candidates and three saved folders. Home and the startup disk are
    // not probed through this launcher.
    EXPECT_EQ(held.size(), 7u);
    // One wait covers all seven probes, so the clock moves once to epoch plus 1500 ms rather than
    // once per probe.
    EXPECT_EQ(waiter->waits, 1);
    EXPECT_EQ(waiter->time, platform::PathProbe::Clock::time_point{} + kDeadline);
    // Cloud and saved folders whose probes never return are left out; "/saved/b", which answered,
    // is kept.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].target.id, "startup_disk");
    EXPECT_EQ(entries[1].target.id, "home");
    EXPECT_EQ(entries[2].target.root, "/saved/b");
    EXPECT_TRUE(entries[2].folder);
}

}  // namespace
}  // namespace brisklet::disk
