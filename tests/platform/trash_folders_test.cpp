/*
 * Tests the naming of trash folders for one user and the check of whether a path lies inside a
 * trash. The home trash is Trash under the given data folder, and a mount has two candidates at
 * its top: .Trash-UID and .Trash/UID.
 */
#include "platform/trash_folders.h"

#include <gtest/gtest.h>

using namespace brisklet::platform;

TEST(TrashFolders, NamesTheHomeAndMountFoldersOfOneUser) {
    // The trailing slash of the data folder does not double before Trash.
    EXPECT_EQ(home_trash_folder("/home/ann/.local/share/"), "/home/ann/.local/share/Trash");
    EXPECT_EQ(mount_trash_folders("/media/usb", "1000"),
              (std::vector<std::string>{"/media/usb/.Trash-1000", "/media/usb/.Trash/1000"}));
    // At the root mount no extra slash appears: "/.Trash-0", not "//.Trash-0".
    EXPECT_EQ(mount_trash_folders("/", "0"), (std::vector<std::string>{"/.Trash-0", "/.Trash/0"}));
}

TEST(TrashFolders, InsideAKnownFolderOrAnyUsersMountTrash) {
    const std::vector<std::string> known = {"/home/ann/.local/share/Trash", "/media/usb/.Trash-1000"};
    struct Case {
        std::string_view path;
        bool in_known;     // inside one of `known`
        bool in_any;       // ... or, with any_mount_trash, below any user's mount trash
    };
    // A path counts only when something lies below a trash folder, never the folder itself;
    // doubled or trailing slashes still match, but a sibling like Trashcan does not. With
    // any_mount_trash, .Trash-N or .Trash/N anywhere counts only if N is all digits and a path
    // continues below it, and the match is case-sensitive.
    constexpr Case kCases[] = {
        {"/home/ann/.local/share/Trash", false, false},  // the folder itself is not inside
        {"/home/ann/.local/share/Trash/files/a", true, true},
        {"/home/ann/.local/share//Trash/files/a/", true, true},
        {"/home/ann/.local/share/Trashcan/a", false, false},
        {"/media/usb/.Trash-1000/files/a", true, true},
        {"/media/usb/.Trash-1001/files/a", false, true},  // another user's
        {"/srv/deep/er/.Trash-1001/a", false, true},      // wherever it lies
        {"/srv/.Trash-1001", false, false},
        {"/srv/.Trash-/a", false, false},
        {"/srv/.Trash-10x/a", false, false},
        {"/srv/.Trash/1001/files/a", false, true},
        {"/srv/.Trash/1001", false, false},
        {"/srv/.Trash/ann/files/a", false, false},
        {"/srv/.trash-1001/a", false, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(lies_in_trash(c.path, known), c.in_known) << c.path;
        EXPECT_EQ(lies_in_trash(c.path, known, true), c.in_any) << c.path;
    }
}
