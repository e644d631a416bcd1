#include "platform/path_text.h"

#include <gtest/gtest.h>

using namespace brisklet::platform;

TEST(FileUri, KeepsTheSlashesAndEncodesEveryOtherReservedByte) {
    struct Case {
        std::string_view path;
        std::string_view want;
    };
    constexpr Case kCases[] = {
        {"/", "file:///"},
        {"/a b/c#d?e%f", "file:///a%20b/c%23d%3Fe%25f"},
        {"/\xc3\xbc/-._~", "file:///%C3%BC/-._~"},
        {"/x/\xff", "file:///x/%FF"},                  // a name that is not UTF-8 keeps its byte
        {"/a;b,c@d:e'f", "file:///a%3Bb%2Cc%40d%3Ae%27f"},
        {"/dir//f", "file:///dir//f"},
    };
    for (const Case& c : kCases) EXPECT_EQ(file_uri(c.path), c.want) << c.path;
}
