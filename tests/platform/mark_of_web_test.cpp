// The mark of the web: the zone record's rule, the origin URL, and the attributes as setfattr
// (package attr) writes them.
#include "platform/mark_of_web.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet;
using namespace brisklet::platform;

// zone_text_from_internet reads only the first ZoneId= line. It allows spaces around the line and
// after the = sign, and a leading +. Zones 3 and 4 count as the internet. Any other number, a
// minus sign, a space before =, no digits, or a value too large all count as not from the
// internet.
TEST(MarkOfWeb, ZoneLines) {
    struct Case {
        std::string_view text;
        bool internet;
    };
    const Case cases[] = {
        {"[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.test/\r\n", true},
        {"[ZoneTransfer]\nZoneId=4\n", true},
        {"ZoneId=+3", true},
        {"  ZoneId=  3  \r\n", true},
        {"ZoneId=2\nZoneId=3\n", false},  // the first zone line counts
        {"[ZoneTransfer]\r\nZoneId=2\r\n", false},
        {"ZoneId=x", false},
        {"ZoneId =3", false},
        {"ZoneId=", false},
        {"ZoneId=-3", false},
        {"ZoneId=99999999999", false},
        {"[ZoneTransfer]\r\n", false},
        {"", false},
        {"\xff\xfeZoneId=3", false},  // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(zone_text_from_internet(c.text), c.internet) << c.text;
}

// An http, https or ftp URL counts whatever the case of its scheme, but only with something after
// the //. A file URL or an empty string does not count.
TEST(MarkOfWeb, OriginUrls) {
    EXPECT_TRUE(origin_url_from_internet("https://example.test/file.pdf"));
    EXPECT_TRUE(origin_url_from_internet("HTTP://example.test/"));
    EXPECT_TRUE(origin_url_from_internet("ftp://example.test/a"));
    EXPECT_FALSE(origin_url_from_internet("file:///home/me/a"));
    EXPECT_FALSE(origin_url_from_internet("https://"));
    EXPECT_FALSE(origin_url_from_internet(""));
}

TEST(MarkOfWeb, AttributesSetWithSetfattr) {
    if (std::system("command -v setfattr >/dev/null 2>&1") != 0) GTEST_SKIP() << "setfattr (package attr) is missing";
    brisklet::testing::TempDir dir;
    struct Case {
        const char* name;
        const char* attribute;  // null: no attribute
        const char* value;
        bool internet;
    };
    const Case cases[] = {
        {"zone3", "user.Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n", true},
        {"zone2", "user.Zone.Identifier", "[ZoneTransfer]\r\nZoneId=2\r\n", false},
        {"origin", "user.xdg.origin.url", "https://example.test/x.docx", true},
        {"local", "user.xdg.origin.url", "file:///tmp/x", false},
        {"plain", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        const auto file = dir / c.name;
        brisklet::testing::write_file(file, "content");
        if (c.attribute) {
            // The value and the path are wrapped in single quotes for the shell. No case value
            // holds a quote of its own.
            const std::string command = std::string("setfattr -n ") + c.attribute + " -v '" + c.value + "' '" +
                                        file.string() + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        // A file with no attribute at all reads as not from the internet.
        EXPECT_EQ(file_from_internet(file), c.internet) << c.name;
    }
    // A zone record decides even when an origin URL is also there.
    const auto both = dir / "both";
    brisklet::testing::write_file(both, "x");
    ASSERT_EQ(std::system(("setfattr -n user.Zone.Identifier -v 'ZoneId=1' '" + both.string() + "' && "
                           "setfattr -n user.xdg.origin.url -v 'https://example.test/' '" + both.string() + "'")
                              .c_str()),
              0);
    // ZoneId=1 is neither 3 nor 4, so the answer is false even though the https origin alone would
    // give true.
    EXPECT_FALSE(file_from_internet(both));
    // A path that does not exist reads as not from the internet, not as an error.
    EXPECT_FALSE(file_from_internet(dir / "missing"));
}
