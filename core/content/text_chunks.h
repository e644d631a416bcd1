#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/content/needles.h"

namespace brisklet::content {

inline constexpr std::size_t kChunkBytes = 256 * 1024;

// Asked between chunks; true stops reading (the file then counts as not matched).
using CancelTest = std::function<bool()>;

// Whether an 8-bit chunk reads as UTF-8: up to 3 leading continuation bytes (the end of a
// character cut by the chunk boundary) are passed over, and a sequence cut short by the chunk's
// end is no fault.
bool chunk_is_utf8(std::string_view chunk);

// Reads one file in chunks of 256 KiB and seeks every term in it. The text is recognised as
// UTF-16 by its byte-order mark, as binary by a NUL in the first chunk, otherwise as UTF-8 or the
// ANSI code page chunk by chunk. `raw` scans the bytes for each term's raw forms without any
// decoding. Reading stops once every term was found, at `byte_limit`, or when `cancelled` says so.
// `buffer` is reused from file to file; every read is added to `bytes_read`. The file is read up
// to the size it had when opened or, given `listed_size` (what the folder listing that found it
// as a regular file said just before), up to that size with no status read again; a file found
// shorter ends where it ends.
MatchResult read_text_chunks(const std::string& path, bool raw, std::uint64_t byte_limit, const NeedleSet& needles,
                             std::vector<char>& buffer, const CancelTest& cancelled,
                             std::atomic<std::uint64_t>& bytes_read,
                             std::optional<std::uint64_t> listed_size = std::nullopt);

}  // namespace brisklet::content
