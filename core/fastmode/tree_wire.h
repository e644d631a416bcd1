#pragma once

#include <cstddef>

#include "core/fastmode/payload.h"
#include "core/result.h"
#include "core/scan/raw_folder.h"

namespace brisklet::fastmode {

// Minimum encoded sizes, which bound a list count before the list is read.
inline constexpr std::size_t kMinFileBytes = 20;    // name, size, modified
inline constexpr std::size_t kMinFolderBytes = 45;  // name, modified, small size and count, own size, denied, two counts
// Folders accepted below the top folder of a tree.
inline constexpr std::size_t kMaxTreeDepth = 4096;

// Appends a folder and everything below it, depth-first (pre-order). An explicit stack
// stands in for recursion, so any depth encodes.
void encode_tree_node(const scan::RawFolder& folder, PayloadWriter& out);

// Reads a folder written by encode_tree_node at `depth` (the top of a tree is 0): "tree too
// deep" for a folder more than 4096 levels below the top, and the cursor's own errors.
Result<scan::RawFolder> decode_tree_node(PayloadCursor& in, std::size_t depth = 0);

}  // namespace brisklet::fastmode
