/*
 * Checks how a SysError, built from an action, a path, an error number and the system's text in
 * that order, is rendered. describe() joins the non-empty parts as "action path: text", and
 * detail() adds " (os error N)" only when the number is nonzero. from_errno is expected to fill
 * the text with the system's message for the number it is given.
 */
#include "base/sys_error.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace brisklet;

// Trash and other callers show detail() as a Message detail: its number picks the sentence people
// read first, its text follows.
TEST(SysError, DescribeLeavesOutEmptyPartsAndDetailAddsTheNumber) {
    struct Case {
        SysError error;
        std::string_view want;
        std::string_view detail;
    };
    // A zero number adds no suffix, and an empty action or path drops its word and its space: {"",
    // "/a", 0, "gone"} gives "/a: gone" from both describe() and detail().
    const Case cases[] = {
        {{"cannot open", "/mnt/x", EACCES, "Permission denied"}, "cannot open /mnt/x: Permission denied",
         "cannot open /mnt/x: Permission denied (os error 13)"},
        {{"cannot write the trash information", "", ENOSPC, "No space left on device"},
         "cannot write the trash information: No space left on device",
         "cannot write the trash information: No space left on device (os error 28)"},
        {{"", "", 0, "not an absolute path"}, "not an absolute path", "not an absolute path"},
        {{"no trash folder on its file system", "", 0, ""}, "no trash folder on its file system",
         "no trash folder on its file system"},
        {{"", "/a", 0, "gone"}, "/a: gone", "/a: gone"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.describe(), c.want);
        EXPECT_EQ(c.error.detail(), c.detail);
    }
}

TEST(SysError, FromErrnoTakesTheSystemsText) {
    const SysError e = SysError::from_errno("open", "/nope", ENOENT);
    EXPECT_EQ(e, (SysError{"open", "/nope", ENOENT, "No such file or directory"}));
    EXPECT_EQ(e.describe(), "open /nope: No such file or directory");
}
