#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::shell {

// How the asset scheme answers a request for a file of `size` bytes: the whole file (200), one
// byte range of it (206, with its Content-Range), or nothing when the range starts past the end
// (416, Content-Range "bytes */size").
struct AssetRange {
    int status = 200;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::string content_range;  // empty for 200
};

// At most this many bytes go out for one range; an open or longer range is answered with its
// first part, as HTTP allows.
inline constexpr std::uint64_t kMaxRangeBytes = 8ull << 20;

// The answer to a "Range" header (none: no header). Only one "bytes=" range is honoured: "a-b",
// "a-" and "-n" (the last n bytes); a header that cannot be read, or holds several ranges, gets
// the whole file.
AssetRange asset_range(std::optional<std::string_view> range_header, std::uint64_t size);

// One range of an answer that holds several.
struct AssetPart {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool operator==(const AssetPart&) const = default;
};

// At most this many ranges of one request are answered.
inline constexpr std::size_t kMaxRanges = 1024;

// The ranges a "Range" header asks for when it asks for several ("bytes=a-b,c-d,-n"), answered in
// one multipart/byteranges body: nullopt for no header, one range, or one that cannot be read (the
// cases of asset_range). They go out in the order asked, a range past the end left out, at most
// kMaxRanges of them and kMaxRangeBytes in all: the range that passes the bytes is answered with
// its first part and those after it are left out, for the asker to ask again. None left: 416.
std::optional<std::vector<AssetPart>> asset_ranges(std::optional<std::string_view> range_header, std::uint64_t size);

// Reads up to `length` bytes from `start` into `out`: how many were read (fewer when the file
// ended), nullopt when the file cannot be read.
using PartReader = std::function<std::optional<std::uint64_t>(std::uint64_t start, std::uint64_t length, char* out)>;

// The multipart/byteranges body of `parts` of a file of `size` bytes and `mime_type`, each part
// with its own Content-Range, between lines of `boundary`; nullopt when a part cannot be read or
// comes short.
std::optional<std::string> byteranges_body(const std::vector<AssetPart>& parts, std::uint64_t size,
                                           std::string_view mime_type, std::string_view boundary,
                                           const PartReader& read);

}  // namespace brisklet::shell

#include <utility>
#include <vector>

namespace brisklet::shell {

// The headers every answer of the asset scheme and the media server carries for a file, the same
// for every type it is served as: a file is shown, never run. No script, connection, form, frame
// or plugin in what is served, its type is never sniffed from its bytes, and it is put in a
// sandbox of its own origin. The pages read a file (a PDF too) as data and show it themselves.
std::vector<std::pair<std::string, std::string>> asset_policy_headers(std::string_view mime_type);

}  // namespace brisklet::shell
