/*
 * Tests the two-way mapping between file-system paths and the strings a page uses for them.
 * page_path sends a path that is valid UTF-8 unchanged and turns any other path into a
 * percent-encoded file URI. path_from_page must bring each one back to the same bytes, and the
 * second test covers what it makes of strings a page may send back.
 */
#include "core/page_path.h"

#include <gtest/gtest.h>

using namespace brisklet;

TEST(PagePath, UnicodePathsGoAsThemselvesAndOthersAsUrisThatComeBackWhole) {
    struct Case {
        std::string_view path;
        std::string_view page;
    };
    const Case cases[] = {
        {"/home/u/a b.txt", "/home/u/a b.txt"},
        {"/home/u/caf\xC3\xA9/%41.txt", "/home/u/caf\xC3\xA9/%41.txt"},  // text stays text, "%" included
        {"/tmp/bad\xFFname", "file:///tmp/bad%FFname"},
        {"/tmp/caf\xE9/a b#?%.txt", "file:///tmp/caf%E9/a%20b%23%3F%25.txt"},
        {"/\xED\xA0\x80", "file:///%ED%A0%80"},  // a surrogate's bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.path)));
        EXPECT_EQ(page_path(c.path), c.page);
        // The round trip must give back the original bytes, including bytes that are not valid
        // UTF-8.
        EXPECT_EQ(path_from_page(page_path(c.path)), c.path);
    }
}

TEST(PagePath, WhatAPageSendsBack) {
    struct Case {
        std::string_view sent;
        std::string_view path;
    };
    const Case cases[] = {
        {"file://localhost/tmp/bad%ffname", "/tmp/bad\xFFname"},
        {"file:///tmp/a%2Fb", "/tmp/a/b"},
        {"/tmp/bad\uFFFDname", "/tmp/bad\uFFFDname"},  // lossy text names only itself
        {"file:///tmp/a%00b", "file:///tmp/a%00b"},    // a NUL names nothing
        {"file://server/share/x", "file://server/share/x"},
        {"file:relative", "file:relative"},
        {"", ""},
    };
    // Anything that does not decode to a usable local path is returned unchanged as text.
    for (const auto& c : cases) EXPECT_EQ(path_from_page(c.sent), c.path) << c.sent;
}
