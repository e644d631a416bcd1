// Thumbnails on Linux: the freedesktop thumbnail cache first, else the picture decoded here.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <spng.h>
#include <sys/stat.h>
#include <webp/decode.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/capped_process.h"
#include "platform/encoding.h"
#include "platform/picture_header.h"
#include "platform/thumbnail.h"

namespace brisklet::platform {
namespace {

// Side in pixels of the square box used for the in-process data URL and for preview_thumbnail; the
// child program receives it as its SIZE argument.
constexpr std::uint32_t kPreviewSize = 1024;
// A WebP file is read whole before decoding; larger ones get no thumbnail.
constexpr std::uintmax_t kMaxWebpFile = 64ull << 20;
// A thumbnail of 1024 x 1024 RGBA pixels stays below this, however badly it compresses.
constexpr std::uint64_t kMaxThumbnailPng = 8ull << 20;

// Deleter that drops one GObject reference, so a Pixbuf owns exactly the reference it was built
// from.
struct PixbufUnref {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// Owns strings that GLib hands to the caller to free, such as the URI and checksum text below.
struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

// Tightly packed RGBA, four bytes per pixel with no row padding, so rgba.size() is width * height
// * 4, which encode_png_rgba checks.
struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// Width and height of a picture fitted into the box, never enlarged.
std::pair<int, int> fitted(int width, int height, PictureBox box) {
    // Doubles keep the products and the rounding below from overflowing or truncating early; a
    // picture already inside the box is returned unchanged, so nothing is ever enlarged.
    const double bw = box.width, bh = box.height;
    if (width <= bw && height <= bh) return {width, height};
    // Cross products decide which side binds without dividing: 4000 x 3000 into 1024 x 1024 gives
    // 4000*1024 >= 3000*1024, so the width binds and the height is 3000*1024/4000 + 0.5 = 768.5,
    // truncated to 768.
    if (static_cast<double>(width) * bh >= static_cast<double>(height) * bw)
        return {static_cast<int>(bw), std::max(1, static_cast<int>(height * bw / width + 0.5))};
    // The height binds here; max(1, ...) keeps a very thin picture at least one pixel wide.
    return {std::max(1, static_cast<int>(width * bh / height + 0.5)), static_cast<int>(bh)};
}

// The box for a plain SIZE request: both sides equal.
PictureBox square(std::uint32_t size) { return {size, size}; }

// Takes ownership; returns the same pixbuf when it already fits, else a bilinear copy, and the
// original is released when the parameter goes out of scope. A failed scale yields an empty
// Pixbuf.
Pixbuf fit(Pixbuf pixbuf, PictureBox box) {
    if (!pixbuf) return pixbuf;
    const int w = gdk_pixbuf_get_width(pixbuf.get()), h = gdk_pixbuf_get_height(pixbuf.get());
    const auto [fw, fh] = fitted(w, h, box);
    if (fw == w && fh == h) return pixbuf;
    return Pixbuf(gdk_pixbuf_scale_simple(pixbuf.get(), fw, fh, GDK_INTERP_BILINEAR));
}

// Accepts only 8-bit RGB pixbufs with 3 or 4 channels; anything else gives no Picture and so no
// PNG.
std::optional<Picture> to_picture(GdkPixbuf* pixbuf) {
    if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB)
        return std::nullopt;
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (w < 1 || h < 1 || (channels != 3 && channels != 4)) return std::nullopt;
    // Rows may be padded, so each row is found by the row stride rather than by width * channels.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    Picture picture{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
    picture.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const guchar* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < w; ++x) {
            std::uint8_t* out = &picture.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            out[0] = row[x * channels];
            out[1] = row[x * channels + 1];
            out[2] = row[x * channels + 2];
            // A three-channel pixbuf has no alpha, so each of its pixels is made opaque.
            out[3] = channels == 4 ? row[x * channels + 3] : 255;
        }
    }
    return picture;
}

// An empty string when GLib cannot turn the path into a URI; cached_thumbnail then skips the
// cache.
std::string file_uri(const std::filesystem::path& path) {
    GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return uri ? std::string(uri.get()) : std::string();
}

