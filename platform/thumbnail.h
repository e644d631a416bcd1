#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A file's thumbnail as PNG bytes: the desktop's thumbnail cache when it holds a current one,
// else the picture itself, decoded here and fitted to the size.
namespace brisklet::platform {

// Pictures wider or taller than this are no thumbnail.
inline constexpr std::uint32_t kThumbnailMaxSide = 4096;
// Pictures with more pixels than this are refused from their header, before any decoding.
inline constexpr std::uint64_t kMaxPicturePixels = 100'000'000;

// The alpha step on RGBA pixels: when every alpha is 0 the picture is made opaque; otherwise,
// for premultiplied pixels, each colour of a pixel whose alpha a lies between 1 and 254 becomes
// min(255, (c * 255 + a / 2) / a).
void straighten_alpha(std::span<std::uint8_t> rgba, bool premultiplied);

// PNG of 8-bit RGBA pixels (colour type 6, no interlace); none when encoding fails.
std::optional<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                         std::span<const std::uint8_t> rgba);

// The file name of a thumbnail in the freedesktop cache: the MD5 of the file's URI in lower-case
// hexadecimal, then ".png".
std::string thumbnail_cache_name(std::string_view uri);

// The thumbnail of the file at most `size` pixels on its longer side, never enlarged; none for a
// file that is no picture and has no current cache entry, for an empty picture or one over 4096
// pixels a side, and for a picture over 100 million pixels.
std::optional<std::vector<std::uint8_t>> shell_thumbnail_png(const std::filesystem::path& path, std::uint32_t size);

// shell_thumbnail_png at size 1024 as a "data:image/png;base64," URL.
std::optional<std::string> make_thumbnail_data_url(const std::filesystem::path& path);

}  // namespace brisklet::platform
