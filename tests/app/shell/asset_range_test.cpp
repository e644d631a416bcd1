// Byte ranges of the asset scheme (what a text preview and media seeking ask for) and the policy
// its answers carry.
#include "app/shell/asset_range.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace brisklet::shell;

TEST(AssetRange, Answers) {
    struct Case {
        std::optional<std::string_view> header;
        std::uint64_t size;
        int status;
        std::uint64_t start, length;
        std::string_view content_range;
    };
    constexpr std::uint64_t kBig = 5'000'000'000ull;
    const Case cases[] = {
        {std::nullopt, 1000, 200, 0, 1000, ""},
        {"bytes=0-262143", kBig, 206, 0, 262144, "bytes 0-262143/5000000000"},
        {"bytes=0-262143", 100, 206, 0, 100, "bytes 0-99/100"},
        {"bytes=10-", 100, 206, 10, 90, "bytes 10-99/100"},
        {"bytes=-10", 100, 206, 90, 10, "bytes 90-99/100"},
        {"bytes=-500", 100, 206, 0, 100, "bytes 0-99/100"},
        {"bytes=99-99", 100, 206, 99, 1, "bytes 99-99/100"},
        {"bytes=100-", 100, 416, 0, 0, "bytes */100"},
        {"bytes=0-", 0, 416, 0, 0, "bytes */0"},
        {"bytes=-0", 100, 416, 0, 0, "bytes */100"},
        // An open range of a large file goes out in parts.
        {"bytes=1000-", kBig, 206, 1000, kMaxRangeBytes, "bytes 1000-8389607/5000000000"},
        // What cannot be read, or several ranges, gets the whole file.
        {"bytes=5-2", 100, 200, 0, 100, ""},
        {"bytes=0-1,5-6", 100, 200, 0, 100, ""},
        {"items=0-1", 100, 200, 0, 100, ""},
        {"bytes=x-1", 100, 200, 0, 100, ""},
    };
    for (const auto& c : cases) {
        const auto got = asset_range(c.header, c.size);
        const std::string label(c.header.value_or("(none)"));
        EXPECT_EQ(got.status, c.status) << label;
        EXPECT_EQ(got.start, c.start) << label;
        EXPECT_EQ(got.length, c.length) << label;
        EXPECT_EQ(got.content_range, c.content_range) << label;
    }
}

TEST(AssetRanges, SeveralRangesInOneAnswer) {
    struct Case {
        std::optional<std::string_view> header;
        std::uint64_t size;
        std::optional<std::vector<AssetPart>> parts;
    };
    constexpr std::uint64_t kBig = 5'000'000'000ull;
    const Case cases[] = {
        // One range, none or one that cannot be read: answered by asset_range.
        {std::nullopt, 1000, std::nullopt},
        {"bytes=0-9", 1000, std::nullopt},
        {"bytes=0-9,x-2", 1000, std::nullopt},
        {"bytes=0-9,5-2", 1000, std::nullopt},
        {"items=0-1,5-6", 1000, std::nullopt},
        {"bytes=0-9, 100-109 ,-5", 1000, std::vector<AssetPart>{{0, 10}, {100, 10}, {995, 5}}},
        {"bytes=990-,2000-2009", 1000, std::vector<AssetPart>{{990, 10}}},
        {"bytes=2000-,-0", 1000, std::vector<AssetPart>{}},
        // The bytes in all are bounded: the range that passes them comes in part, the rest not.
        {"bytes=0-4194303,5000000-,10-19", kBig, std::vector<AssetPart>{{0, 4u << 20}, {5000000, 4u << 20}}},
    };
    for (const auto& c : cases) {
        const auto got = asset_ranges(c.header, c.size);
        EXPECT_EQ(got, c.parts) << c.header.value_or("(none)");
    }

    std::string many = "bytes=";
    for (std::size_t i = 0; i < kMaxRanges + 10; ++i) many += std::to_string(i * 10) + "-" + std::to_string(i * 10 + 1) + ",";
    many.pop_back();
    const auto bounded = asset_ranges(many, kBig);
    ASSERT_TRUE(bounded);
    ASSERT_EQ(bounded->size(), kMaxRanges);
    EXPECT_EQ(bounded->back(), (AssetPart{(kMaxRanges - 1) * 10, 2}));
}

TEST(AssetRanges, BodyHoldsEachPartWithItsRange) {
    const std::string file = "0123456789abcdefghij";
    const auto read = [&](std::uint64_t start, std::uint64_t length, char* out) -> std::optional<std::uint64_t> {
        return file.copy(out, length, start);
    };
    EXPECT_EQ(byteranges_body({{2, 3}, {18, 2}}, file.size(), "application/pdf", "B1", read),
              "--B1\r\nContent-Type: application/pdf\r\nContent-Range: bytes 2-4/20\r\n\r\n234\r\n"
              "--B1\r\nContent-Type: application/pdf\r\nContent-Range: bytes 18-19/20\r\n\r\nij\r\n"
              "--B1--\r\n");
    // A part that cannot be read, or comes short (the file shrank), fails the answer.
    EXPECT_FALSE(byteranges_body({{2, 3}}, 20, "application/pdf", "B1", [](auto, auto, char*) { return std::optional<std::uint64_t>(); }));
    EXPECT_FALSE(byteranges_body({{15, 10}}, 25, "application/pdf", "B1", read));
}

// A file of any type is shown in a sandbox where nothing runs, loads, connects or frames: the
// types the web view would show by itself most of all.
TEST(AssetPolicy, EveryTypeIsSandboxedWithNothingToRunOrReach) {
    for (const std::string_view type : {"application/pdf", "image/svg+xml", "text/html", "application/xml",
                                        "application/xhtml+xml", "text/plain", "application/octet-stream"}) {
        std::map<std::string, std::string> headers;
        for (const auto& [name, value] : asset_policy_headers(type)) headers[name] = value;
        EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff") << type;
        const std::string& policy = headers["Content-Security-Policy"];
        EXPECT_TRUE(policy.starts_with("default-src 'none';")) << type;
        EXPECT_TRUE(policy.ends_with("; sandbox")) << type << ": " << policy;
        for (const std::string_view opened : {"script-src", "connect-src", "frame-src", "object-src", "http", "*"})
            EXPECT_EQ(policy.find(opened), std::string::npos) << type << " opens " << opened;
    }
}
