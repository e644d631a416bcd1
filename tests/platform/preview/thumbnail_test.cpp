// Thumbnails: pictures made by ImageMagick, cache entries written as a thumbnailer writes them,
// a picture header too large to decode, and the alpha step.
#include "platform/thumbnail.h"

#include "platform/picture_header.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet;
using namespace brisklet::platform;

namespace {

const std::string kHere = std::string(BRISKLET_SOURCE_DIR) + "/tests/platform/preview";
constexpr const char* kConvert = "/usr/bin/convert";

struct PngHeader {
    std::uint32_t width = 0, height = 0;
    int depth = 0, colour = 0;
};

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

PngHeader header_of(const std::vector<std::uint8_t>& png) {
    EXPECT_GE(png.size(), 33u);
    if (png.size() < 33) return {};
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    return {be32(png, 16), be32(png, 20), png[24], png[25]};
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

void need_convert() {
    if (!std::filesystem::exists(kConvert)) GTEST_SKIP() << "ImageMagick (/usr/bin/convert) is missing";
}

std::uint32_t be(std::uint32_t v) { return __builtin_bswap32(v); }

std::string be_bytes(std::uint32_t v) {
    const std::uint32_t big = be(v);
    return std::string(reinterpret_cast<const char*>(&big), 4);
}

// One PNG chunk: length, type, data and the CRC-32 of type and data.
std::string png_chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
    return be_bytes(static_cast<std::uint32_t>(data.size())) + body + be_bytes(crc);
}

// A PNG of black one-bit grey pixels: small on disk, and it decodes well, however large. With
// `interlaced`, its rows come in the seven Adam7 passes (which a decoder holds whole).
std::string black_png(std::uint32_t width, std::uint32_t height, bool interlaced = false) {
    std::size_t length = (1 + (width + 7) / 8) * std::size_t{height};  // a filter byte and the bits, per row
    if (interlaced) {
        const std::uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        length = 0;
        for (const auto& [x0, y0, dx, dy] : passes) {
            const std::size_t columns = width > x0 ? (width - x0 + dx - 1) / dx : 0;
            const std::size_t rows = height > y0 ? (height - y0 + dy - 1) / dy : 0;
            if (columns && rows) length += rows * (1 + (columns + 7) / 8);
        }
    }
    const std::string raw(length, '\0');
    uLongf size = ::compressBound(raw.size());
    std::string packed(size, '\0');
    EXPECT_EQ(::compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                          raw.size(), 9),
              Z_OK);
    packed.resize(size);
    const std::string ihdr = be_bytes(width) + be_bytes(height) + std::string("\x01\x00\x00\x00", 4) +
                             std::string(1, interlaced ? '\x01' : '\x00');
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

}  // namespace

TEST(Thumbnail, PicturesAreFittedNeverEnlarged) {
    need_convert();
    brisklet::testing::TempDir dir;
    brisklet::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    struct Case {
        const char* name;
        const char* make;  // convert arguments before the output
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {"small.png", "-size 300x200 xc:orange", 300, 200},
        {"wide.jpg", "-size 2000x1000 gradient:red-blue", 1024, 512},
        {"tall.webp", "-size 600x3000 xc:green", 205, 1024},
        {"tiny.webp", "-size 100x50 xc:white", 100, 50},
    };
    for (const auto& c : cases) {
        const auto file = dir / c.name;
        ASSERT_TRUE(run(std::string(kConvert) + " " + c.make + " '" + file.string() + "'")) << c.name;
        const auto png = shell_thumbnail_png(file, 1024);
        ASSERT_TRUE(png) << c.name;
        const auto h = header_of(*png);
        EXPECT_EQ(h.width, c.width) << c.name;
        EXPECT_EQ(h.height, c.height) << c.name;
        EXPECT_EQ(h.depth, 8) << c.name;
        EXPECT_EQ(h.colour, 6) << c.name;
    }
    const auto url = make_thumbnail_data_url(dir / "small.png");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
}

