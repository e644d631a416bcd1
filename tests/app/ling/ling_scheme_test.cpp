/*
 * Tests serve_ling_path, which splits a decoded request path into a form id and a file, asks a
 * FormFileSource for the bytes, and builds the status, headers and body. It also tests
 * ling_path_reads, which reports the lings folder a path would read from. FakeStore answers a
 * fixed set of lookups and records each one, so tests can show which paths reach the source at
 * all. The last test wires form_file_source to a temporary lings folder to show files are served
 * from there and nothing outside it is.
 */
#include "app/ling/ling_scheme.h"

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "tests/support/temp_dir.h"

namespace brisklet::app {
namespace {

// A store that knows a few files and remembers what it was asked.
struct FakeStore {
    std::vector<std::pair<std::string, std::string>> asked;
    // The lambda captures this, so the store must outlive every call made through the source. Each
    // lookup is recorded before it is answered.
    FormFileSource source() {
        return [this](std::string_view form_id, std::string_view file) -> std::optional<FormFile> {
            asked.emplace_back(form_id, file);
            // The tabby files are wrapped from string_view over literals and my_ling's from an
            // owned string, so both FormFile constructors are exercised.
            if (form_id == "tabby" && file == "form.json") return FormFile(std::string_view("{\"fps\":24}"));
            if (form_id == "tabby" && file == "walk/3") return FormFile(std::string_view("RIFFwalk3"));
            if (form_id == "my_ling" && file == "form.json") return FormFile(std::string("{\"fps\":12}"));
            return std::nullopt;
        };
    }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Encoded or raw slashes, a doubled leading slash, a lowercase %2f and a missing leading slash all
// decode to tabby and form.json. That file is served as JSON with a year-long immutable cache
// header.
TEST(LingScheme, FormDescriptionThroughEverySpellingOfThePath) {
    const Headers json_headers = {{"Content-Type", "application/json"},
                                  {"Cache-Control", "max-age=31536000, immutable"}};
    for (std::string_view path : {"/tabby%2Fform.json", "/tabby/form.json", "//tabby/form.json", "tabby%2fform.json"}) {
        FakeStore store;
        LingResponse r = serve_ling_path(path, store.source());
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.headers, json_headers) << path;
        EXPECT_EQ(r.bytes(), "{\"fps\":24}") << path;
    }
}

// The encoded path reaches the store as the decoded file walk/3, and a frame is served as WebP.
TEST(LingScheme, FramesArePictures) {
    FakeStore store;
    LingResponse r = serve_ling_path("/tabby%2Fwalk%2F3", store.source());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(*r.header("Content-Type"), "image/webp");
    EXPECT_EQ(r.bytes(), "RIFFwalk3");
    EXPECT_EQ(store.asked, (Headers{{"tabby", "walk/3"}}));
}

// A 404 carries neither headers nor body. /tabby has no file part, and the empty and root paths
// have no form id. walk/4 and walk/0 reach the store but find nothing. An encoded leading slash is
// not stripped like a raw one, which leaves an empty form id.
TEST(LingScheme, NotFoundHasNoHeaderAndNoBody) {
    FakeStore store;
    for (std::string_view path : {"/tabby", "", "/", "/tabby/walk/4", "/my_ling/walk/0", "/%2Ftabby%2Fform.json"}) {
        LingResponse r = serve_ling_path(path, store.source());
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_TRUE(r.headers.empty()) << path;
        EXPECT_EQ(r.bytes(), "") << path;
    }
    // No slash after decoding, or an empty form id: the store is never asked.
    EXPECT_EQ(store.asked, (Headers{{"tabby", "walk/4"}, {"my_ling", "walk/0"}}));
}

// Only an installed ling's files are read from the lings folder (whose drive may not answer);
// the built-in form's come from memory, and a path that names no form file reads nothing.
TEST(LingScheme, WhatARequestReads) {
    // Only a valid file of an installed form id reads that id's folder under lings. The built-in
    // tabby reads nothing, and neither do a missing file part, traversal, a differently cased id
    // or an unknown file name.
    const std::filesystem::path lings = "/media/stopped/lings";
    const struct {
        std::string_view path;
        std::optional<std::filesystem::path> reads;
    } cases[] = {
        {"/tabby/form.json", std::nullopt},
        {"/tabby%2Fwalk%2F3", std::nullopt},
        {"/my_ling/form.json", lings / "my_ling"},
        {"//l17%2Fform.json", lings / "l17"},
        {"/my_ling/walk/0", lings / "my_ling"},
        {"/my_ling", std::nullopt},
        {"/../form.json", std::nullopt},
        {"/My_Ling/form.json", std::nullopt},
        {"/my_ling/other.txt", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ling_path_reads(c.path, lings), c.reads) << c.path;
}

// Each path must 404 without the store being asked, so rejection happens before any lookup. The
// paths cover dot segments (raw, encoded or with backslashes), double encoding that stays literal
// after one decode, a NUL byte and ids with an uppercase letter or hyphen. They also cover frame
// numbers that are not plain digits, files other than form.json and walk/N, and a 33-byte id.
TEST(LingScheme, TraversalNeverReachesTheStore) {
    constexpr std::string_view kPaths[] = {
        "/tabby/..%2F..%2Fconfig.toml",
        "/tabby%2F..%2F..%2Fconfig.toml",
        "/..%2F..%2Fetc%2Fpasswd",
        "/%2e%2e/form.json",
        "/my_ling/%2e%2e%2f%2e%2e%2fconfig.toml",
        "/my_ling%252F..%252Fform.json",             // double-encoded: decoded once, stays literal
        "/my_ling/walk%252F..%252F..%252Fsecret",
        "/my_ling%2F%252e%252e%252Fform.json",
        "/my_ling/walk/0/../../secret",
        "/my_ling/walk/..",
        "/my_ling/form.json/..",
        "/my_ling/%2Fetc%2Fpasswd",
        "/my_ling/..%5C..%5Csecret",
        "/my_ling/form.json%00.webp",
        "/.%2Fform.json",
        "/Tabby/form.json",
        "/my-ling/form.json",
        "/my_ling/WALK/0",
        "/my_ling/walk/-1",
        "/my_ling/walk/1e3",
        "/my_ling/walk/",
        "/my_ling/thumb.webp",
        "/my_ling/ling.json",
        "/abcdefghijklmnopqrstuvwxyz0123456/form.json",  // 33 bytes
    };
    for (std::string_view path : kPaths) {
        FakeStore store;
        EXPECT_EQ(serve_ling_path(path, store.source()).status, 404) << path;
        EXPECT_TRUE(store.asked.empty()) << path;
    }
}


// form_file_source maps walk/2 to walk_002.webp in the ling's folder. secret.json, written one
// level above lings, cannot be reached by an encoded .. from inside the ling or from the root.
TEST(LingScheme, InstalledLingServedFromItsFolderAndNothingOutside) {
    testing::TempDir dir;
    auto lings = dir.path() / "lings";
    ASSERT_TRUE(platform::write_file_atomically(lings / "my_ling" / "form.json", "{\"fps\":12}").ok());
    ASSERT_TRUE(platform::write_file_atomically(lings / "my_ling" / "walk_002.webp", "RIFFframe").ok());
    ASSERT_TRUE(platform::write_file_atomically(dir.path() / "secret.json", "secret").ok());
    FormFileSource source = form_file_source(lings);

    LingResponse manifest = serve_ling_path("/my_ling%2Fform.json", source);
    EXPECT_EQ(manifest.status, 200);
    EXPECT_EQ(manifest.bytes(), "{\"fps\":12}");
    LingResponse frame = serve_ling_path("/my_ling%2Fwalk%2F2", source);
    EXPECT_EQ(frame.status, 200);
    EXPECT_EQ(frame.bytes(), "RIFFframe");

    EXPECT_EQ(serve_ling_path("/my_ling%2F..%2F..%2Fsecret.json", source).status, 404);
    EXPECT_EQ(serve_ling_path("/..%2Fsecret.json", source).status, 404);
}

}  // namespace
}  // namespace brisklet::app
