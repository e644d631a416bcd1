// Moving a scanned item to the trash: only what the scan recorded moves, by its folder's descriptor;
// a duplicate only while a real copy stays; "freed" is what left with it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/disk/path_services.h"
#include "platform/trash.h"
#include "tests/core/disk/file_text.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"

namespace brisklet::disk {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using Kind = platform::TrashOutcome::Kind;

constexpr std::uint64_t kMiB = 1 << 20;

// A file of `size` bytes, all written (so allocated), filled with `fill`.
void write_filled(const fs::path& p, std::uint64_t size, char fill) {
    std::ofstream out(p, std::ios::binary);
    const std::string block(64 * 1024, fill);
    for (std::uint64_t done = 0; done < size; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
}

std::string run(const std::string& line) {
    FILE* pipe = ::popen((line + " 2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
    if (pipe) ::pclose(pipe);
    return out;
}

// What `du -sx --block-size=1` counts: the scan's size of a folder.
std::uint64_t du_bytes(const fs::path& p) { return std::stoull(run("du -sx --block-size=1 '" + p.native() + "'")); }

struct stat lstat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

class ScannedTrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.path() / "data";
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        ::setenv("HOME", dir.path().c_str(), 1);
        root = dir.path() / "scanned";
        fs::create_directories(root);
        roots = protected_roots(UserFolders{});
    }

    // The item below the root as a walk records it now.
    platform::ScannedItem recorded(const std::vector<std::string>& names) const {
        fs::path at = root;
        for (const auto& n : names) at /= n;
        const struct stat self = lstat_of(root);
        const struct stat st = lstat_of(at);
        platform::ScannedItem item;
        item.root = root.native();
        item.root_inode = self.st_ino;
        item.names = names;
        item.folder = S_ISDIR(st.st_mode);
        item.device = st.st_dev;
        item.inode = st.st_ino;
        item.size = item.folder ? du_bytes(at) : static_cast<std::uint64_t>(st.st_blocks) * 512;
        item.modified = static_cast<std::uint64_t>(st.st_mtime);
        return item;
    }

    Result<TrashedItem> trash(const platform::ScannedItem& item, const std::vector<std::vector<std::string>>& kept = {}) {
        return move_scanned_to_recycle_bin(item, kept, roots, platform::trash_scanned_item);
    }

    fs::path trash_files() const { return data / "Trash/files"; }
    bool trash_empty() const {
        for (const char* part : {"files", "info"})
            if (fs::exists(data / "Trash" / part) && !fs::is_empty(data / "Trash" / part)) return false;
        return true;
    }

    testing::TempDir dir;
    fs::path data;  // the home trash's, on the test folder's file system
    fs::path root;
    ProtectedRoots roots;
};

TEST_F(ScannedTrashTest, AnUnchangedFileMovesWithItsRealPathAndFreesItsBlocks) {
    fs::create_directories(root / "sub");
    write_filled(root / "sub/deep.bin", 2 * kMiB, 'a');
    const auto moved = trash(recorded({"sub", "deep.bin"}));
    ASSERT_TRUE(moved.ok()) << moved.error().key();
    EXPECT_EQ(moved->freed, 2 * kMiB);
    EXPECT_FALSE(moved->other_links);
    EXPECT_FALSE(fs::exists(root / "sub/deep.bin"));
    EXPECT_EQ(fs::file_size(trash_files() / "deep.bin"), 2 * kMiB);
    const std::string info = file_text(data / "Trash/info/deep.bin.trashinfo");
    EXPECT_NE(info.find("Path=" + (fs::canonical(root) / "sub/deep.bin").native() + "\n"), std::string::npos) << info;
    // No record of the move is left once it is done.
    const fs::path records = dir.path() / "config/Brisklet" / std::string(platform::kTrashRecordsFolder);
    EXPECT_TRUE(!fs::exists(records) || fs::is_empty(records));
}

// Each change made after the scan: the move is refused as "changed", and nothing moves anywhere.
TEST_F(ScannedTrashTest, AnythingChangedSinceTheScanIsRefusedAndNothingMoves) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::function<void(const fs::path& root)> change;
        std::vector<std::string> still_there;  // below the test's folder
    };
    const std::vector<Case> cases = {
        {"its folder swapped for a link to another folder",
         {"sub", "deep.bin"},
         [](const fs::path& r) {
             fs::rename(r / "sub", r / "sub.old");
             fs::create_directory_symlink(r / "other", r / "sub");
         },
         {"scanned/other/deep.bin", "scanned/sub.old/deep.bin"}},
        {"a file renamed over it",
         {"sub", "deep.bin"},
         [](const fs::path& r) {
             write_filled(r / "new.bin", 2 * kMiB, 'n');
             fs::rename(r / "new.bin", r / "sub/deep.bin");
         },
         {"scanned/sub/deep.bin"}},
        {"replaced by a folder",
         {"sub", "deep.bin"},
         [](const fs::path& r) {
             fs::remove(r / "sub/deep.bin");
             fs::create_directories(r / "sub/deep.bin");
             write_filled(r / "sub/deep.bin/inner.bin", kMiB, 'i');
         },
         {"scanned/sub/deep.bin/inner.bin"}},
        {"written since, same length",
         {"sub", "deep.bin"},
         [](const fs::path& r) {
             const struct stat before = lstat_of(r / "sub/deep.bin");
             std::fstream(r / "sub/deep.bin", std::ios::in | std::ios::out | std::ios::binary) << "changed";
             const struct timespec later[2] = {{0, UTIME_OMIT}, {before.st_mtime + 5, 0}};
             ::utimensat(AT_FDCWD, (r / "sub/deep.bin").c_str(), later, 0);
         },
         {"scanned/sub/deep.bin"}},
        {"a folder row grown by a file",
         {"sub"},
         [](const fs::path& r) { write_filled(r / "sub/grown.bin", 8 * kMiB, 'g'); },
         {"scanned/sub/deep.bin", "scanned/sub/grown.bin"}},
        {"a folder row grown deeper down",
         {"sub"},
         [](const fs::path& r) {
             fs::create_directories(r / "sub/deeper");
             write_filled(r / "sub/deeper/grown.bin", 8 * kMiB, 'g');
         },
         {"scanned/sub/deep.bin", "scanned/sub/deeper/grown.bin"}},
        {"gone",
         {"sub", "deep.bin"},
         [](const fs::path& r) { fs::remove(r / "sub/deep.bin"); },
         {}},
    };
    for (const Case& c : cases) {
        fs::remove_all(root);
        fs::remove_all(data);
        fs::create_directories(root / "sub");
        fs::create_directories(root / "other");
        write_filled(root / "sub/deep.bin", 2 * kMiB, 'a');
        write_filled(root / "other/deep.bin", 2 * kMiB, 'b');
        const platform::ScannedItem item = recorded(c.names);
        c.change(root);
        const auto moved = trash(item);
        ASSERT_FALSE(moved.ok()) << c.what;
        EXPECT_EQ(moved.error().key(), "error.disk.trash_changed") << c.what;
        EXPECT_EQ(moved.error().params().at("path"), (root / "sub").native() + (c.names.size() > 1 ? "/deep.bin" : ""))
            << c.what;
        for (const auto& kept : c.still_there) EXPECT_TRUE(fs::exists(dir.path() / kept)) << c.what << ": " << kept;
        EXPECT_TRUE(trash_empty()) << c.what;
    }
}