TEST(Thumbnail, CurrentCacheEntriesComeFirstAndStaleOnesAreIgnored) {
    brisklet::testing::TempDir dir;
    brisklet::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    const auto doc = dir / "report.odt";
    brisklet::testing::write_file(doc, "not a picture");
    const std::string script = "python3 '" + kHere + "/write_cache_entry.py' '" + doc.string() + "' '" +
                               (dir / "cache").string() + "' ";
    EXPECT_FALSE(shell_thumbnail_png(doc, 1024)) << "no picture, no entry";

    ASSERT_TRUE(run(script + "large 256 --stale"));
    EXPECT_FALSE(shell_thumbnail_png(doc, 1024)) << "a stale entry does not count";

    ASSERT_TRUE(run(script + "normal 128"));
    auto png = shell_thumbnail_png(doc, 1024);
    ASSERT_TRUE(png);
    EXPECT_EQ(header_of(*png).width, 128u);

    ASSERT_TRUE(run(script + "x-large 512"));
    png = shell_thumbnail_png(doc, 1024);
    ASSERT_TRUE(png);
    EXPECT_EQ(header_of(*png).width, 512u) << "the largest current entry wins";
    // Fitted to the size asked.
    png = shell_thumbnail_png(doc, 64);
    ASSERT_TRUE(png);
    EXPECT_EQ(header_of(*png).width, 64u);
}

TEST(Thumbnail, AHugePictureIsRefusedFromItsHeader) {
    brisklet::testing::TempDir dir;
    brisklet::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    const auto file = dir / "huge.png";
    // The same kind of picture decodes when small, so only its size can refuse it below.
    brisklet::testing::write_file(file, black_png(100, 100));
    auto small = shell_thumbnail_png(file, 1024);
    ASSERT_TRUE(small);
    EXPECT_EQ(header_of(*small).width, 100u);

    const std::string rgba(std::string("\x08\x06\x00\x00\x00", 5));
    const struct {
        const char* what;
        std::string png;
    } kCases[] = {
        // 100,000 x 100,000 RGBA pixels and one tiny IDAT.
        {"a header far over the limit",
         "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", be_bytes(100000) + be_bytes(100000) + rgba) +
             png_chunk("IDAT", std::string(4, '\0')) + png_chunk("IEND", "")},
        // One pixel a side over 10,000 x 10,000: a whole picture that would decode if it were tried.
        {"a whole picture just over the limit", black_png(10001, 10001)},
    };
    static_assert(10001ull * 10001ull > kMaxPicturePixels && 10000ull * 10000ull <= kMaxPicturePixels);
    for (const auto& c : kCases) {
        brisklet::testing::write_file(file, c.png);
        EXPECT_FALSE(shell_thumbnail_png(file, 1024)) << c.what;
    }
}

// A JPEG made by ImageMagick with `metadata` bytes of APP1 segments between its start and the
// rest, so that its frame header follows them; with `side`, the frame header claims that size.
std::string padded_jpeg(const std::filesystem::path& small, std::size_t metadata, std::uint16_t side = 0) {
    std::ifstream in(small, std::ios::binary);
    std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    if (side != 0) {
        const std::size_t frame = jpeg.find("\xFF\xC0");
        EXPECT_NE(frame, std::string::npos);
        const char big[2] = {static_cast<char>(side >> 8), static_cast<char>(side & 0xFF)};
        jpeg.replace(frame + 5, 2, big, 2);
        jpeg.replace(frame + 7, 2, big, 2);
    }
    const std::string segment = "\xFF\xE1\xFF\xFF" + std::string(0xFFFD, 'm');
    std::string out = "\xFF\xD8";
    out.reserve(metadata + jpeg.size() + segment.size());
    while (out.size() < metadata) out += segment;
    return out + jpeg.substr(2);
}

