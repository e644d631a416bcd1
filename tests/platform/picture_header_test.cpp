// Picture sizes read from headers alone, for each kind, and headers cut short or malformed.
#include "platform/picture_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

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

// APPn segments of the largest length, `total` bytes of them, as metadata before a frame header.
std::string app_segments(std::size_t total) {
    std::string out;
    while (out.size() < total) out += bytes({0xFF, 0xE1}) + be16(0xFFFF) + std::string(0xFFFD, 'm');
    return out;
}

// A JPEG whose frame header (progressive) follows `metadata` bytes of segments and fill bytes.
std::string jpeg_after(std::size_t metadata, std::uint32_t w, std::uint32_t h) {
    return bytes({0xFF, 0xD8}) + app_segments(metadata) + bytes({0xFF, 0xFF, 0xC2}) + be16(17) + bytes({8}) + be16(h) +
           be16(w) + std::string(10, '\0');
}

// A GIF frame: its image descriptor at (left, top), a local colour table of two entries, and
// data sub-blocks of `data` bytes in all.
std::string gif_frame(std::uint32_t left, std::uint32_t top, std::uint32_t w, std::uint32_t h, std::size_t data = 300) {
    std::string out = bytes({0x21, 0xF9, 4, 0, 0, 0, 0, 0});  // a graphic control extension first
    out += "\x2C" + le16(left) + le16(top) + le16(w) + le16(h) + bytes({0x80}) + std::string(6, '\0') + bytes({2});
    for (std::size_t left_over = data; left_over > 0;) {
        const std::size_t n = std::min<std::size_t>(left_over, 255);
        out += static_cast<char>(n) + std::string(n, 'd');
        left_over -= n;
    }
    return out + bytes({0});
}

// A GIF whose logical screen is w x h with a global colour table of four entries.
std::string gif_screen(std::uint32_t w, std::uint32_t h) { return "GIF89a" + le16(w) + le16(h) + bytes({0x81, 0, 0}) + std::string(12, '\0'); }

// An icon (type 1) or cursor (type 2) directory whose entries' pictures follow it in order.
std::string icon_file(int type, const std::vector<std::string>& pictures, int listed_width = 0) {
    std::string out = le16(0) + le16(type) + le16(static_cast<std::uint32_t>(pictures.size()));
    std::uint32_t at = 6 + 16 * static_cast<std::uint32_t>(pictures.size());
    for (const auto& picture : pictures) {
        out += bytes({listed_width, listed_width, 0, 0}) + le16(1) + le16(32) + le32(static_cast<std::uint32_t>(picture.size())) + le32(at);
        at += static_cast<std::uint32_t>(picture.size());
    }
    for (const auto& picture : pictures) out += picture;
    return out;
}

// An icon entry's bitmap header: its height counts the mask below the picture.
std::string icon_bitmap(std::uint32_t w, std::uint32_t h) {
    return le32(40) + le32(w) + le32(2 * h) + le16(1) + le16(32) + std::string(24, '\0');
}

std::string base64(std::string_view in) {
    static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        std::uint32_t n = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
        out += kDigits[n >> 18 & 63];
        out += kDigits[n >> 12 & 63];
        out += i + 1 < in.size() ? kDigits[n >> 6 & 63] : '=';
        out += i + 2 < in.size() ? kDigits[n & 63] : '=';
    }
    return out;
}

