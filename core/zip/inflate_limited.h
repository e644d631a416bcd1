#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brisklet::zip {

// Inflates raw DEFLATE data (no zlib header) into at most `limit` bytes.
// None when the data is corrupt or ends before its final block, or when the output
// would pass the limit; the limit holds while inflating, whatever a header claimed.
// `size_hint` only sizes the first buffer. Buffer is std::string or std::vector<std::uint8_t>.
template <class Buffer>
std::optional<Buffer> inflate_raw_limited(std::span<const std::uint8_t> compressed, std::uint64_t limit,
                                          std::uint64_t size_hint = 0);

extern template std::optional<std::string> inflate_raw_limited<std::string>(
    std::span<const std::uint8_t>, std::uint64_t, std::uint64_t);
extern template std::optional<std::vector<std::uint8_t>> inflate_raw_limited<std::vector<std::uint8_t>>(
    std::span<const std::uint8_t>, std::uint64_t, std::uint64_t);

}  // namespace brisklet::zip
