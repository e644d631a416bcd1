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
    // Already in a trash: read only to tell a file outside that its other copies lie there, never
    // a copy to free nor one that stays.
    bool in_trash = false;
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

// Told after each piece of a whole-content read, with the file's path and the bytes read so far;
// tests set it to write to a file between two reads. Nothing by default.
using WholeReadHook = void (*)(const std::string& path, std::uint64_t read);
void set_whole_read_hook(WholeReadHook hook);

// The digest of the whole content, read in `buffer`-sized pieces; counts bytes into `bytes_done`.
// Nothing when the file cannot be read or is no longer that file, or on cancel (checked per read),
// or when it changed while it was read (its change time moved).
std::optional<blake3::Digest> hash_whole_file(const std::string& path, const platform::FileIdentity& identity,
                                              std::vector<std::uint8_t>& buffer, const std::atomic<bool>& cancel,
                                              std::atomic<std::uint64_t>& bytes_done);

// Narrows the candidates by their length now (never by the bytes they take on disk, which a sparse
// copy makes smaller), samples and whole content on the shared data-parallel pool; the groups come
// ordered by wasted bytes, then length. Nothing when cancelled. With `not_compared`, the nodes of
// the files outside any trash that could not be read while another file had their length, in
// candidate order. Files in a trash are read only while a file outside has their length and
// samples; they never join a group. With `copies_in_trash`, each file outside whose only copies
// (not names of the same file) lie in a trash, as a group of that file first and those copies.
std::optional<std::vector<DuplicateGroup>> find_duplicate_groups(const std::vector<Candidate>& candidates,
                                                                 SearchProgress& progress,
                                                                 const std::atomic<bool>& cancel,
                                                                 std::vector<std::uint32_t>* not_compared = nullptr,
                                                                 std::vector<DuplicateGroup>* copies_in_trash = nullptr);

}  // namespace brisklet::duplicates
