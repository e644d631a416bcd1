// platform::file_picture_size beside gdk_pixbuf_get_file_info, which also reads only a picture's
// header to give its size, over pictures this program makes (gdk-pixbuf encodes the JPEG, PNG
// and TIFF; the GIFs and the ICO are laid out here).
//
//   bench_picture_size [benchmark flags]   makes the pictures in a temporary folder, reads each
//       whole once so that the timed calls find them in the page cache, prints per picture both
//       sizes (a line where they differ) and the bytes each reader takes per call, then times both.
//   bench_picture_size --make DIR          only makes the pictures in DIR.
//   bench_picture_size --calls N ours|peer FILE
//       one untimed call, then N calls inside counted_calls: for
//       valgrind --tool=callgrind --toggle-collect=counted_calls (instructions per call).
// run.sh does all of it and prints the ratios ours/peer.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/picture_header.h"

namespace {

namespace fs = std::filesystem;
using brisklet::platform::PictureSize;

struct Picture {
    const char* name;
    const char* file;
};

constexpr Picture kPictures[] = {
    {"camera_jpeg", "camera.jpg"},        // 6 KiB of EXIF before the frame header
    {"padded_jpeg", "padded.jpg"},        // 320 KiB of metadata segments before it
    {"png", "still.png"},
    {"still_gif", "still.gif"},
    {"animated_gif", "animated.gif"},     // 200 frames
    {"ico", "icon.ico"},                  // a 16x16 bitmap and a 256x256 PNG
    {"tiff", "picture.tif"},              // libtiff writes the directory after the strips
};

void put16le(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
}

void put32le(std::string& out, std::uint32_t v) {
    put16le(out, v & 0xFFFF);
    put16le(out, v >> 16);
}

void put16be(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A gradient with noise up to `noise` per channel, so that the encoders make files of a photo's
// order of size.
GdkPixbuf* gradient(int width, int height, bool alpha, std::uint32_t noise = 15) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    std::uint32_t seed = 2463534242u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            guchar* p = pixels + y * stride + x * channels;
            p[0] = static_cast<guchar>(x * 255 / width + (seed & noise));
            p[1] = static_cast<guchar>(y * 255 / height + (seed >> 8 & noise));
            p[2] = static_cast<guchar>((x + y) & 0xFF);
            if (alpha) p[3] = 255;
        }
    }
    return pixbuf;
}

std::string encoded(GdkPixbuf* pixbuf, const char* type) {
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr)) {
        std::fprintf(stderr, "cannot encode %s: %s\n", type, error->message);
        std::exit(1);
    }
    std::string out(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}

// The JPEG with `metadata` (whole segments) after its JFIF segment.
std::string with_segments(std::string jpeg, const std::string& metadata) {
    const std::size_t after_jfif = 4 + (static_cast<unsigned char>(jpeg[4]) << 8 | static_cast<unsigned char>(jpeg[5]));
    return jpeg.insert(after_jfif, metadata);
}

std::string segment(unsigned marker, const std::string& payload) {
    std::string out = {'\xFF', static_cast<char>(marker)};
    put16be(out, static_cast<unsigned>(payload.size() + 2));
    return out + payload;
}

// An EXIF segment: a TIFF header, an empty directory, and filler in place of tags and a thumbnail.
std::string exif(std::size_t size) {
    std::string payload("Exif\0\0II*\0", 10);
    put32le(payload, 8);
    put16le(payload, 0);
    put32le(payload, 0);
    payload.resize(size, '\x5A');
    return segment(0xE1, payload);
}

// A GIF with a 4-colour table; each pixel is coded as a clear code and the pixel, so the LZW
// codes stay 3 bits wide and the frames need no compressor.
std::string gif(int width, int height, int frames) {
    std::string out = "GIF89a";
    put16le(out, width);
    put16le(out, height);
    out += std::string("\x81\0\0", 3);
    out += std::string("\0\0\0\xFF\0\0\0\xFF\0\0\0\xFF", 12);
    if (frames > 1) out += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\0\0\0", 19);
    for (int frame = 0; frame < frames; ++frame) {
        out += std::string("\x21\xF9\x04\x04\x0A\0\0\0", 8);
        out.push_back('\x2C');
        put16le(out, 0);
        put16le(out, 0);
        put16le(out, width);
        put16le(out, height);
        out += std::string("\0\x02", 2);
        std::string codes;
        std::uint32_t bits = 0;
        int held = 0;
        auto code = [&](std::uint32_t c) {
            bits |= c << held;
            held += 3;
            while (held >= 8) {
                codes.push_back(static_cast<char>(bits & 0xFF));
                bits >>= 8;
                held -= 8;
            }
        };
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                code(4);
                code(static_cast<std::uint32_t>((x / 8 + y / 8 + frame) & 3));
            }
        }
        code(5);
        if (held > 0) codes.push_back(static_cast<char>(bits & 0xFF));
        for (std::size_t at = 0; at < codes.size(); at += 255) {
            const std::string block = codes.substr(at, 255);
            out.push_back(static_cast<char>(block.size()));
            out += block;
        }
        out.push_back('\0');
    }
    return out + ";";
}

