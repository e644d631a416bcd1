#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/name_index/search_candidate.h"
#include "core/name_index/volume_index.h"

namespace brisklet::names {

// The candidates of a query one at a time, best first, walked from the index's name order:
// first the names that begin with the first word (from its first byte's group, shortest
// first), then every other name shortest first; names appended since the order was made are
// merged in. A word that occurs in many names, as every word of one or two letters does, has
// its best few hundred matches at the front of the lists. When matches turn out too rare for
// that the walk gives up, and the caller scans the text instead. The caller holds the index's
// lock.
class OrderedCandidates {
public:
    // `wanted`: how many candidates the caller expects to take; the walk gives up when its pace
    // says that finding them would cost more than a scan.
    OrderedCandidates(const VolumeIndex& index, std::vector<std::string> terms, std::size_t wanted);

    // The next candidate; nothing when there are no more or the walk gave up.
    std::optional<SearchCandidate> next();
    bool gave_up() const { return phase_ == Phase::gave_up; }

private:
    enum class Phase { first_word, others, done, gave_up };

    std::optional<SearchCandidate> candidate(std::uint32_t entry) const;
    std::optional<SearchCandidate> next_listed();
    bool spend_step();
    void prefetch(const std::vector<std::uint32_t>& list, std::size_t at) const;
    std::size_t first_long_enough(const std::vector<std::uint32_t>& list, std::size_t from, std::size_t to) const;

    const VolumeIndex& index_;
    std::vector<std::string> terms_;
    std::size_t wanted_;
    std::size_t shortest_name_ = 0;  // the longest term: no shorter name holds every term
    std::uint16_t next_want_ = 0;    // the first term's second and third bytes, as in next_bytes
    std::uint16_t next_mask_ = 0;
    Phase phase_ = Phase::first_word;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    std::size_t steps_ = 0;
    std::size_t step_budget_ = 0;
    std::size_t found_ = 0;                   // candidates the lists gave so far
    std::optional<SearchCandidate> listed_;   // the next one from the lists, taken ahead
    std::vector<SearchCandidate> unlisted_;   // candidates among the appended names, in order
    std::size_t unlisted_at_ = 0;
};

}  // namespace brisklet::names
