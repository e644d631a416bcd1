#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

// A picture's size as its header states it, read from the first bytes of the file without
// decoding anything: PNG, GIF, BMP, JPEG, WebP, TIFF, XPM, and TGA (which has no signature, so
// only for a name ending ".tga").
namespace brisklet::platform {

struct PictureSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t pixels() const { return width * height; }
    bool operator==(const PictureSize&) const = default;
};

// How much of a file picture_size looks at: a JPEG's frame header may follow large metadata.
inline constexpr std::size_t kPictureHeadBytes = 256 * 1024;

// The size stated by `head` (the file's first bytes); none for a kind not listed above or a
// header cut short or malformed.
std::optional<PictureSize> picture_size(std::string_view head, std::string_view extension);

// picture_size of the file's first kPictureHeadBytes; none when it cannot be read.
std::optional<PictureSize> file_picture_size(const std::filesystem::path& path);

}  // namespace brisklet::platform
