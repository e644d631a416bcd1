#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/blake3/blake3.h"
#include "core/duplicates/groups.h"
#include "platform/content_file.h"

namespace brisklet::duplicates {

// One file handed to the search: its path, the size the scan recorded (the bytes it takes on
// disk) and its node in the tree.
struct Candidate {
    std::string path;
    std::uint64_t recorded_size = 0;
    std::uint32_t node = 0;
};

enum class Stage : std::uint8_t { sampling = 0, hashing = 1 };

// Counters of a running search, read loosely by the progress ticker and the status method.
struct SearchProgress {
    std::atomic<std::uint64_t> files_done{0};
    std::atomic<std::uint64_t> files_total{0};
    std::atomic<std::uint64_t> bytes_done{0};
    std::atomic<std::uint64_t> bytes_total{0};
    std::atomic<Stage> stage{Stage::sampling};
};

// The digest of the size and the sampled blocks of the regular file `identity` names; nothing when
// it cannot be opened, measured or read, or is no longer that file.
std::optional<blake3::Digest> sample_file(const std::string& path, const platform::FileIdentity& identity);

// The digest of the whole content, read in `buffer`-sized pieces; counts bytes into `bytes_done`.
// Nothing when the file cannot be read or is no longer that file, or on cancel (checked per read),
// or when it changed while it was read (its change time moved).
std::optional<blake3::Digest> hash_whole_file(const std::string& path, const platform::FileIdentity& identity,
                                              std::vector<std::uint8_t>& buffer, const std::atomic<bool>& cancel,
                                              std::atomic<std::uint64_t>& bytes_done);

// Narrows the candidates by their length now (never by the bytes they take on disk, which a sparse
// copy makes smaller), samples and whole content on the shared data-parallel pool; the groups come
// ordered by wasted bytes, then length. Nothing when cancelled. With `not_compared`, the nodes of
// the files that could not be read while another file had their length, in candidate order.
std::optional<std::vector<DuplicateGroup>> find_duplicate_groups(const std::vector<Candidate>& candidates,
                                                                 SearchProgress& progress,
                                                                 const std::atomic<bool>& cancel,
                                                                 std::vector<std::uint32_t>* not_compared = nullptr);

}  // namespace brisklet::duplicates
