#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fastmode/messages.h"
#include "core/name_index/search_candidate.h"
#include "core/name_index/volume_index.h"
#include "core/name_index/volume_indexes.h"
#include "platform/stream_socket.h"

namespace brisklet::names {

// Most paths one helper reply carries.
inline constexpr std::uint32_t kMaxServedResults = 10000;

// The query's words: split on Unicode white space, empty pieces dropped, ASCII letters lowered.
std::vector<std::string> split_query_terms(std::string_view query);

// The candidates of one volume, best first and at most `keep`, from a scan of its text; the
// caller holds the index's lock.
std::vector<SearchCandidate> find_candidates(const VolumeIndex& index, const std::vector<std::string>& terms,
                                             std::size_t keep = kMaxCandidates);

// What a volume's candidate paths come to: those to show, or nothing when they could not be
// checked (the volume's drive does not answer). Called without the index's lock.
using PathCheck =
    std::function<std::optional<std::vector<std::string>>(const VolumeIndex& volume, std::vector<std::string> paths)>;

struct CheckedSearch {
    std::vector<std::string> paths;
    std::vector<std::string> not_answering;  // roots of the volumes whose check gave nothing
};

// Full paths of names holding every word of `query`, best first, volume after volume in the
// given order, at most `limit` in all and kMaxCandidates of each volume; with a scope, only what
// lies below that folder. With `check`, only the paths it keeps count and are given: the
// candidates are taken under the index's lock in rounds and checked outside it; a volume whose
// check gives nothing ends there, its paths of earlier rounds kept, and is named.
CheckedSearch search_indexes_checked(const std::vector<std::shared_ptr<VolumeIndex>>& indexes,
                                     std::string_view query, const std::optional<std::string>& scope,
                                     std::uint32_t limit, const PathCheck& check = {});

// search_indexes_checked's paths; with `shown`, only the paths it accepts.
std::vector<std::string> search_indexes(const std::vector<std::shared_ptr<VolumeIndex>>& indexes,
                                        std::string_view query, const std::optional<std::string>& scope,
                                        std::uint32_t limit,
                                        const std::function<bool(const std::string& path)>& shown = {});

// The same over a table's present volumes, building missing indexes first (an empty query
// only builds).
std::vector<std::string> search_volume_indexes(VolumeIndexes& table, std::string_view query,
                                               const std::optional<std::string>& scope, std::uint32_t limit);
std::vector<std::string> search_volume_indexes(std::string_view query, const std::optional<std::string>& scope,
                                               std::uint32_t limit);

// Answers one Search request with a Found reply under its id, at most `kMaxServedResults`
// paths; the reply is written under `writer_lock` and a failed send is ignored.
void serve_search_request(std::uint32_t id, const fastmode::request::Search& request, platform::ByteStream& stream,
                          std::mutex& writer_lock, VolumeIndexes& table = process_volume_indexes());

}  // namespace brisklet::names