// XDG_CACHE_HOME counts only when absolute, else HOME's .cache is used; an empty path means no
// cache lookup at all.
std::filesystem::path cache_root() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg) / "thumbnails";
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".cache/thumbnails";
    return {};
}

// A cache entry counts only when it names this file and its current modification time.
Pixbuf cached_thumbnail(const std::filesystem::path& path) {
    // The modification time is needed to validate entries, so a file that cannot be stat'ed gets
    // no cached thumbnail.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return nullptr;
    const std::string uri = file_uri(path);
    const std::filesystem::path root = cache_root();
    if (uri.empty() || root.empty()) return nullptr;
    // Entries are named by the MD5 of the file URI, as the freedesktop thumbnail layout uses.
    const std::string name = thumbnail_cache_name(uri);
    const std::string mtime = std::to_string(static_cast<long long>(info.st_mtime));
    // Tried from largest to smallest, so the first valid entry is the biggest one cached; fit
    // later scales it down to the box.
    for (const char* folder : {"xx-large", "x-large", "large", "normal"}) {
        const std::filesystem::path entry = root / folder / name;
        Pixbuf pixbuf(gdk_pixbuf_new_from_file(entry.c_str(), nullptr));
        if (!pixbuf) continue;
        const gchar* entry_uri = gdk_pixbuf_get_option(pixbuf.get(), "tEXt::Thumb::URI");
        const gchar* entry_mtime = gdk_pixbuf_get_option(pixbuf.get(), "tEXt::Thumb::MTime");
        // An entry for another file with the same name, or one made before the file last changed,
        // is skipped.
        if (entry_uri && entry_mtime && uri == entry_uri && mtime == entry_mtime) return pixbuf;
    }
    return nullptr;
}

// A RIFF container whose form type, at bytes 8 to 11, reads WEBP; a file shorter than 12 bytes is
// not WebP.
bool is_webp(const std::filesystem::path& path) {
    unsigned char head[12] = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n == sizeof head && std::equal(head, head + 4, "RIFF") && std::equal(head + 8, head + 12, "WEBP");
}

// The product is taken in 64 bits, so even two int sides near INT_MAX cannot overflow it.
bool over_cap(std::uint64_t width, std::uint64_t height) { return width * height > kMaxPicturePixels; }

// Sets refusal only for the pixel cap; every other failure returns null with refusal untouched,
// which ends as no thumbnail.
Pixbuf decode_webp(const std::filesystem::path& path, PictureBox box, ThumbnailRefusal& refusal) {
    std::error_code ec;
    const auto length = std::filesystem::file_size(path, ec);
    // An unreadable size or a file over 64 MiB gives no thumbnail, and no refusal.
    if (ec || length > kMaxWebpFile) return nullptr;
    std::vector<std::uint8_t> bytes(length);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (n != bytes.size()) return nullptr;
    int w = 0, h = 0;
    // WebPGetInfo reads only the header, so the cap is checked before any pixel buffer is
    // allocated.
    if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h) || w < 1 || h < 1) return nullptr;
    if (over_cap(w, h)) {
        refusal = ThumbnailRefusal::too_many_pixels;
        return nullptr;
    }
    // Returns w * h * 4 bytes that WebPFree must release, and rewrites w and h.
    std::uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
    if (rgba == nullptr) return nullptr;
    // The pixbuf borrows the decoded buffer; its destroy callback hands it to WebPFree when the
    // last reference goes.
    Pixbuf whole(gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4,
                                          [](guchar* pixels, gpointer) { WebPFree(pixels); }, nullptr));
    // The callback never runs if the pixbuf was not made, so the buffer is freed here instead.
    if (!whole) {
        WebPFree(rgba);
        return nullptr;
    }
    // The full decode is scaled down and then released when `whole` goes out of scope.
    return fit(std::move(whole), box);
}

// The GdkPixbuf loader that reads the file's kind in one pass, by its signature: JPEG and PNG, whose
// headers may sit anywhere in a large file; none for the other kinds.
const char* one_pass_kind(const std::filesystem::path& path) {
    // Only the first eight bytes are read: three for JPEG, all eight for the PNG signature; a
    // shorter file matches neither.
    unsigned char head[8] = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return "jpeg";
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n == 8 && std::equal(head, head + 8, kPng)) return "png";
    return nullptr;
}

