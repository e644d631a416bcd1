#pragma once

#include <cstdint>

namespace brisklet::platform {

// Bytes of the open file's extents that another file shares (a reflinked copy, a snapshot); 0
// where the file system does not tell.
std::uint64_t shared_extent_bytes(int fd);

}  // namespace brisklet::platform