TEST(Thumbnail, AWindowsPictureIsFittedIntoItsBox) {
    need_convert();
    brisklet::testing::TempDir dir;
    brisklet::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    struct Case {
        const char* name;
        const char* make;
        PictureBox box;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {"wide.jpg", "-size 2000x1000 gradient:red-blue", {880, 560}, 880, 440},
        {"tall.png", "-size 600x3000 xc:green", {880, 560}, 112, 560},
        {"small.png", "-size 300x200 xc:orange", {880, 560}, 300, 200},  // never enlarged
        {"square.bmp", "-size 1000x1000 xc:blue", {1760, 300}, 300, 300},
        {"over.png", "-size 20x10 xc:red", {9000, 0}, 20, 10},  // each side clamped to 1..4096, then 1 high
    };
    for (const auto& c : cases) {
        const auto file = dir / c.name;
        ASSERT_TRUE(run(std::string(kConvert) + " " + c.make + " '" + file.string() + "'")) << c.name;
        const auto png = window_picture_png(file, c.box);
        ASSERT_TRUE(png) << c.name;
        const auto h = header_of(*png);
        if (std::string(c.name) == "over.png") {
            EXPECT_EQ(h.height, 1u) << c.name;
            continue;
        }
        EXPECT_EQ(h.width, c.width) << c.name;
        EXPECT_EQ(h.height, c.height) << c.name;
    }
}

TEST(Thumbnail, AWindowsPictureTakesACacheEntryOnlyWhenItFillsTheBox) {
    need_convert();
    brisklet::testing::TempDir dir;
    brisklet::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    const auto file = dir / "photo.png";
    ASSERT_TRUE(run(std::string(kConvert) + " -size 3000x2000 xc:orange '" + file.string() + "'"));
    const std::string script = "python3 '" + kHere + "/write_cache_entry.py' '" + file.string() + "' '" +
                               (dir / "cache").string() + "' ";
    ASSERT_TRUE(run(script + "large 256"));
    auto png = window_picture_png(file, {880, 560});
    ASSERT_TRUE(png);
    EXPECT_EQ(header_of(*png).width, 840u) << "a small entry is passed over: the picture itself is decoded";
    EXPECT_EQ(header_of(*png).height, 560u);
    png = window_picture_png(file, {200, 100});
    ASSERT_TRUE(png);
    EXPECT_EQ(header_of(*png).height, 100u) << "an entry as large as the box is taken";
    EXPECT_EQ(header_of(*png).width, 100u) << "the entry's own shape (a square) shows it was the one taken";
}

// A JPEG's frame header anywhere in the file: read in the one pass that decodes it, and a size over
// the cap found there refuses it.
TEST(Thumbnail, AJpegWhoseHeaderFollowsMuchMetadataIsDecodedOrRefusedInOnePass) {
    need_convert();
    brisklet::testing::TempDir dir;
    brisklet::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    const auto small = dir / "small.jpg";
    ASSERT_TRUE(run(std::string(kConvert) + " -size 640x480 xc:'#3366cc' '" + small.string() + "'"));
    const std::size_t past = kPictureReadBytes + (1u << 20);

    const auto padded = dir / "padded.jpg";
    brisklet::testing::write_file(padded, padded_jpeg(small, past));
    EXPECT_FALSE(file_picture_size(padded)) << "the header lies past what the size reader reads";
    ThumbnailRefusal why = ThumbnailRefusal::none;
    auto png = window_picture_png(padded, {320, 320}, &why);
    ASSERT_TRUE(png);
    EXPECT_EQ(header_of(*png).width, 320u);
    EXPECT_EQ(header_of(*png).height, 240u);
    EXPECT_EQ(why, ThumbnailRefusal::none);

    brisklet::testing::write_file(padded, padded_jpeg(small, past, 60000));
    EXPECT_FALSE(window_picture_png(padded, {320, 320}, &why));
    EXPECT_EQ(why, ThumbnailRefusal::too_many_pixels);
}