struct LoaderUnref {
    void operator()(GdkPixbufLoader* p) const { g_object_unref(p); }
};

// Shared with size_prepared through the signal's user data; it lives on load_in_one_pass's stack,
// which outlives every write to the loader.
struct Sizing {
    PictureBox box;
    bool too_many = false;
};

// The loader calls this once it knows the picture's dimensions, before pixels are decoded; a
// nonpositive size is ignored.
void size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* sizing = static_cast<Sizing*>(data);
    if (width < 1 || height < 1) return;
    if (over_cap(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
        // Reading stops after this piece; the smallest size keeps what the loader still makes small.
        sizing->too_many = true;
        gdk_pixbuf_loader_set_size(loader, 1, 1);
        return;
    }
    const auto [fw, fh] = fitted(width, height, sizing->box);
    // A JPEG decodes at a fraction of its size when asked for a smaller one.
    if (fw != width || fh != height) gdk_pixbuf_loader_set_size(loader, fw, fh);
}

// Only GdkPixbuf's insufficient-memory error becomes a refusal; any other error leaves refusal as
// it was, so the caller just gets no thumbnail.
void note_memory(GError* error, ThumbnailRefusal& refusal) {
    if (error && error->domain == GDK_PIXBUF_ERROR && error->code == GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY)
        refusal = ThumbnailRefusal::out_of_memory;
}

// Reads the file once: its size as the loader finds it, anywhere in the file, decides the refusal
// and the size decoded.
Pixbuf load_in_one_pass(const std::filesystem::path& path, const char* kind, PictureBox box, ThumbnailRefusal& refusal) {
    // Fails when no loader of this kind is available, which gives null and no refusal.
    std::unique_ptr<GdkPixbufLoader, LoaderUnref> loader(gdk_pixbuf_loader_new_with_type(kind, nullptr));
    if (!loader) return nullptr;
    Sizing sizing{box};
    // Connected before the first write, since the loader may report the size while reading the
    // first chunk.
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(size_prepared), &sizing);
    // A failed open leaves fed false, so nothing is written, but the loader is still closed below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    GError* error = nullptr;
    bool fed = file != nullptr;
    // Fed in 64 KiB chunks; the loop stops as soon as size_prepared sets too_many, so at most the
    // chunk holding the header is fed past it.
    std::vector<guchar> buffer(std::size_t{1} << 16);
    while (fed && !sizing.too_many) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n == 0) {
            // A zero read is either end of file or a read error; only the error counts as a failed
            // feed.
            fed = !std::ferror(file.get());
            break;
        }
        fed = gdk_pixbuf_loader_write(loader.get(), buffer.data(), n, &error);
    }
    // Closed in every case: a loader left open complains when it goes.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), error ? nullptr : &error);
    // The refusal wins over any error that the cut-short feed or the close produced.
    if (sizing.too_many) {
        refusal = ThumbnailRefusal::too_many_pixels;
        if (error) g_error_free(error);
        return nullptr;
    }
    note_memory(error, refusal);
    if (error) g_error_free(error);
    if (!fed || !closed) return nullptr;
    // The loader owns this pixbuf; the extra reference lets Pixbuf keep it after the loader is
    // unreferenced on return.
    GdkPixbuf* made = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (made == nullptr) return nullptr;
    Pixbuf pixbuf(GDK_PIXBUF(g_object_ref(made)));
    // The stored orientation is applied before fitting, so the box is fitted to the sides as
    // shown; when nothing is returned the unturned pixbuf stays.
    if (GdkPixbuf* turned = gdk_pixbuf_apply_embedded_orientation(pixbuf.get())) pixbuf.reset(turned);
    return fit(std::move(pixbuf), box);
}

