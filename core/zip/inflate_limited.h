#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::zip {

// Inflates raw DEFLATE data (no zlib header) into at most `limit` bytes.
// None when the data is corrupt or ends before its final block, or when the output
// would pass the limit; the limit holds while inflating, whatever a header claimed.
// `size_hint` only sizes the first buffer. Buffer is std::string or std::vector<std::uint8_t>.
template <class Buffer>
std::optional<Buffer> inflate_raw_limited(std::span<const std::uint8_t> compressed, std::uint64_t limit,
                                          std::uint64_t size_hint = 0);

// How a reading in pieces ended.
enum class PiecesEnd {
    complete,  // every byte was handed over
    limit,     // the data goes on past the limit; what came before it was handed over
    stopped,   // the taker asked to stop
    corrupt,   // the data is damaged or ends before its final block; what came before was handed over
};

// Inflates raw DEFLATE data through a buffer of `window` bytes, handing each piece to `take`
// (false stops), at most `limit` bytes in all: never more than the window is held.
PiecesEnd inflate_raw_pieces(std::span<const std::uint8_t> compressed, std::uint64_t limit, std::size_t window,
                             const std::function<bool(std::string_view piece)>& take);

extern template std::optional<std::string> inflate_raw_limited<std::string>(
    std::span<const std::uint8_t>, std::uint64_t, std::uint64_t);
extern template std::optional<std::vector<std::uint8_t>> inflate_raw_limited<std::vector<std::uint8_t>>(
    std::span<const std::uint8_t>, std::uint64_t, std::uint64_t);

}  // namespace brisklet::zip
