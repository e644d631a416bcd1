#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A picture's size as its headers state it, read without decoding anything: PNG, GIF, BMP, JPEG,
// WebP, TIFF, XPM, ICO and CUR, TGA (which has no signature, so only for a name ending ".tga"),
// and the pictures an SVG holds inline as data: addresses.
namespace brisklet::platform {

struct PictureSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t pixels() const { return width * height; }
    bool operator==(const PictureSize&) const = default;
};

// Up to `size` bytes of the picture from `offset` on: fewer at its end, none past it or on a failure.
using PictureBytes = std::function<std::string(std::uint64_t offset, std::size_t size)>;

// At most this much of a file is read to find its sizes; a header past it is left unread.
inline constexpr std::uint64_t kPictureReadBytes = 64ull << 20;

// The size the picture's headers state, wherever in the file they sit: a JPEG's frame header
// after any amount of metadata, the canvas every GIF frame needs (a frame may pass the logical
// screen), the largest picture of an ICO or CUR (PNG or BMP inside), the largest picture inline
// in an SVG. Headers past kPictureReadBytes count as absent, so a size may be less than the
// decoder needs, never more. None for a kind not listed above, or a header cut short or malformed.
std::optional<PictureSize> picture_size(const PictureBytes& read, std::string_view extension);

// picture_size of bytes held whole.
std::optional<PictureSize> picture_size(std::string_view bytes, std::string_view extension);

// picture_size of the file; none when it cannot be read.
std::optional<PictureSize> file_picture_size(const std::filesystem::path& path);

}  // namespace brisklet::platform