// A PNG read row by row with libspng, each row averaged into the rows of the fitted picture as it
// comes (weighted by alpha): the whole picture is never held. None for an interlaced PNG (whose
// rows come in passes) or one libspng cannot read to its end.
Pixbuf decode_png_rows(const std::filesystem::path& path, PictureBox box) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return nullptr;
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    spng_ihdr header{};
    // Only the header is read here; any failure gives null and decode_picture falls back to the
    // loader.
    if (!ctx || spng_set_png_file(ctx.get(), file.get()) != 0 || spng_get_ihdr(ctx.get(), &header) != 0) return nullptr;
    if (header.interlace_method != SPNG_INTERLACE_NONE || header.width < 1 || header.height < 1) return nullptr;
    const std::uint32_t width = header.width, height = header.height;
    const std::pair<int, int> size = fitted(static_cast<int>(width), static_cast<int>(height), box);
    const int fw = size.first, fh = size.second;
    std::size_t decoded = 0;
    // Checks that a decoded RGBA8 row is exactly four bytes per pixel, so one row buffer of width
    // * 4 bytes matches what spng_decode_row writes.
    if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &decoded) != 0 || decoded / height != std::size_t{width} * 4)
        return nullptr;
    // Progressive mode starts decoding with no output buffer; rows are then pulled one by one, and
    // tRNS transparency is turned into alpha.
    if (spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE | SPNG_DECODE_TRNS) != 0)
        return nullptr;
    Pixbuf out(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, fw, fh));
    if (!out) return nullptr;
    std::vector<std::uint32_t> column(width);
    // Maps each source column to one fitted column: with width 3000 and fw 1024, x = 2999 gives
    // 2999*1024/3000 = 1023, and about three sources share each target.
    for (std::uint32_t x = 0; x < width; ++x) column[x] = static_cast<std::uint32_t>(std::uint64_t{x} * fw / width);
    std::vector<std::uint8_t> row(std::size_t{width} * 4);
    // Per pixel of the fitted row: colours times alpha, alpha, and how many pixels were added.
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(fw) * 5);
    const int stride = gdk_pixbuf_get_rowstride(out.get());
    guchar* pixels = gdk_pixbuf_get_pixels(out.get());
    // Writes one fitted row: colour is the alpha-weighted mean, alpha the plain mean, both
    // rounded. A red pixel at alpha 255 with a clear one gives red 65025/255 = 255 and alpha
    // (255+1)/2 = 128, so clear pixels do not darken it. Then the sums restart.
    const auto flush = [&](std::uint32_t target) {
        guchar* line = pixels + static_cast<std::ptrdiff_t>(target) * stride;
        for (int x = 0; x < fw; ++x) {
            std::uint64_t* sum = &sums[static_cast<std::size_t>(x) * 5];
            // max(count, 1) keeps the division defined for a pixel that collected nothing.
            const std::uint64_t alpha = sum[3], count = std::max<std::uint64_t>(sum[4], 1);
            for (int c = 0; c < 3; ++c) line[x * 4 + c] = alpha ? static_cast<guchar>((sum[c] + alpha / 2) / alpha) : 0;
            line[x * 4 + 3] = static_cast<guchar>((alpha + count / 2) / count);
        }
        std::fill(sums.begin(), sums.end(), 0);
    };
    std::uint32_t target = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        // libspng reports SPNG_EOI on the last row; it or any other code earlier means a truncated
        // or broken PNG, and no picture.
        const int read = spng_decode_row(ctx.get(), row.data(), row.size());
        if (read != 0 && !(read == SPNG_EOI && y + 1 == height)) return nullptr;
        // Rows arrive in order, so the target row only grows: with height 3000 and fh 768, rows 0
        // to 3 map to 0 and row 4 to 1, and row 0 is flushed when row 4 comes.
        const auto now = static_cast<std::uint32_t>(std::uint64_t{y} * fh / height);
        if (now != target) {
            flush(target);
            target = now;
        }
        const std::uint8_t* p = row.data();
        for (std::uint32_t x = 0; x < width; ++x, p += 4) {
            // 64-bit sums hold 255 * 255 per source pixel over all the rows and columns one fitted
            // pixel gathers.
            std::uint64_t* sum = &sums[std::size_t{column[x]} * 5];
            const std::uint32_t a = p[3];
            sum[0] += std::uint32_t{p[0]} * a;
            sum[1] += std::uint32_t{p[1]} * a;
            sum[2] += std::uint32_t{p[2]} * a;
            sum[3] += a;
            sum[4] += 1;
        }
    }
    // The last target row is still pending after the loop and is written here.
    flush(target);
    return out;
}

