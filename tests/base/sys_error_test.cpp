#include "base/sys_error.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace brisklet;

// Trash and other callers show describe() as a Message detail, so its wording is what people read.
TEST(SysError, DescribeLeavesOutEmptyParts) {
    struct Case {
        SysError error;
        std::string_view want;
    };
    const Case cases[] = {
        {{"cannot open", "/mnt/x", EACCES, "Permission denied"}, "cannot open /mnt/x: Permission denied"},
        {{"cannot write the trash information", "", ENOSPC, "No space left on device"},
         "cannot write the trash information: No space left on device"},
        {{"", "", 0, "not an absolute path"}, "not an absolute path"},
        {{"no trash folder on its file system", "", 0, ""}, "no trash folder on its file system"},
        {{"", "/a", 0, "gone"}, "/a: gone"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.describe(), c.want);
}

TEST(SysError, FromErrnoTakesTheSystemsText) {
    const SysError e = SysError::from_errno("open", "/nope", ENOENT);
    EXPECT_EQ(e, (SysError{"open", "/nope", ENOENT, "No such file or directory"}));
    EXPECT_EQ(e.describe(), "open /nope: No such file or directory");
}