std::string percent(std::string_view in) {
    std::string out;
    char hex[4];
    for (unsigned char c : in) {
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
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

// Sizes whose headers sit past the first bytes, or in more than one place: what the decoder will
// need, not what the first header says.
TEST(PictureHeader, SizesWhereverTheHeadersSit) {
    const std::string screen_1x1 = gif_screen(1, 1);
    const std::string bomb_png = png(23000, 23000);
    const std::string inline_gif = screen_1x1 + gif_frame(0, 0, 23000, 23000) + ";";
    // A directory entry's picture placed past the file's end: only the directory says its size.
    std::string lost_entry = icon_file(1, {icon_bitmap(16, 16)}, 0);
    lost_entry.replace(18, 4, le32(1u << 30));
    const struct {
        const char* what;
        std::string bytes;
        const char* extension;
        std::optional<PictureSize> want;
    } kCases[] = {
        {"jpeg frame after 320 KiB of metadata", jpeg_after(320 * 1024, 23000, 23000), "jpg", PictureSize{23000, 23000}},
        {"jpeg frame after 8 MiB of metadata", jpeg_after(8 << 20, 30000, 20000), "jpeg", PictureSize{30000, 20000}},
        {"jpeg cut inside its metadata", jpeg_after(320 * 1024, 9, 9).substr(0, 200 * 1024), "jpg", std::nullopt},
        {"gif frame larger than its screen", screen_1x1 + gif_frame(0, 0, 23000, 23000) + ";", "gif",
         PictureSize{23000, 23000}},
        {"gif's later frame past its screen", gif_screen(100, 100) + gif_frame(0, 0, 100, 100, 2000) +
                                                  gif_frame(100, 50, 200, 300) + ";", "gif", PictureSize{300, 350}},
        {"gif frames within the screen", gif_screen(640, 480) + gif_frame(10, 10, 20, 20) + gif_frame(0, 0, 640, 480) + ";",
         "gif", PictureSize{640, 480}},
        {"gif cut inside its first frame", (screen_1x1 + gif_frame(0, 0, 50, 50, 5000)).substr(0, 900), "gif",
         PictureSize{50, 50}},
        {"ico holding a png", icon_file(1, {icon_bitmap(16, 16), bomb_png}), "ico", PictureSize{23000, 23000}},
        {"ico holding a bitmap", icon_file(1, {icon_bitmap(48, 48), icon_bitmap(20000, 10000)}), "ico",
         PictureSize{20000, 10000}},
        {"cur holding a png", icon_file(2, {bomb_png}), "cur", PictureSize{23000, 23000}},
        {"ico under another name", icon_file(1, {bomb_png}), "png", PictureSize{23000, 23000}},
        {"ico entry out of the file: its directory size", lost_entry, "ico", PictureSize{256, 256}},
        {"svg with inline gifs: the largest", "<svg><image href=\"data:image/gif;base64," + base64(gif_screen(2, 2) + ";") +
                                                  "\"/><image xlink:href='data:image/gif;base64,\n" + base64(inline_gif) +
                                                  "  '/></svg>", "svg", PictureSize{23000, 23000}},
        {"svg with a percent-encoded png in its style", "<svg><style>a{background:url(DATA:image/png," + percent(bomb_png) +
                                                         ")}</style></svg>", "SVG", PictureSize{23000, 23000}},
        {"svg with an svg inline holding a png", "<svg><image href=\"data:image/svg+xml;base64," +
                                                     base64("<svg><image href='data:image/png;base64," + base64(png(7, 9)) +
                                                            "'/></svg>") + "\"/></svg>", "svg", PictureSize{7, 9}},
        {"svg with no inline picture", "<svg><rect width=\"90000\" height=\"90000\"/></svg>", "svg", std::nullopt},
        {"xpm values after 100 KiB of comments", "/* XPM */\nstatic char *x[] = {\n/*" + std::string(100 * 1024, 'c') +
                                                     "*/\n\"12000 9000 2 1\",\n", "xpm", PictureSize{12000, 9000}},
        {"tiff directory at the file's end", tiff_le(10, 10).substr(0, 8).replace(4, 4, le32(1 << 20)) +
                                                 std::string((1 << 20) - 8, '\0') + tiff_le(12000, 9000).substr(8),
         "tiff", PictureSize{12000, 9000}},
    };
    for (const auto& c : kCases) EXPECT_EQ(picture_size(c.bytes, c.extension), c.want) << c.what;
}

// A header past what the reader may read is not looked for: the picture is left to the web
// engine's memory limit. The reads stay within the budget however the file is laid out.
TEST(PictureHeader, ReadsNoMoreThanItsBudget) {
    const std::string segment = bytes({0xFF, 0xE1}) + be16(0xFFFF) + std::string(0xFFFD, 'm');
    const std::uint64_t frame_at = 2 + segment.size() * ((kPictureReadBytes + (1 << 20)) / segment.size());
    const std::string frame = bytes({0xFF, 0xC0}) + be16(17) + bytes({8}) + be16(23000) + be16(23000) + std::string(10, '\0');
    std::uint64_t fetched = 0;
    const PictureBytes read = [&](std::uint64_t offset, std::size_t size) {
        std::string out;
        for (std::uint64_t at = offset; at < offset + size && at < frame_at + frame.size(); ++at) {
            if (at < 2) out += at == 0 ? '\xFF' : '\xD8';
            else if (at < frame_at) out += segment[(at - 2) % segment.size()];
            else out += frame[at - frame_at];
        }
        fetched += out.size();
        return out;
    };
    EXPECT_EQ(picture_size(read, "jpg"), std::nullopt);
    EXPECT_LE(fetched, kPictureReadBytes);

    // Within the budget the same walk finds the frame.
    const std::string near = jpeg_after(1 << 20, 23000, 23000);
    EXPECT_EQ(picture_size(near, "jpg"), (PictureSize{23000, 23000}));

    // A picture that states its size at its start is sized from one small first read, however
    // large the file: every preview asks this first.
    for (const auto& start : {std::pair{"png", png(4000, 3000) + std::string(1 << 20, 'p')},
                              std::pair{"jpeg", jpeg(4000, 3000) + std::string(1 << 20, 'p')}}) {
        const char* what = start.first;
        const std::string& picture = start.second;
        fetched = 0;
        std::size_t reads = 0;
        const PictureBytes counted = [&](std::uint64_t offset, std::size_t size) {
            ++reads;
            const std::string out = offset >= picture.size() ? std::string() : picture.substr(offset, size);
            fetched += out.size();
            return out;
        };
        EXPECT_EQ(picture_size(counted, what), (PictureSize{4000, 3000})) << what;
        EXPECT_EQ(reads, 1u) << what;
        EXPECT_LE(fetched, 64u * 1024) << what;
    }
}

TEST(PictureHeader, ReadsTheFileHead) {
    brisklet::testing::TempDir dir;
    brisklet::testing::write_file(dir / "bomb.png", png(60000, 60000));
    EXPECT_EQ(file_picture_size(dir / "bomb.png"), (PictureSize{60000, 60000}));
    brisklet::testing::write_file(dir / "padded.jpg", jpeg_after(320 * 1024, 23000, 23000));
    EXPECT_EQ(file_picture_size(dir / "padded.jpg"), (PictureSize{23000, 23000}));
    EXPECT_FALSE(file_picture_size(dir / "missing.png"));
}