// An icon of a 16x16 32-bit bitmap and a 256x256 PNG.
std::string ico() {
    std::string bitmap;
    put32le(bitmap, 40);
    put32le(bitmap, 16);
    put32le(bitmap, 32);  // the colour rows and the mask's
    put16le(bitmap, 1);
    put16le(bitmap, 32);
    put32le(bitmap, 0);
    put32le(bitmap, 16 * 16 * 4);
    bitmap.resize(40, '\0');
    bitmap.resize(40 + 16 * 16 * 4 + 16 * 4, '\x7F');
    const std::string png = encoded(gradient(256, 256, true), "png");
    std::string out;
    put16le(out, 0);
    put16le(out, 1);
    put16le(out, 2);
    const std::uint32_t first = 6 + 2 * 16;
    const std::pair<const std::string*, int> entries[] = {{&bitmap, 16}, {&png, 256}};
    std::uint32_t offset = first;
    for (const auto& [bytes, side] : entries) {
        out.push_back(static_cast<char>(side & 0xFF));
        out.push_back(static_cast<char>(side & 0xFF));
        put16le(out, 0);
        put16le(out, 1);
        put16le(out, 32);
        put32le(out, static_cast<std::uint32_t>(bytes->size()));
        put32le(out, offset);
        offset += static_cast<std::uint32_t>(bytes->size());
    }
    return out + bitmap + png;
}

void make_pictures(const fs::path& dir) {
    fs::create_directories(dir);
    const std::string camera = encoded(gradient(1600, 1200, false, 63), "jpeg");
    write_file(dir / "camera.jpg", with_segments(camera, exif(6 * 1024)));
    std::string padding;
    for (int i = 0; i < 5; ++i) padding += segment(0xED, std::string(65533, '\x20'));
    write_file(dir / "padded.jpg", with_segments(camera, exif(6 * 1024) + padding));
    write_file(dir / "still.png", encoded(gradient(800, 600, false), "png"));
    write_file(dir / "still.gif", gif(320, 240, 1));
    write_file(dir / "animated.gif", gif(64, 48, 200));
    write_file(dir / "icon.ico", ico());
    write_file(dir / "picture.tif", encoded(gradient(640, 480, false), "tiff"));
}

std::optional<PictureSize> ours(const fs::path& file) { return brisklet::platform::file_picture_size(file); }

std::optional<PictureSize> peer(const fs::path& file) {
    gint width = 0, height = 0;
    if (!gdk_pixbuf_get_file_info(file.c_str(), &width, &height) || width <= 0 || height <= 0) return std::nullopt;
    return PictureSize{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
}

using Reader = std::optional<PictureSize> (*)(const fs::path&);

std::string shown(const std::optional<PictureSize>& size) {
    return size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "none";
}

// Bytes this process has had from read calls so far.
std::uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// Bytes one call of the reader reads, less what reading /proc/self/io itself adds.
std::uint64_t bytes_per_call(Reader reader, const fs::path& file) {
    constexpr int kCalls = 10;
    std::uint64_t start = bytes_read();
    const std::uint64_t own = bytes_read() - start;
    start = bytes_read();
    for (int i = 0; i < kCalls; ++i) reader(file);
    return (bytes_read() - start - own) / kCalls;
}

void warm(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(whole);
}

extern "C" __attribute__((noinline)) void counted_calls(Reader reader, const char* file, int calls) {
    const fs::path path(file);
    for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(reader(path));
}

int calls_mode(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s --calls N ours|peer FILE\n", argv[0]);
        return 2;
    }
    const Reader reader = std::strcmp(argv[3], "peer") == 0 ? peer : ours;
    benchmark::DoNotOptimize(reader(argv[4]));
    counted_calls(reader, argv[4], std::atoi(argv[2]));
    return 0;
}

void time_reader(benchmark::State& state, Reader reader, const fs::path& file) {
    for (auto _ : state) benchmark::DoNotOptimize(reader(file));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--calls") == 0) return calls_mode(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
        make_pictures(argv[2]);
        return 0;
    }
    char dir_template[] = "/tmp/brisklet-picture-size-XXXXXX";
    if (!::mkdtemp(dir_template)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = dir_template;
    make_pictures(dir);
    std::printf("%-13s %9s %10s %10s %11s %11s\n", "picture", "file B", "ours", "peer", "ours B/call",
                "peer B/call");
    for (const Picture& p : kPictures) {
        const fs::path file = dir / p.file;
        warm(file);
        const auto a = ours(file), b = peer(file);
        std::printf("%-13s %9ju %10s %10s %11ju %11ju%s\n", p.name, static_cast<std::uintmax_t>(fs::file_size(file)),
                    shown(a).c_str(), shown(b).c_str(), static_cast<std::uintmax_t>(bytes_per_call(ours, file)),
                    static_cast<std::uintmax_t>(bytes_per_call(peer, file)), b && a != b ? "  differs" : "");
        benchmark::RegisterBenchmark((std::string("ours/") + p.name).c_str(), time_reader, ours, file);
        benchmark::RegisterBenchmark((std::string("peer/") + p.name).c_str(), time_reader, peer, file);
    }
    std::fflush(stdout);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(dir);
    return 0;
}
