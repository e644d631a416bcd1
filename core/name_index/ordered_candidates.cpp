#include "core/name_index/ordered_candidates.h"

#include <algorithm>

namespace brisklet::names {

namespace {

// A scan of the text costs about as much as looking at this share of the names one by one,
// which is what the walk may spend.
constexpr std::size_t kStepShare = 64;
constexpr std::size_t kFewestSteps = 4096;
// How often the walk checks its pace.
constexpr std::size_t kPaceCheck = 1024;

}  // namespace

OrderedCandidates::OrderedCandidates(const VolumeIndex& index, std::vector<std::string> terms, std::size_t wanted)
    : index_(index), terms_(std::move(terms)), wanted_(std::max<std::size_t>(wanted, 1)) {
    const NameOrder& order = index.order;
    step_budget_ = std::max(kFewestSteps, order.by_length.size() / kStepShare);
    const std::string& first = terms_.front();
    const auto group = static_cast<unsigned char>(first.front());
    for (const std::string& term : terms_) shortest_name_ = std::max(shortest_name_, term.size());
    at_ = first_long_enough(order.by_first, order.first_start[group], order.first_start[group + 1]);
    end_ = order.first_start[group + 1];
    const std::string_view after_first = std::string_view(first).substr(1);
    next_mask_ = NameOrder::next_bytes_mask(after_first.size());
    next_want_ = NameOrder::next_bytes_of(after_first) & next_mask_;
    for (std::size_t e = order.end; e < index.entries.size(); ++e)
        if (const auto c = candidate(static_cast<std::uint32_t>(e))) unlisted_.push_back(*c);
    std::sort(unlisted_.begin(), unlisted_.end(), candidate_before);
}

std::optional<SearchCandidate> OrderedCandidates::candidate(std::uint32_t entry) const {
    const NameEntry& e = index_.entries[entry];
    if (e.parent == kNone) return std::nullopt;
    const std::string_view name = index_.folded_name_of(e);
    for (const std::string& term : terms_)
        if (name.find(term) == std::string_view::npos) return std::nullopt;
    return SearchCandidate{e.name_length, rank_of(name, terms_.front()), entry};
}

// The first position in list[from, to) (ordered by length) whose name is long enough to hold
// every term.
std::size_t OrderedCandidates::first_long_enough(const std::vector<std::uint32_t>& list, std::size_t from,
                                                  std::size_t to) const {
    while (from < to) {
        const std::size_t mid = from + (to - from) / 2;
        if (index_.entries[list[mid]].name_length < shortest_name_) from = mid + 1;
        else to = mid;
    }
    return from;
}

// Asks for the entries and names the walk reaches a few steps later, so that the memory
// reads of several steps overlap.
void OrderedCandidates::prefetch(const std::vector<std::uint32_t>& list, std::size_t at) const {
    constexpr std::size_t kEntriesAhead = 32;
    constexpr std::size_t kNamesAhead = 16;
    if (at + kEntriesAhead < list.size()) __builtin_prefetch(&index_.entries[list[at + kEntriesAhead]]);
    if (at + kNamesAhead < list.size())
        __builtin_prefetch(index_.folded_names.data() + index_.entries[list[at + kNamesAhead]].name_offset);
}

bool OrderedCandidates::spend_step() {
    ++steps_;
    // Out of budget, or at this pace the wanted candidates would take more than the budget.
    const bool slow = steps_ % kPaceCheck == 0 && found_ * step_budget_ < wanted_ * steps_;
    if (steps_ <= step_budget_ && !slow) return true;
    phase_ = Phase::gave_up;
    return false;
}

std::optional<SearchCandidate> OrderedCandidates::next_listed() {
    const NameOrder& order = index_.order;
    if (phase_ == Phase::first_word) {
        // The first byte's group, shortest first: its names equal to the first word come
        // before the longer ones that begin with it.
        while (at_ < end_) {
            // The next two bytes of the name, kept beside the list, pass most names over.
            while (at_ < end_ && (order.next_bytes[at_] & next_mask_) != next_want_) ++at_;
            if (at_ == end_) break;
            if (!spend_step()) return std::nullopt;
            const auto c = candidate(order.by_first[at_++]);
            if (c && c->rank < 2) return c;
        }
        phase_ = Phase::others;
        end_ = order.by_length.size();
        at_ = first_long_enough(order.by_length, 0, end_);
    }
    if (phase_ == Phase::others) {
        while (at_ < end_) {
            if (!spend_step()) return std::nullopt;
            prefetch(order.by_length, at_);
            const auto c = candidate(order.by_length[at_++]);
            if (c && c->rank == 2) return c;
        }
        phase_ = Phase::done;
    }
    return std::nullopt;
}

std::optional<SearchCandidate> OrderedCandidates::next() {
    if (!listed_ && (phase_ == Phase::first_word || phase_ == Phase::others)) {
        listed_ = next_listed();
        if (listed_) ++found_;
    }
    if (phase_ == Phase::gave_up) return std::nullopt;
    if (unlisted_at_ < unlisted_.size() && (!listed_ || candidate_before(unlisted_[unlisted_at_], *listed_)))
        return unlisted_[unlisted_at_++];
    const auto c = listed_;
    listed_.reset();
    return c;
}

}  // namespace brisklet::names