// The order matters: JPEG by the loader, then the header cap, WebP, PNG by rows, other one-pass
// kinds by the loader, and last GdkPixbuf's own size probe.
Pixbuf decode_picture(const std::filesystem::path& path, PictureBox box, ThumbnailRefusal& refusal) {
    const char* kind = one_pass_kind(path);
    // A JPEG is read once: the loader tells its size as it meets its frame header, wherever that
    // lies, and a picture too large is refused there before anything is decoded.
    if (kind && std::string_view(kind) == "jpeg") return load_in_one_pass(path, kind, box, refusal);
    // The header alone: a picture too large is refused before it is decoded. Our own reading
    // comes first, as GdkPixbuf decodes some kinds whole (XPM) to tell their size.
    const auto stated = file_picture_size(path);
    // No stated size lets decoding go on; the loaders below then apply the cap themselves.
    if (stated && over_cap(stated->width, stated->height)) {
        refusal = ThumbnailRefusal::too_many_pixels;
        return nullptr;
    }
    // decode_webp checks the cap again from the WebP header, for files the header reader did not
    // size.
    if (is_webp(path)) return decode_webp(path, box, refusal);
    // A PNG whose header was read and passed the cap; read row by row it needs little memory.
    if (kind && std::string_view(kind) == "png" && stated)
        if (Pixbuf rows = decode_png_rows(path, box)) return rows;
    // A PNG that decode_png_rows could not read, or one without a stated size, goes to the loader,
    // which applies the cap in size_prepared.
    if (kind) return load_in_one_pass(path, kind, box, refusal);
    int w = 0, h = 0;
    // The remaining kinds: the size GdkPixbuf reports is capped before any full load.
    if (gdk_pixbuf_get_file_info(path.c_str(), &w, &h) == nullptr || w < 1 || h < 1) return nullptr;
    if (over_cap(w, h)) {
        refusal = ThumbnailRefusal::too_many_pixels;
        return nullptr;
    }
    const auto [fw, fh] = fitted(w, h, box);
    GError* error = nullptr;
    // Loaded at the fitted size when smaller, so the loader may scale while decoding instead of
    // holding the whole picture.
    Pixbuf pixbuf(fw == w && fh == h ? gdk_pixbuf_new_from_file(path.c_str(), &error)
                                     : gdk_pixbuf_new_from_file_at_size(path.c_str(), fw, fh, &error));
    note_memory(error, refusal);
    if (error) g_error_free(error);
    if (!pixbuf) return nullptr;
    if (GdkPixbuf* turned = gdk_pixbuf_apply_embedded_orientation(pixbuf.get())) pixbuf.reset(turned);
    // Turning can swap the sides, so for a box that is not square the turned picture may need
    // fitting again.
    return fit(std::move(pixbuf), box);
}

// The picture as PNG bytes, fitted into the box; `cached` is the cache entry to take, if any.
std::optional<std::vector<std::uint8_t>> picture_png(const std::filesystem::path& path, PictureBox box, Pixbuf cached,
                                                     ThumbnailRefusal* refusal) {
    // The refusal is collected locally so the caller's pointer may be null.
    ThumbnailRefusal why = ThumbnailRefusal::none;
    // A cache entry, when given, is fitted first and the file is then never decoded; only an empty
    // or failed fit falls back to decoding.
    Pixbuf pixbuf = fit(std::move(cached), box);
    if (!pixbuf) pixbuf = decode_picture(path, box, why);
    if (refusal) *refusal = why;
    auto picture = to_picture(pixbuf.get());
    // A side beyond kThumbnailMaxSide gives no PNG.
    if (!picture || picture->width > kThumbnailMaxSide || picture->height > kThumbnailMaxSide) return std::nullopt;
    // GdkPixbuf's pixels are not premultiplied; only the all-transparent rule applies.
    straighten_alpha(picture->rgba, false);
    return encode_png_rgba(picture->width, picture->height, picture->rgba);
}

// Each side within 1..kThumbnailMaxSide.
PictureBox clamped(PictureBox box) {
    // Keeps each side of a requested box within 1..kThumbnailMaxSide.
    return {std::clamp<std::uint32_t>(box.width, 1, kThumbnailMaxSide), std::clamp<std::uint32_t>(box.height, 1, kThumbnailMaxSide)};
}

}  // namespace

