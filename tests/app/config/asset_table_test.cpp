/*
 * Exercises AssetTable lookups and the decompression of each hit, the error raised for a damaged
 * stream, how request paths map to asset keys with a fallback to the main page, and how a key's
 * extension picks its MIME type. The fixture table declared below holds six entries.
 */
#include "app/config/asset_table.h"

#include <gtest/gtest.h>

namespace brisklet::config {
const std::vector<EmbeddedAsset>& config_test_assets();
}

using namespace brisklet::config;

// read returns a Result holding an optional: a miss is still ok, with no value. Keys match
// exactly, with no case folding, no added leading slash and no trimming, and an empty key is
// simply a miss.
TEST(AssetTable, LooksUpExactKeysAndDecompressesEachHit) {
    const AssetTable table(config_test_assets());
    EXPECT_EQ(table.size(), 6u);
    const auto js = table.read("/assets/main-Ab12Cd34.js");
    ASSERT_TRUE(js.ok());
    ASSERT_TRUE(js->has_value());
    EXPECT_EQ(**js, "export const x = 1;\n");

    for (const char* miss : {"/assets/MAIN-Ab12Cd34.js", "assets/main-Ab12Cd34.js", "/index.html ", "/assets/main.css", ""}) {
        const auto r = table.read(miss);
        ASSERT_TRUE(r.ok()) << miss;
        EXPECT_FALSE(r->has_value()) << miss;
    }
}

TEST(AssetTable, ADamagedStreamIsAnError) {
    // These bytes are not a valid compressed stream, so reading them must report an error rather
    // than return empty or partial text.
    static const unsigned char garbage[] = {0xFF, 0xFF, 0xFF, 0xFF};
    const std::vector<EmbeddedAsset> assets = {{"/x", {garbage, sizeof garbage}, 10}};
    const AssetTable table(assets);
    const auto r = table.read("/x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().key(), "error.asset.damaged");
}

// "" and "/" give the main page. A bare name gains ".html", and a trailing slash is dropped first.
// A folder maps to its index.html, and percent escapes are decoded, so "/a%20b" becomes "/a
// b.html". Unknown or wrongly cased pages fall back to "/index.html", while asset paths come back
// as given.
TEST(PageServer, RequestPathsFallBackToTheMainPage) {
    const AssetTable table(config_test_assets());
    struct Case {
        const char* path;
        const char* key;
    };
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index", "/index.html"},
        {"/index.html", "/index.html"},
        {"/quick", "/quick.html"},
        {"/quick/", "/quick.html"},
        {"/quick.html", "/quick.html"},
        {"/sub", "/sub/index.html"},
        {"/a%20b", "/a b.html"},
        {"/missing", "/index.html"},
        {"/Quick", "/index.html"},
        {"/assets/main-Ab12Cd34.js", "/assets/main-Ab12Cd34.js"},
        {"/assets/Main.css", "/assets/Main.css"},
    };
    for (const auto& c : cases) {
        const auto key = page_key_for_path(table, c.path);
        ASSERT_TRUE(key.has_value()) << c.path;
        EXPECT_EQ(*key, c.key) << c.path;
    }
    // With no assets there is no main page to fall back on, so no key comes back.
    const AssetTable empty(std::vector<EmbeddedAsset>{});
    EXPECT_FALSE(page_key_for_path(empty, "/").has_value());
}

TEST(PageServer, MimeTypesFollowTheExtension) {
    struct Case {
        const char* key;
        const char* type;
    };
    const Case cases[] = {{"/index.html", "text/html"}, {"/assets/a.js", "text/javascript"},
                          {"/assets/a.css", "text/css"}, {"/logo.png", "image/png"},
                          {"/pet/forms/tabby.webp", "image/webp"}, {"/a.d/file", "application/octet-stream"}};
    // Only the last path part's extension counts: the dot in "/a.d/" gives no type, so "file"
    // falls to application/octet-stream.
    for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.key), c.type) << c.key;
}