// The duplicate twin.bin of keep_me.bin goes only while keep_me.bin is a real, separate copy.
TEST_F(ScannedTrashTest, ADuplicateGoesOnlyWhileItsKeptCopyIsASeparateCopyOfTheSameBytes) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& root)> change;
        const char* key;  // empty: moved
    };
    const std::vector<Case> cases = {
        {"kept copy as it was", [](const fs::path&) {}, ""},
        {"kept copy turned into a link to it",
         [](const fs::path& r) {
             fs::remove(r / "keep_me.bin");
             fs::create_symlink(r / "twin.bin", r / "keep_me.bin");
         },
         "error.disk.trash_kept_linked"},
        {"kept copy made a hard link of it",
         [](const fs::path& r) {
             fs::remove(r / "keep_me.bin");
             fs::create_hard_link(r / "twin.bin", r / "keep_me.bin");
         },
         "error.disk.trash_kept_linked"},
        {"kept copy given other bytes",
         [](const fs::path& r) {
             std::fstream(r / "keep_me.bin", std::ios::in | std::ios::out | std::ios::binary) << "other";
         },
         "error.disk.trash_kept_differs"},
        {"kept copy gone", [](const fs::path& r) { fs::remove(r / "keep_me.bin"); }, "error.disk.trash_kept_missing"},
        {"kept copy replaced by a folder",
         [](const fs::path& r) {
             fs::remove(r / "keep_me.bin");
             fs::create_directories(r / "keep_me.bin");
         },
         "error.disk.trash_kept_missing"},
    };
    for (const Case& c : cases) {
        fs::remove_all(root);
        fs::remove_all(data);
        fs::create_directories(root);
        write_filled(root / "keep_me.bin", 2 * kMiB, 'd');
        write_filled(root / "twin.bin", 2 * kMiB, 'd');
        const platform::ScannedItem item = recorded({"twin.bin"});
        c.change(root);
        const auto moved = trash(item, {{"keep_me.bin"}});
        if (*c.key == 0) {
            ASSERT_TRUE(moved.ok()) << c.what << ": " << moved.error().key();
            EXPECT_FALSE(fs::exists(root / "twin.bin")) << c.what;
            continue;
        }
        ASSERT_FALSE(moved.ok()) << c.what;
        EXPECT_EQ(moved.error().key(), c.key) << c.what;
        EXPECT_EQ(moved.error().params().at("kept"), (root / "keep_me.bin").native()) << c.what;
        EXPECT_EQ(fs::file_size(root / "twin.bin"), 2 * kMiB) << c.what;
        EXPECT_TRUE(trash_empty()) << c.what;
    }
    // One good copy among several is enough.
    fs::remove_all(root);
    fs::remove_all(data);
    fs::create_directories(root);
    write_filled(root / "twin.bin", 2 * kMiB, 'd');
    fs::create_symlink(root / "twin.bin", root / "link.bin");
    write_filled(root / "copy.bin", 2 * kMiB, 'd');
    ASSERT_TRUE(trash(recorded({"twin.bin"}), {{"link.bin"}, {"copy.bin"}}).ok());
}