// Pixels averaged into one are weighted by their alpha: a transparent pixel adds no colour.
TEST(Thumbnail, APngReadByRowsAveragesByAlpha) {
    brisklet::testing::TempDir dir;
    brisklet::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    // Opaque red, transparent blue, opaque green, opaque blue.
    const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 255, 0, 0, 255, 255};
    const auto source = encode_png_rgba(2, 2, pixels);
    ASSERT_TRUE(source);
    brisklet::testing::write_file(dir / "four.png", std::string(source->begin(), source->end()));
    const auto png = window_picture_png(dir / "four.png", {1, 1});
    ASSERT_TRUE(png);
    ASSERT_EQ(header_of(*png).width, 1u);
    // The one row: its filter byte and the pixel (every filter leaves the first pixel of the
    // first row as it is).
    const std::string bytes(png->begin(), png->end());
    const std::size_t idat = bytes.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    const std::uint32_t length = be32(*png, idat - 4);
    std::uint8_t row[5] = {};
    uLongf size = sizeof row;
    ASSERT_EQ(::uncompress(row, &size, png->data() + idat + 4, length), Z_OK);
    ASSERT_EQ(size, 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(row + 1, row + 5), (std::vector<std::uint8_t>{85, 85, 85, 191}));
}

TEST(Thumbnail, PictureRequests) {
    struct Case {
        std::string_view text;
        std::optional<PictureRequest> want;
    };
    const Case cases[] = {
        {"1024", PictureRequest{{1024, 1024}, false}},
        {"880x560", PictureRequest{{880, 560}, true}},
        {"4096x1", PictureRequest{{4096, 1}, true}},
        {"4097", std::nullopt},
        {"0x10", std::nullopt},
        {"10x", std::nullopt},
        {"x10", std::nullopt},
        {"10x10x10", std::nullopt},
        {"+10", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_picture_request(c.text), c.want) << c.text;
}

TEST(Thumbnail, AlphaStep) {
    struct Case {
        std::vector<std::uint8_t> in;
        bool premultiplied;
        std::vector<std::uint8_t> want;
    };
    const Case cases[] = {
        {{10, 20, 30, 0, 40, 50, 60, 0}, true, {10, 20, 30, 255, 40, 50, 60, 255}},
        {{10, 20, 30, 0, 40, 50, 60, 0}, false, {10, 20, 30, 255, 40, 50, 60, 255}},
        {{64, 64, 64, 128, 1, 2, 3, 0}, true, {128, 128, 128, 128, 1, 2, 3, 0}},
        {{200, 0, 255, 100}, true, {255, 0, 255, 100}},
        {{64, 64, 64, 128}, false, {64, 64, 64, 128}},
        {{9, 8, 7, 255}, true, {9, 8, 7, 255}},
    };
    for (const auto& c : cases) {
        auto pixels = c.in;
        straighten_alpha(pixels, c.premultiplied);
        EXPECT_EQ(pixels, c.want);
    }
}

TEST(Thumbnail, EncodesRgbaPng) {
    const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128};
    const auto png = encode_png_rgba(2, 1, pixels);
    ASSERT_TRUE(png);
    const auto h = header_of(*png);
    EXPECT_EQ(h.width, 2u);
    EXPECT_EQ(h.height, 1u);
    EXPECT_EQ(h.colour, 6);
    EXPECT_FALSE(encode_png_rgba(2, 2, pixels)) << "too few pixels";
}

#ifdef PICTURE_PROGRAM
namespace {

// Pictures that take a decoder long: many full-size turbulence filters drawn one over another.
std::string slow_svg() {
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'><defs>"
                      "<filter id='t' x='0' y='0' width='1' height='1'>"
                      "<feTurbulence baseFrequency='0.01' numOctaves='10' seed='3'/></filter></defs>";
    for (int i = 0; i < 2000; ++i) svg += "<rect width='1000' height='1000' filter='url(#t)'/>";
    return svg + "</svg>";
}

PreviewThumbnail decode(const std::filesystem::path& file, DecodeLimits limits = {}, const ProcessStop* stop = nullptr) {
    return preview_thumbnail(PICTURE_PROGRAM, file, limits, stop);
}

}  // namespace

