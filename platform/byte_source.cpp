/*
 * Serves positional reads from bytes held in memory, copying whatever lies between the offset and
 * the end.
 */
#include "platform/byte_source.h"

#include <algorithm>
#include <cstring>

namespace brisklet::platform {

ReadResult MemoryByteSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    // An offset at or past the end answers zero bytes with no error, which callers read as the end
    // of the source.
    if (offset >= bytes_.size()) return {};
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
    std::memcpy(out.data(), bytes_.data() + offset, count);
    return {count, 0};
}

}  // namespace brisklet::platform