TEST_F(ScannedTrashTest, FreedIsWhatLeftWithTheMove) {
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    write_filled(root / "a/orig.bin", 2 * kMiB, 'h');
    fs::create_hard_link(root / "a/orig.bin", root / "b/hl.bin");
    // A file whose other name stays: nothing freed, and said.
    const auto file = trash(recorded({"a", "orig.bin"}));
    ASSERT_TRUE(file.ok()) << file.error().key();
    EXPECT_EQ(file->freed, 0u);
    EXPECT_TRUE(file->other_links);
    EXPECT_EQ(fs::file_size(root / "b/hl.bin"), 2 * kMiB);

    // A folder: its own blocks and files, a hard link with both names inside once, one whose
    // other name stays outside not at all.
    fs::create_directories(root / "f");
    write_filled(root / "f/own.bin", kMiB, 'o');
    write_filled(root / "f/pair1.bin", kMiB, 'p');
    fs::create_hard_link(root / "f/pair1.bin", root / "f/pair2.bin");
    write_filled(root / "f/shared.bin", kMiB, 's');
    fs::create_hard_link(root / "f/shared.bin", root / "outside.bin");
    const platform::ScannedItem folder = recorded({"f"});
    const std::uint64_t own_blocks = static_cast<std::uint64_t>(lstat_of(root / "f").st_blocks) * 512;
    const auto moved = trash(folder);
    ASSERT_TRUE(moved.ok()) << moved.error().key();
    EXPECT_EQ(moved->freed, own_blocks + 2 * kMiB);
    EXPECT_TRUE(moved->other_links);
}

