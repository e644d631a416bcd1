/*
 * Tests for the saved folder list: its JSON text, parsing, saving to a file and reading it back,
 * cleaning up saved paths, the most-recent-first pick list capped at six, forgetting a folder by
 * its target id, and path comparison. The text is built by `folder_list_text`, and
 * `save_folder_list` writes that same form, as the read-back checks show. `parse_folder_list`
 * turns malformed input into an empty list instead of failing.
 */
#include "core/disk/saved_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/disk/targets.h"
#include "platform/path_probe.h"
#include "tests/core/disk/file_text.h"
#include "tests/support/temp_dir.h"

namespace brisklet::disk {
namespace {

namespace fs = std::filesystem;

using testing::file_text;

TEST(SavedFolders, FileText) {
    EXPECT_EQ(folder_list_text({}), "[]");
    EXPECT_EQ(folder_list_text({"/a"}), "[\n  \"/a\"\n]");
    // Quotes and backslashes inside a path are escaped with a backslash in the JSON string.
    EXPECT_EQ(folder_list_text({"/a \"q\"", "/b\\c"}), "[\n  \"/a \\\"q\\\"\",\n  \"/b\\\\c\"\n]");
}

TEST(SavedFolders, OnePathThatIsNotTextLeavesOutOnlyItself) {
    // The middle path holds a byte that is not valid UTF-8, so it is left out while its neighbours
    // stay in their order. A list holding only such a path becomes "[]".
    const std::vector<std::string> paths = {"/new", "/bad\xff", "/old"};
    EXPECT_EQ(folder_list_text(paths), "[\n  \"/new\",\n  \"/old\"\n]");
    EXPECT_EQ(folder_list_text({"/bad\xff"}), "[]");

    testing::TempDir dir;
    const fs::path file = dir / "disk_folders.json";
    // The file is saved through the same text rules, so reading it back gives only the two valid
    // paths.
    save_folder_list(file, paths);
    EXPECT_EQ(read_folder_list(file), (std::vector<std::string>{"/new", "/old"}));
}

TEST(SavedFolders, ReadByTheirRealPathsEachOnce) {
    testing::TempDir dir;
    const std::string x = (dir / "x").string();
    fs::create_directories(x);
    fs::create_directories(dir / "y");
    fs::create_directory_symlink(dir / "x", dir / "link");
    const std::string link = (dir / "link").string();
    struct Case {
        std::vector<std::string> saved;
        std::vector<std::string> want;
    };
    // The first case shows several spellings of x collapsing to one entry: a doubled leading
    // slash, a trailing slash, "/./", "y/../x" and a /proc/self/root prefix. A symlink and its
    // target are both kept. A path that does not exist is only cleaned lexically, and a relative
    // path is left exactly as it is.
    const Case cases[] = {
        {{"/" + x, x + "/", dir.path().string() + "/./x", (dir / "y/../x").string(), "/proc/self/root" + x}, {x}},
        {{x + "//", "/"}, {x, "/"}},
        {{"/proc/self/root"}, {"/"}},
        {{link, x}, {link, x}},  // a saved link stays a link
        {{(dir / "link/../x").string()}, {x}},
        {{(dir / "gone/.//z/").string(), "relative/./a"}, {(dir / "gone/z").string(), "relative/./a"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalised_folders(c.saved, platform::bounded_places()), c.want) << ::testing::PrintToString(c.saved);
    }
}

TEST(SavedFolders, Reading) {
    struct Case {
        std::string_view text;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {" \n[\"/a\", \"/b\"]\n ", {"/a", "/b"}},
        {"[]", {}},
        {"[\"/a\", 5]", {}},
        {"{\"a\": 1}", {}},
        {"[\"/a\"] x", {}},
        {"", {}},
        {"[\"/a\"", {}},
    };
    // Any deviation gives an empty list, not a partial one: a non-string element, an object,
    // trailing text, empty input or a missing closing bracket.
    for (const Case& c : cases) EXPECT_EQ(parse_folder_list(c.text), c.want) << c.text;
    testing::TempDir dir;
    // A missing file reads as an empty list.
    EXPECT_TRUE(read_folder_list(dir / "missing.json").empty());
}

TEST(SavedFolders, WrittenWholeAndReadBack) {
    testing::TempDir dir;
    // The "sub" folder does not exist yet, so save_folder_list must create the parent folder.
    const fs::path file = dir / "sub" / "disk_folders.json";
    // The non-ASCII UTF-8 bytes are written as they are, not escaped.
    save_folder_list(file, {"/x/\xc3\xa9t\xc3\xa9", "/y"});
    EXPECT_EQ(file_text(file), "[\n  \"/x/\xc3\xa9t\xc3\xa9\",\n  \"/y\"\n]");
    EXPECT_EQ(read_folder_list(file), (std::vector<std::string>{"/x/\xc3\xa9t\xc3\xa9", "/y"}));
    save_folder_list(file, {});
    EXPECT_EQ(file_text(file), "[]");
    // Only the target file may remain in the folder, which shows that any temporary file used
    // while writing is gone.
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(e.path().filename(), "disk_folders.json");  // no temporary left behind
}

TEST(SavedFolders, PickMovesToFrontAndKeepsSix) {
    std::vector<std::string> saved;
    for (const char* p : {"/1", "/2", "/3", "/4", "/5", "/6"}) remember_picked_folder(saved, p);
    EXPECT_EQ(saved, (std::vector<std::string>{"/6", "/5", "/4", "/3", "/2", "/1"}));
    // same_path matches "/3/" to "/3", so that entry moves to the front and takes the new spelling
    // instead of being added twice.
    remember_picked_folder(saved, "/3/");  // the same folder, written differently
    EXPECT_EQ(saved, (std::vector<std::string>{"/3/", "/6", "/5", "/4", "/2", "/1"}));
    // A seventh distinct folder pushes out the oldest entry, "/1", keeping six.
    remember_picked_folder(saved, "/7");
    EXPECT_EQ(saved, (std::vector<std::string>{"/7", "/3/", "/6", "/5", "/4", "/2"}));
}

TEST(SavedFolders, ForgetByIdThenPickAgain) {
    std::vector<std::string> saved = {"/a", "/b", "/c"};
    // Entries are removed by folder_target_id. The call returns true only when an entry was
    // removed, and false when no entry matches.
    EXPECT_TRUE(retain_other_folders(saved, folder_target_id("/b")));
    EXPECT_EQ(saved, (std::vector<std::string>{"/a", "/c"}));
    EXPECT_FALSE(retain_other_folders(saved, "folder_000000000000"));
    remember_picked_folder(saved, "/b");
    EXPECT_EQ(saved.front(), "/b");
    EXPECT_EQ(folder_target("/b").id, folder_target_id("/b"));
}

TEST(SavedFolders, SamePath) {
    // Doubled and trailing slashes are ignored, letter case is not, and an absolute path never
    // matches a relative one.
    EXPECT_TRUE(same_path("/a//b/", "/a/b"));
    EXPECT_FALSE(same_path("/a/b", "/a/B"));
    EXPECT_FALSE(same_path("/a", "a"));
}

}  // namespace
}  // namespace brisklet::disk