// stall seconds plus 16 times the CPU seconds plus one second per kPictureSlowReadRate bytes, e.g.
// stall 5 and CPU 10 give 165 seconds for a file smaller than that rate.
std::chrono::seconds picture_outer_bound(std::uint64_t file_bytes, const DecodeLimits& limits) {
    return std::chrono::seconds(std::uint64_t{limits.stall_seconds} + 16 * std::uint64_t{limits.cpu_seconds} +
                                file_bytes / kPictureSlowReadRate);
}

namespace {

// Runs the picture program with arguments in its order (request, memory, CPU seconds, path) and
// maps how it ended onto a PreviewThumbnail kind.
PreviewThumbnail run_picture_program(const std::filesystem::path& program, const std::filesystem::path& path,
                                     const std::string& request, std::uint64_t out_cap, const DecodeLimits& limits,
                                     const ProcessStop* stop, bool as_url) {
    const std::vector<std::string> args = {request, std::to_string(limits.memory_bytes), std::to_string(limits.cpu_seconds),
                                           path.string()};
    std::error_code ec;
    // A file whose size cannot be read counts as empty, leaving only the fixed part of the bound.
    const std::uint64_t bytes = std::filesystem::file_size(path, ec);
    PreviewThumbnail answer;
    answer.outer = picture_outer_bound(ec ? 0 : bytes, limits);
    CappedRun run = run_capped(program, args, std::nullopt, out_cap, stop, std::chrono::seconds(limits.stall_seconds),
                               answer.outer);
    using Outcome = CappedRun::Outcome;
    if (run.outcome == Outcome::stopped) {
        answer.kind = PreviewThumbnail::Kind::stopped;
    } else if (run.outcome == Outcome::stalled) {
        answer.kind = PreviewThumbnail::Kind::stalled;
    } else if (run.outcome == Outcome::overdue) {
        answer.kind = PreviewThumbnail::Kind::overdue;
    } else if (run.outcome != Outcome::exited) {
        answer.kind = PreviewThumbnail::Kind::none;
    } else if (run.exit_code == 0 && !run.out.empty()) {
        answer.kind = PreviewThumbnail::Kind::shown;
        if (as_url)
            answer.data_url = data_url("image/png", std::span(reinterpret_cast<const std::uint8_t*>(run.out.data()), run.out.size()));
        else
            answer.png = std::move(run.out);
    } else if (run.exit_code == kPictureTooManyPixelsExit) {
        answer.kind = PreviewThumbnail::Kind::too_many_pixels;
    } else if (run.exit_code == kPictureOutOfMemoryExit) {
        answer.kind = PreviewThumbnail::Kind::too_much_memory;
    } else if (run.exit_code == 128 + SIGXCPU || run.exit_code == 128 + SIGKILL) {
        // Past the soft processor limit comes SIGXCPU, past the hard one SIGKILL.
        answer.kind = PreviewThumbnail::Kind::too_long;
    } else if (run.exit_code == 128 + SIGABRT && run.err.find("allocat") != std::string::npos) {
        // GLib and Rust end the process this way when an allocation fails.
        answer.kind = PreviewThumbnail::Kind::too_much_memory;
    } else {
        answer.kind = PreviewThumbnail::Kind::none;
    }
    return answer;
}

}  // namespace

// Returns nothing for a zero side or a buffer not exactly width * height * 4 bytes; the encoder
// context is freed on every path after it is made.
std::optional<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                         std::span<const std::uint8_t> rgba) {
    if (width == 0 || height == 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) return std::nullopt;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx == nullptr) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> out;
    // Encoding to a buffer lets spng_get_png_buffer hand the finished bytes back below.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    // Made to be drawn at once by the page, not kept: the quickest deflate and no filters, which
    // cost more time than the bytes they save here.
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    spng_ihdr header{};
    header.width = width;
    header.height = height;
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (spng_set_ihdr(ctx, &header) == 0 &&
        spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        std::size_t length = 0;
        int error = 0;
        // The buffer belongs to the caller once returned, so it is copied out and then freed.
        if (void* png = spng_get_png_buffer(ctx, &length, &error); png && error == 0) {
            const auto* bytes = static_cast<const std::uint8_t*>(png);
            out.emplace(bytes, bytes + length);
            std::free(png);
        }
    }
    spng_ctx_free(ctx);
    return out;
}

