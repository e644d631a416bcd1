#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capped_process.h"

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
// pixels a side, for a picture over 100 million pixels, refused from its header, and for one whose
// decoding ran out of memory; `refusal` is told which of the last two it was. Decodes in this
// process: a preview runs it in a process of its own (preview_thumbnail).
enum class ThumbnailRefusal { none, too_many_pixels, out_of_memory };
std::optional<std::vector<std::uint8_t>> shell_thumbnail_png(const std::filesystem::path& path, std::uint32_t size,
                                                             ThumbnailRefusal* refusal = nullptr);

// The box a picture is fitted into, in pixels: never enlarged, its proportions kept.
struct PictureBox {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PictureBox&) const = default;
};

// The picture as a window shows it: fitted into `box` (each side 1 to kThumbnailMaxSide), with the
// same refusals as shell_thumbnail_png. The desktop's cache entry counts only when it fills the
// box on one side, so that the picture is never shown coarser than the window draws it.
std::optional<std::vector<std::uint8_t>> window_picture_png(const std::filesystem::path& path, PictureBox box,
                                                            ThumbnailRefusal* refusal = nullptr);

// shell_thumbnail_png at size 1024 as a "data:image/png;base64," URL.
std::optional<std::string> make_thumbnail_data_url(const std::filesystem::path& path);

// The picture program's exit codes for a picture over 100 million pixels and for one whose
// decoding ran out of memory.
inline constexpr int kPictureTooManyPixelsExit = 3;
inline constexpr int kPictureOutOfMemoryExit = 5;

// What the picture program may take: address space (bytes), processor time (seconds), and how
// long it may go without progress (seconds without processor time used or bytes read): however
// loaded the machine, a process that progresses is waited for.
struct DecodeLimits {
    std::uint64_t memory_bytes = 1ull << 30;
    std::uint32_t cpu_seconds = 10;
    std::uint32_t stall_seconds = 60;
};

// How long in all the picture process may run on a file of `file_bytes`, progressing or not: its
// stall bound, its processor-time limit sixteen times over (a machine many times over-busy) and
// the file read at kPictureSlowReadRate. A process that keeps making a little progress now and
// then is still ended at this bound.
inline constexpr std::uint64_t kPictureSlowReadRate = 1ull << 20;  // bytes a second
std::chrono::seconds picture_outer_bound(std::uint64_t file_bytes, const DecodeLimits& limits);

struct PreviewThumbnail {
    enum class Kind {
        shown,            // `data_url` holds the thumbnail (`png` the picture of preview_picture)
        none,             // no picture, or one that could not be read
        too_many_pixels,  // over kMaxPicturePixels by its header
        too_much_memory,  // ended at the memory limit
        too_long,         // ended at the processor-time limit
        stalled,          // ended after making no progress for the stall limit
        overdue,          // ended at its outer bound (picture_outer_bound), progressing or not
        stopped,          // the ProcessStop was stopped
    };
    Kind kind = Kind::none;
    std::chrono::seconds outer{0};  // the outer bound it ran under
    std::string data_url;
    std::string png;
};

// "brisklet-picture" beside the running program.
std::filesystem::path picture_program();

// The preview's thumbnail, made by `program` (the picture program) in a process of its own under
// `limits`: shell_thumbnail_png at 1024 as a data URL. Stopping `stop` ends that process at once.
PreviewThumbnail preview_thumbnail(const std::filesystem::path& program, const std::filesystem::path& path,
                                   const DecodeLimits& limits, const ProcessStop* stop);

// The same with window_picture_png fitted into `box` (each side clamped to 1..kThumbnailMaxSide),
// its PNG bytes as they came (in `png`): the window draws them from a file, with no text form between.
PreviewThumbnail preview_picture(const std::filesystem::path& program, const std::filesystem::path& path,
                                 PictureBox box, const DecodeLimits& limits, const ProcessStop* stop);

// The picture program's first argument: "SIZE" for a thumbnail of at most SIZE pixels a side,
// "WIDTHxHEIGHT" for window_picture_png into that box. None for anything else, a zero or a side
// over kThumbnailMaxSide.
struct PictureRequest {
    PictureBox box;
    bool window = false;
    bool operator==(const PictureRequest&) const = default;
};
std::optional<PictureRequest> read_picture_request(std::string_view text);

}  // namespace brisklet::platform