TEST(PictureProcess, AnswersAThumbnailOrWhyNot) {
    brisklet::testing::TempDir dir;
    brisklet::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    using Kind = PreviewThumbnail::Kind;
    const std::string rgba(std::string("\x08\x06\x00\x00\x00", 5));
    const struct {
        const char* name;
        std::string bytes;
        DecodeLimits limits;
        Kind want;
    } kCases[] = {
        {"small.png", black_png(100, 100), {}, Kind::shown},
        // A few hundred bytes that claim 60000 x 60000 pixels.
        {"bomb.png",
         "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", be_bytes(60000) + be_bytes(60000) + rgba) +
             png_chunk("IDAT", std::string(4, '\0')) + png_chunk("IEND", ""),
         {},
         Kind::too_many_pixels},
        // Refused from its values line: the pixels that would follow are never read.
        {"bomb.xpm", "/* XPM */\nstatic char *x[] = {\n\"12000 12000 1 1\",\n\"  c #000000\",\n", {}, Kind::too_many_pixels},
        // Under the pixel cap, over the memory the process is let take: interlaced, it is held whole
        // (about 240 MiB); read row by row, it needs little.
        {"large.png", black_png(9000, 9000, true), {128ull << 20, 60}, Kind::too_much_memory},
        {"rows.png", black_png(9000, 9000), {128ull << 20, 60}, Kind::shown},
        {"slow.svg", slow_svg(), {1ull << 30, 1}, Kind::too_long},
        {"notes.txt", "just words", {}, Kind::none},
    };
    for (const auto& c : kCases) {
        brisklet::testing::write_file(dir / c.name, c.bytes);
        const auto made = decode(dir / c.name, c.limits);
        EXPECT_EQ(made.kind, c.want) << c.name;
        EXPECT_EQ(made.data_url.rfind("data:image/png;base64,", 0) == 0, c.want == Kind::shown) << c.name;
    }
}

TEST(PictureProcess, StoppingEndsTheProcessAtOnce) {
    brisklet::testing::TempDir dir;
    brisklet::testing::write_file(dir / "slow.svg", slow_svg());
    // A limit far beyond any test's time: only the stop can end it.
    const DecodeLimits limits{1ull << 30, 3600};
    ProcessStop stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.stop();
    });
    const auto made = decode(dir / "slow.svg", limits, &stop);
    stopper.join();
    EXPECT_EQ(made.kind, PreviewThumbnail::Kind::stopped);
    // A stopped stop starts nothing more.
    EXPECT_EQ(decode(dir / "slow.svg", limits, &stop).kind, PreviewThumbnail::Kind::stopped);
}

// A picture process that makes a little progress now and then, forever, is ended at its outer
// bound, which grows with the file's size; the answer names the bound it ran under.
TEST(PictureProcess, OneThatKeepsProgressingEndsAtItsOuterBound) {
    brisklet::testing::TempDir dir;
    const auto program = dir / "trickle";
    brisklet::testing::write_file(program, "#!/bin/sh\nwhile :; do echo . >&2; sleep 0.2; done\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    brisklet::testing::write_file(dir / "a.png", "not read");
    const DecodeLimits limits{1ull << 30, 0, 1};
    EXPECT_EQ(picture_outer_bound(0, limits), std::chrono::seconds(1));
    EXPECT_EQ(picture_outer_bound(5 * kPictureSlowReadRate, DecodeLimits{}),
              std::chrono::seconds(DecodeLimits{}.stall_seconds + 16 * DecodeLimits{}.cpu_seconds + 5));
    const auto made = preview_picture(program, dir / "a.png", {64, 64}, limits, nullptr);
    EXPECT_EQ(made.kind, PreviewThumbnail::Kind::overdue);
    EXPECT_EQ(made.outer, std::chrono::seconds(1));
}
#endif