// The lowercase hex MD5 of the URI plus .png, the name cached_thumbnail looks up in each size
// folder.
std::string thumbnail_cache_name(std::string_view uri) {
    GText sum(g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(uri.data()), uri.size()));
    return std::string(sum.get()) + ".png";
}

// The cached entry is taken at any size; fit only shrinks, so a small cached entry stays small.
std::optional<std::vector<std::uint8_t>> shell_thumbnail_png(const std::filesystem::path& path, std::uint32_t size,
                                                             ThumbnailRefusal* refusal) {
    return picture_png(path, square(size), cached_thumbnail(path), refusal);
}

std::optional<std::vector<std::uint8_t>> window_picture_png(const std::filesystem::path& path, PictureBox box,
                                                            ThumbnailRefusal* refusal) {
    box = clamped(box);
    // A cached entry smaller on both sides than the box is dropped so the file is decoded larger:
    // for a 1920 x 1080 box a 1024 x 768 entry is dropped, a 2048 x 1536 one kept and scaled down.
    Pixbuf cached = cached_thumbnail(path);
    if (cached && static_cast<std::uint32_t>(gdk_pixbuf_get_width(cached.get())) < box.width &&
        static_cast<std::uint32_t>(gdk_pixbuf_get_height(cached.get())) < box.height)
        cached.reset();
    return picture_png(path, box, std::move(cached), refusal);
}

// Decodes in this process with no limits and no refusal, at the preview size.
std::optional<std::string> make_thumbnail_data_url(const std::filesystem::path& path) {
    auto png = shell_thumbnail_png(path, kPreviewSize);
    if (!png) return std::nullopt;
    return data_url("image/png", *png);
}

// The picture program is looked for beside the running executable; if that link cannot be read,
// only its bare name is used.
std::filesystem::path picture_program() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "brisklet-picture";
    return self.parent_path() / "brisklet-picture";
}

// Asks for a square at the preview size, caps the output at kMaxThumbnailPng and returns the PNG
// as a data URL.
PreviewThumbnail preview_thumbnail(const std::filesystem::path& program, const std::filesystem::path& path,
                                   const DecodeLimits& limits, const ProcessStop* stop) {
    return run_picture_program(program, path, std::to_string(kPreviewSize), kMaxThumbnailPng, limits, stop, true);
}

PreviewThumbnail preview_picture(const std::filesystem::path& program, const std::filesystem::path& path,
                                 PictureBox box, const DecodeLimits& limits, const ProcessStop* stop) {
    box = clamped(box);
    // The PNG of the box's pixels stays below their size plus what the format adds per row.
    const std::uint64_t cap = std::max<std::uint64_t>(kMaxThumbnailPng, std::uint64_t{box.width + 1} * 4 * box.height + (1ull << 20));
    return run_picture_program(program, path, std::to_string(box.width) + "x" + std::to_string(box.height), cap, limits,
                               stop, false);
}

// "256" gives a 256 x 256 square that is not a window; "800x600" gives a window of 800 x 600. Each
// side must be all digits within 1..kThumbnailMaxSide.
std::optional<PictureRequest> read_picture_request(std::string_view text) {
    const auto number = [](std::string_view part, std::uint32_t& out) {
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
        return error == std::errc() && end == part.data() + part.size() && out >= 1 && out <= kThumbnailMaxSide;
    };
    PictureRequest request;
    // Only the first 'x' splits: in "800x600x2" the height text "600x2" is not all digits, so the
    // request is rejected.
    const std::size_t by = text.find('x');
    if (by == std::string_view::npos) {
        if (!number(text, request.box.width)) return std::nullopt;
        request.box.height = request.box.width;
        return request;
    }
    if (!number(text.substr(0, by), request.box.width) || !number(text.substr(by + 1), request.box.height)) return std::nullopt;
    request.window = true;
    return request;
}

}  // namespace brisklet::platform