// An interrupted move leaves its info file behind; the next start removes it, and only it.
TEST_F(ScannedTrashTest, AnInfoFileLeftByAnInterruptedMoveGoesAtTheNextStart) {
    const fs::path records = dir.path() / "config/Brisklet" / std::string(platform::kTrashRecordsFolder);
    fs::create_directories(records);
    fs::create_directories(data / "Trash/info");
    fs::create_directories(data / "Trash/files");
    std::ofstream(data / "Trash/info/cut.bin.trashinfo") << "[Trash Info]\nPath=/x/cut.bin\n";
    std::ofstream(data / "Trash/info/done.bin.trashinfo") << "[Trash Info]\nPath=/x/done.bin\n";
    std::ofstream(data / "Trash/files/done.bin") << "kept";
    std::ofstream(data / "Trash/info/other.bin.trashinfo") << "[Trash Info]\nPath=/x/other.bin\n";
    const auto record = [&](const char* name, const char* entry) {
        std::ofstream(records / name) << "info=" << (data / "Trash/info").native() << "/" << entry
                                      << ".trashinfo\nfile=" << (data / "Trash/files").native() << "/" << entry << "\n";
    };
    record("move-1-00-0", "cut.bin");
    record("move-1-00-1", "done.bin");
    platform::remove_interrupted_trash_entries();
    EXPECT_FALSE(fs::exists(data / "Trash/info/cut.bin.trashinfo"));
    EXPECT_TRUE(fs::exists(data / "Trash/info/done.bin.trashinfo"));
    EXPECT_TRUE(fs::exists(data / "Trash/info/other.bin.trashinfo"));  // not ours: no record
    EXPECT_TRUE(fs::is_empty(records));
}

// An ntfs-3g volume shows every folder as 0777 and owned by the mount's user: the trash folder
// made there is used, as the desktop's own tools use it; where the mount's user is another, the
// refusal leaves nothing made behind. Mounted in a mount namespace of the test's own.
TEST_F(ScannedTrashTest, OnAVolumeWithoutPermissionsTheOwnTrashFolderIsUsed) {
    if (testing::ran_in_private_mounts()) return;
    for (const char* tool : {"/usr/sbin/mkntfs", "/usr/bin/ntfs-3g"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    const fs::path image = dir.path() / "ntfs.img";
    fs::path mount = dir.path() / "mnt";
    fs::create_directories(mount);
    std::ofstream(image).close();
    fs::resize_file(image, 16 * kMiB);
    ASSERT_EQ(testing::run_program({"/usr/sbin/mkntfs", "-F", "-f", "-q", image.native()}), 0);
    const auto mount_as = [&](const std::string& options) {
        return testing::run_program({"/usr/bin/ntfs-3g", "-o", options, image.native(), mount.native()}) == 0;
    };
    const std::string uid = std::to_string(::geteuid());
    const std::string own = ".Trash-" + uid;

    // Mounted for another user: our folder would be theirs; refused, and nothing made stays.
    ASSERT_TRUE(mount_as("uid=4242,gid=4242"));
    write_filled(mount / "theirs.bin", kMiB, 't');
    root = mount;
    const auto refused = trash(recorded({"theirs.bin"}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().key(), "error.disk.trash_failed");
    EXPECT_FALSE(fs::exists(mount / own));
    EXPECT_TRUE(fs::exists(mount / "theirs.bin"));
    ASSERT_EQ(::umount(mount.c_str()), 0);

    // Mounted for this user (the default as root): moved into <top>/.Trash-<uid>.
    ASSERT_TRUE(mount_as("uid=" + uid + ",gid=" + std::to_string(::getegid())));
    fs::create_directories(mount / "sub");
    write_filled(mount / "sub/file.bin", kMiB, 'n');
    ASSERT_NE(fs::status(mount / "sub").permissions() & fs::perms::others_all, fs::perms::none)
        << "ntfs-3g kept permissions";
    const auto moved = trash(recorded({"sub", "file.bin"}));
    ASSERT_TRUE(moved.ok()) << moved.error().key() << " " << moved.error().params().at("detail");
    EXPECT_FALSE(fs::exists(mount / "sub/file.bin"));
    EXPECT_EQ(fs::file_size(mount / own / "files/file.bin"), kMiB);
    EXPECT_TRUE(file_text(mount / own / "info/file.bin.trashinfo").starts_with("[Trash Info]\nPath=sub/file.bin\n"));
    if (::access("/usr/bin/trash-list", X_OK) == 0) {
        const std::string listed = run("/usr/bin/trash-list");
        EXPECT_NE(listed.find(" " + (mount / "sub/file.bin").native() + "\n"), std::string::npos) << listed;
    }
    ::umount(mount.c_str());
}

}  // namespace
}  // namespace brisklet::disk
