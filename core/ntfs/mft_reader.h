#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/ntfs/mft_listing.h"
#include "core/result.h"
#include "platform/byte_source.h"

namespace brisklet::ntfs {

// Called from worker threads, possibly at once, with (records read so far, records in table).
using MftProgress = std::function<void(std::uint64_t, std::uint64_t)>;

struct MftReadOptions {
    unsigned processors = 0;  // 0: the machine's count
    unsigned workers = 0;     // 0: derived from processors and readers; set by benchmarks
};

// Reads the whole $MFT of the volume behind `readers` (one or more positional readers of the
// same volume) with a pool of parsing workers. Setting `cancel` stops early and gives a
// listing in which unread records are zero. Errors: "NTFS: ..." texts, or the system's own.
Result<MftListing> read_volume_mft(const std::vector<std::unique_ptr<platform::ByteSource>>& readers,
                                   const std::atomic<bool>& cancel, const MftProgress& progress,
                                   MftReadOptions options = {});

}  // namespace brisklet::ntfs
