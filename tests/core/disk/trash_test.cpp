/*
 * Tests moving items to the trash: the home trash under XDG_DATA_HOME, the per-user trash at the
 * top of another file system, and refusals for protected paths, trash folders and trash folders
 * open to others. TrashTest points HOME and XDG_DATA_HOME into a temporary folder before each
 * test, so move_to_recycle_bin writes there. The tests then check the files/ and info/ entries
 * directly and, when installed, through trash-list and gio. TopTrashTest mounts a tmpfs in a
 * private mount namespace, so the item lies on a file system other than home's.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/disk/path_services.h"
#include "platform/trash.h"
#include "tests/core/disk/file_text.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"

namespace brisklet::disk {
namespace {

namespace fs = std::filesystem;

// Creates or truncates p and writes text, "x" by default.
void write(const fs::path& p, const std::string& text = "x") { std::ofstream(p) << text; }

using testing::file_text;

// Output of a command (the environment is the test's: XDG_DATA_HOME names its trash).
std::string run(const std::vector<std::string>& argv) {
    // Wraps each argument in single quotes, joins stderr to stdout and returns all output; if
    // popen fails the text is empty.
    std::string line;
    for (const auto& a : argv) line += "'" + a + "' ";
    // Arguments are the test's own fixed texts without quotes.
    FILE* pipe = ::popen((line + "2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
    if (pipe) ::pclose(pipe);
    return out;
}

// True when this process may execute the file at path.
bool has_program(const char* path) { return ::access(path, X_OK) == 0; }

// A user whose data folder (and so home trash) lies inside the test's folder.
class TrashTest : public ::testing::Test {
protected:
    // The variables are set with overwrite on, so every trash call in the test uses the temporary
    // folder.
    void SetUp() override {
        data = dir.path() / "data";
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("HOME", dir.path().c_str(), 1);
        work = dir.path() / "work";
        fs::create_directories(work);
        roots = protected_roots(UserFolders{});
    }
    // The home trash inside the data folder.
    fs::path trash() const { return data / "Trash"; }

    testing::TempDir dir;
    fs::path data;
    fs::path work;
    ProtectedRoots roots;
};

TEST_F(TrashTest, FileFolderAndLinkGoToTheHomeTrash) {
    write(work / "a b.txt", "hello");
    fs::create_directories(work / "folder/inner");
    write(work / "folder/inner/f");
    write(work / "target");
    fs::create_symlink(work / "target", work / "link");

    // Each item is moved by its own call: a file whose name has a space, a folder with content,
    // and a link.
    for (const char* name : {"a b.txt", "folder", "link"})
        ASSERT_TRUE(move_to_recycle_bin((work / name).string(), roots).ok()) << name;

    EXPECT_FALSE(fs::exists(fs::symlink_status(work / "a b.txt")));
    EXPECT_EQ(file_text(trash() / "files/a b.txt"), "hello");
    EXPECT_TRUE(fs::exists(trash() / "files/folder/inner/f"));
    EXPECT_TRUE(fs::is_symlink(trash() / "files/link"));  // the link itself, not its target
    EXPECT_TRUE(fs::exists(work / "target"));
    const std::string info = file_text(trash() / "info/a b.txt.trashinfo");
    // The information file records the absolute original path, with the space written as %20,
    // followed by a deletion date that is not compared.
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + (work / "a%20b.txt").string() + "\nDeletionDate="))
        << info;
    // The files folder is created private: mode 0700 and no other bits.
    EXPECT_EQ(fs::status(trash() / "files").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(TrashTest, SameNameTwiceAndStrayEntries) {
    fs::create_directories(trash() / "files");
    fs::create_directories(trash() / "info");
    write(trash() / "files/x");                 // a stray file without information
    write(trash() / "info/x.2.trashinfo");      // stray information without a file
    write(work / "x", "first");
    // Names x and x.2 are taken, one by the stray file and one by the stray information, so the
    // first move becomes x.3 and the second x.4. Neither stray is touched, and no x.trashinfo is
    // written.
    ASSERT_TRUE(move_to_recycle_bin((work / "x").string(), roots).ok());
    write(work / "x", "second");
    ASSERT_TRUE(move_to_recycle_bin((work / "x").string(), roots).ok());

    EXPECT_EQ(file_text(trash() / "files/x"), "x");  // never replaced
    EXPECT_FALSE(fs::exists(trash() / "info/x.trashinfo"));
    EXPECT_EQ(file_text(trash() / "files/x.3"), "first");
    EXPECT_EQ(file_text(trash() / "files/x.4"), "second");
    EXPECT_TRUE(fs::exists(trash() / "info/x.3.trashinfo"));
    EXPECT_TRUE(fs::exists(trash() / "info/x.4.trashinfo"));
}

TEST_F(TrashTest, ListedByTrashCliBesideGioTrash) {
    // Skipped unless both tools exist at these fixed paths.
    if (!has_program("/usr/bin/trash-list") || !has_program("/usr/bin/gio")) GTEST_SKIP() << "needs trash-cli and gio";
    write(work / "ours.txt");
    write(work / "theirs.txt");
    ASSERT_TRUE(move_to_recycle_bin((work / "ours.txt").string(), roots).ok());
    // gio inherits the test's XDG_DATA_HOME, so its entry lands in the same trash.
    run({"/usr/bin/gio", "trash", (work / "theirs.txt").string()});
    ASSERT_FALSE(fs::exists(work / "theirs.txt")) << "gio trash failed";
    const std::string listed = run({"/usr/bin/trash-list"});
    // trash-list prints each entry's original path after a space, one entry per line.
    EXPECT_NE(listed.find(" " + (work / "ours.txt").string() + "\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find(" " + (work / "theirs.txt").string() + "\n"), std::string::npos) << listed;
    // Both information files read the same way.
    const std::string ours = file_text(trash() / "info/ours.txt.trashinfo");
    const std::string theirs = file_text(trash() / "info/theirs.txt.trashinfo");
    // The header is compared up to and including "DeletionDate=", whose 13 characters are added to
    // the offset. The next check requires the date and whatever follows to have the same length in
    // both files.
    EXPECT_EQ(ours.substr(0, ours.find("DeletionDate=") + 13), "[Trash Info]\nPath=" + (work / "ours.txt").string() + "\nDeletionDate=");
    EXPECT_EQ(ours.size() - ours.find("DeletionDate="), theirs.size() - theirs.find("DeletionDate=")) << theirs;
}

TEST_F(TrashTest, ProtectedPathsAreRefusedUntouched) {
    fs::create_directories(dir.path() / "guarded");
    write(dir.path() / "guarded/file");
    fs::create_directory_symlink(dir.path() / "guarded", work / "door");
    // guarded becomes a system root and the trash a trash folder; each is also reachable from work
    // through a link, "door" and "bin".
    roots.system_roots.push_back((dir.path() / "guarded").string());
    fs::create_directories(trash() / "files");
    write(trash() / "files/old");
    fs::create_directory_symlink(trash() / "files", work / "bin");
    roots.trash_folders.push_back(trash().string());

    struct Case {
        std::string path;
        std::string_view key;
    };
    // Routes through the links or through ".." are refused like the direct paths, and so are a
    // relative path and "/". The key tells a protected path apart from one already in the trash.
    const Case cases[] = {
        {(dir.path() / "guarded/file").string(), "error.disk.protected"},
        {(work / "door/file").string(), "error.disk.protected"},  // checked with its parent resolved
        {(work / "../guarded/file").string(), "error.disk.protected"},
        {"relative/file", "error.disk.protected"},
        {"/", "error.disk.protected"},
        {(trash() / "files/old").string(), "error.disk.in_trash"},
        {(work / "bin/old").string(), "error.disk.in_trash"},
    };
    for (const Case& c : cases) {
        const Status s = move_to_recycle_bin(c.path, roots);
        ASSERT_FALSE(s.ok()) << c.path;
        EXPECT_EQ(s.error().key(), c.key) << c.path;
        // The path parameter is the text as given, not the resolved path.
        EXPECT_EQ(*s.error().param("path"), c.path);
    }
    EXPECT_TRUE(fs::exists(dir.path() / "guarded/file"));
    EXPECT_TRUE(fs::exists(trash() / "files/old"));
    // Nothing was written: no info folder was ever created.
    EXPECT_FALSE(fs::exists(trash() / "info"));
}

TEST_F(TrashTest, MissingItemFails) {
    // A missing item gives trash_failed with the system message in detail; 2 is the errno for a
    // missing file.
    const Status s = move_to_recycle_bin((work / "nothing").string(), roots);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().key(), "error.disk.trash_failed");
    EXPECT_NE(s.error().param("detail")->find("No such file"), std::string::npos) << s.error().display();
    // The number stays with the text, so the message can say it in the person's language.
    EXPECT_TRUE(s.error().param("detail")->ends_with("(os error 2)")) << s.error().display();
    // A missing parent folder fails with the same key.
    const Status parent = move_to_recycle_bin((work / "no/such").string(), roots);
    EXPECT_EQ(parent.error().key(), "error.disk.trash_failed");
}

TEST_F(TrashTest, LinkSwappedInAfterTheCheckIsNotFollowed) {
    fs::create_directories(work / "real");
    write(work / "real/file");
    fs::create_directories(dir.path() / "guarded");
    write(dir.path() / "guarded/file", "keep");
    // Resolves the parent the way the check does, before the folder is swapped.
    const auto resolved = platform::resolve_parent((work / "real/file").string());
    ASSERT_TRUE(resolved);
    // Between the check and the move the folder becomes a link to somewhere else.
    fs::rename(work / "real", work / "was-real");
    fs::create_directory_symlink(dir.path() / "guarded", work / "real");
    // The move works from the resolved parent and fails rather than follow the new link. The
    // guarded file keeps its text, and any info folder made stays empty.
    const SysStatus moved = platform::move_to_trash(*resolved);
    EXPECT_FALSE(moved.ok());
    EXPECT_EQ(file_text(dir.path() / "guarded/file"), "keep");
    EXPECT_FALSE(fs::exists(trash() / "files/file"));
    if (fs::exists(trash() / "info")) {
        EXPECT_TRUE(fs::is_empty(trash() / "info"));
    }
}

// A file system of its own (root only), so that the home trash does not apply. It is mounted in
// a mount namespace of the test's own: each test starts with `if (ran_in_private_mounts()) return;`.
class TopTrashTest : public TrashTest {
protected:
    // Outside a private mount namespace, SetUp returns before mounting and mounted stays false; if
    // the mount fails, the test is skipped.
    void SetUp() override {
        TrashTest::SetUp();
        if (!testing::in_private_mounts()) return;
        top = dir.path() / "top";
        fs::create_directories(top);
        if (::mount("tmpfs", top.c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
        mounted = true;
    }
    void TearDown() override {
        // A lazy detach, so handles still open cannot keep the unmount from happening.
        if (mounted) ::umount2(top.c_str(), MNT_DETACH);
    }
    fs::path top;
    bool mounted = false;
};

TEST_F(TopTrashTest, OwnTrashFolderAtTheMountTop) {
    if (testing::ran_in_private_mounts()) return;
    write(top / "big.iso", "data");
    ASSERT_TRUE(move_to_recycle_bin((top / "big.iso").string(), roots).ok());
    // The per-user folder is ".Trash-" followed by the effective user id.
    const fs::path own = top / (".Trash-" + std::to_string(::geteuid()));
    EXPECT_EQ(file_text(own / "files/big.iso"), "data");
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
    // The path is relative to the top of the file system.
    EXPECT_TRUE(file_text(own / "info/big.iso.trashinfo").starts_with("[Trash Info]\nPath=big.iso\n"));
    // The home trash was never created, since the item stayed on its own file system.
    EXPECT_FALSE(fs::exists(trash()));
    if (has_program("/usr/bin/trash-list")) {
        const std::string listed = run({"/usr/bin/trash-list"});
        EXPECT_NE(listed.find(" " + (top / "big.iso").string() + "\n"), std::string::npos) << listed;
    }
}

TEST_F(TopTrashTest, SharedStickyTrashFolder) {
    if (testing::ran_in_private_mounts()) return;
    fs::create_directories(top / ".Trash");
    ::chmod((top / ".Trash").c_str(), 01777);
    write(top / "f");
    ASSERT_TRUE(move_to_recycle_bin((top / "f").string(), roots).ok());
    EXPECT_TRUE(fs::exists(top / ".Trash" / std::to_string(::geteuid()) / "files/f"));
}

TEST_F(TopTrashTest, UnsafeTrashFoldersAreNotUsed) {
    if (testing::ran_in_private_mounts()) return;
    // Not sticky: the shared folder is skipped; our own folder is a link: refused.
    fs::create_directories(top / ".Trash");
    ::chmod((top / ".Trash").c_str(), 0777);
    fs::create_directories(top / "elsewhere");
    fs::create_directory_symlink(top / "elsewhere", top / (".Trash-" + std::to_string(::geteuid())));
    write(top / "f", "stay");
    // With the shared folder skipped and the own folder a link, no trash remains; the move fails
    // and neither the file nor the two folders change.
    const Status s = move_to_recycle_bin((top / "f").string(), roots);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().key(), "error.disk.trash_failed");
    EXPECT_EQ(file_text(top / "f"), "stay");
    EXPECT_TRUE(fs::is_empty(top / "elsewhere"));
    EXPECT_TRUE(fs::is_empty(top / ".Trash"));

    // Our own folder open to others: refused as well, nothing copied anywhere.
    fs::remove(top / (".Trash-" + std::to_string(::geteuid())));
    fs::create_directories(top / (".Trash-" + std::to_string(::geteuid())));
    ::chmod((top / (".Trash-" + std::to_string(::geteuid()))).c_str(), 0777);
    EXPECT_EQ(move_to_recycle_bin((top / "f").string(), roots).error().key(), "error.disk.trash_failed");
    EXPECT_EQ(file_text(top / "f"), "stay");
}

}  // namespace
}  // namespace brisklet::disk
