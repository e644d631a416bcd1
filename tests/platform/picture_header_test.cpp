// Picture sizes read from headers alone, for each kind, and headers cut short or malformed.
#include "platform/picture_header.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet::platform;

namespace {

std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(static_cast<char>(b));
    return out;
}

std::string png(std::uint32_t w, std::uint32_t h) {
    return "\x89PNG\r\n\x1a\n" + be32(13) + "IHDR" + be32(w) + be32(h) + bytes({8, 6, 0, 0, 0}) + be32(0);
}

// A JPEG with an APP1 segment before its baseline frame header.
std::string jpeg(std::uint32_t w, std::uint32_t h) {
    return bytes({0xFF, 0xD8, 0xFF, 0xE1}) + be16(2 + 100) + std::string(100, 'x') + bytes({0xFF, 0xC0}) + be16(17) +
           bytes({8}) + be16(h) + be16(w) + std::string(10, '\0');
}

std::string tiff_le(std::uint32_t w, std::uint32_t h) {
    // Header, then one directory at 8: ImageWidth as LONG, ImageLength as SHORT.
    return "II*" + std::string(1, '\0') + le32(8) + le16(2) + le16(256) + le16(4) + le32(1) + le32(w) + le16(257) +
           le16(3) + le32(1) + le16(h) + le16(0) + le32(0);
}

}  // namespace

TEST(PictureHeader, SizesByKind) {
    const std::string vp8x = "RIFF" + le32(30) + "WEBPVP8X" + le32(10) + std::string(4, '\0') +
                             le32(59999).substr(0, 3) + le32(59999).substr(0, 3);
    const std::string bmp = "BM" + std::string(12, '\0') + le32(40) + le32(3000) + le32(static_cast<std::uint32_t>(-2000));
    const struct {
        const char* what;
        std::string head;
        const char* extension;
        std::optional<PictureSize> want;
    } kCases[] = {
        {"png", png(60000, 60000), "png", PictureSize{60000, 60000}},
        {"png named otherwise", png(7, 9), "xcf", PictureSize{7, 9}},
        {"gif", "GIF89a" + le16(640) + le16(480), "gif", PictureSize{640, 480}},
        {"bmp top-down", bmp, "bmp", PictureSize{3000, 2000}},
        {"jpeg after metadata", jpeg(12000, 9000), "jpg", PictureSize{12000, 9000}},
        {"webp extended", vp8x, "webp", PictureSize{60000, 60000}},
        {"tiff", tiff_le(10000, 10000), "tif", PictureSize{10000, 10000}},
        {"xpm", "/* XPM */\nstatic char *x[] = {\n/* columns rows colours chars */\n\"12000 12000 2 1\",\n", "xpm",
         PictureSize{12000, 12000}},
        {"tga", bytes({0, 0, 10}) + std::string(9, '\0') + le16(20000) + le16(20000) + bytes({32, 0}), "TGA",
         PictureSize{20000, 20000}},
        {"tga bytes under another name", bytes({0, 0, 10}) + std::string(9, '\0') + le16(20000) + le16(20000) + bytes({32, 0}),
         "txt", std::nullopt},
        {"png cut short", png(5, 5).substr(0, 20), "png", std::nullopt},
        {"png of no pixels", png(0, 5), "png", std::nullopt},
        {"jpeg cut before its frame", jpeg(10, 10).substr(0, 60), "jpg", std::nullopt},
        {"xpm without values", "/* XPM */\nstatic char *x[] = {\n", "xpm", std::nullopt},
        {"text", "hello", "txt", std::nullopt},
    };
    for (const auto& c : kCases) EXPECT_EQ(picture_size(c.head, c.extension), c.want) << c.what;
}

TEST(PictureHeader, ReadsTheFileHead) {
    brisklet::testing::TempDir dir;
    brisklet::testing::write_file(dir / "bomb.png", png(60000, 60000));
    EXPECT_EQ(file_picture_size(dir / "bomb.png"), (PictureSize{60000, 60000}));
    EXPECT_FALSE(file_picture_size(dir / "missing.png"));
}
