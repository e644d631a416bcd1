#include "core/name_index/index_search.h"

#include <algorithm>
#include <array>

#include "core/content/byte_finder.h"
#include "core/name_index/ordered_candidates.h"

namespace brisklet::names {

namespace {

// Length of the Unicode white-space character (U+0009-000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000) at the start of UTF-8 `text`, or 0.
std::size_t white_space_at(std::string_view text) {
    static constexpr std::array<std::string_view, 19> kWide = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    const char c = text.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (const std::string_view wide : kWide)
        if (text.starts_with(wide)) return wide.size();
    return 0;
}

// The first position at or after `from` where `needle` starts in `text`, or npos.
std::size_t find_from(const content::ByteFinder& needle, std::string_view text, std::size_t from) {
    if (from > text.size()) return std::string_view::npos;
    const std::size_t at = needle.find(text.substr(from));
    return at == std::string_view::npos ? at : from + at;
}

// How often `needle` occurs in a sample of `text`: slices spread evenly over it.
std::size_t sampled_hits(const content::ByteFinder& needle, std::string_view text) {
    constexpr std::size_t kSlices = 16;
    constexpr std::size_t kSlice = 4096;
    std::size_t hits = 0;
    const std::size_t stride = text.size() / kSlices;
    for (std::size_t s = 0; s < kSlices; ++s) {
        const std::string_view slice = text.substr(s * stride, std::max(kSlice, needle.size()));
        for (std::size_t at = find_from(needle, slice, 0); at != std::string_view::npos;
             at = find_from(needle, slice, at + 1))
            ++hits;
    }
    return hits;
}

// The candidates of one volume in order, at most `cap`: walked from the name order, and from a
// scan of the text once the walk gives up.
class CandidateQueue {
public:
    CandidateQueue(const VolumeIndex& index, const std::vector<std::string>& terms, std::size_t cap)
        : index_(index), terms_(terms), cap_(cap), walk_(std::in_place, index, terms, cap) {}

    std::optional<SearchCandidate> next() {
        if (given_ == cap_) return std::nullopt;
        if (walk_) {
            if (auto c = walk_->next()) {
                ++given_;
                return c;
            }
            if (!walk_->gave_up()) return std::nullopt;
            // The scan finds the same candidates in the same order: go on after those given.
            walk_.reset();
            scanned_ = find_candidates(index_, terms_, cap_);
            at_ = given_;
        }
        if (at_ >= scanned_.size()) return std::nullopt;
        ++given_;
        return scanned_[at_++];
    }

private:
    const VolumeIndex& index_;
    const std::vector<std::string>& terms_;
    std::size_t cap_;
    std::optional<OrderedCandidates> walk_;
    std::vector<SearchCandidate> scanned_;
    std::size_t at_ = 0;
    std::size_t given_ = 0;
};

std::string with_one_slash(std::string_view folder) {
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    std::string out(folder);
    out += '/';
    return out;
}

}  // namespace

std::vector<std::string> split_query_terms(std::string_view query) {
    std::vector<std::string> terms;
    std::string current;
    for (std::size_t at = 0; at < query.size();) {
        if (const std::size_t space = white_space_at(query.substr(at))) {
            if (!current.empty()) terms.push_back(std::move(current));
            current.clear();
            at += space;
            continue;
        }
        current += fold_ascii(query[at]);
        ++at;
    }
    if (!current.empty()) terms.push_back(std::move(current));
    return terms;
}

std::vector<SearchCandidate> find_candidates(const VolumeIndex& index, const std::vector<std::string>& terms,
                                             std::size_t keep) {
    std::vector<SearchCandidate> kept;
    if (terms.empty() || index.entries.empty()) return kept;
    const std::string_view first = terms.front();
    const std::string_view text = index.folded_names;
    // The rarest word leads the scan: any word finds the same names, the rarest in the fewest
    // stops. Among words equally frequent in a sample of the text, the longest and then the
    // last.
    std::vector<content::ByteFinder> finders(terms.begin(), terms.end());
    std::size_t lead = 0;
    std::size_t lead_hits = 0;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const std::size_t hits = terms.size() == 1 ? 0 : sampled_hits(finders[i], text);
        if (i == 0 || hits < lead_hits || (hits == lead_hits && terms[i].size() >= terms[lead].size())) {
            lead = i;
            lead_hits = hits;
        }
    }
    const content::ByteFinder& needle = finders[lead];
    const std::vector<NameEntry>& entries = index.entries;

    // Candidates are kept to the best `keep` as they come: once twice that many are held, the
    // rest is cut and anything after the worst kept one is not taken.
    if (keep == 0) return kept;
    kept.reserve(2 * std::min(keep, kMaxCandidates));
    std::optional<SearchCandidate> worst;
    std::uint32_t cursor = 0;
    for (std::size_t hit = find_from(needle, text, 0); hit != std::string_view::npos;) {
        cursor = index.entry_holding(cursor, hit);
        const NameEntry& entry = entries[cursor];
        const std::size_t end = std::size_t{entry.name_offset} + entry.name_length;
        if (hit + needle.size() > end) {
            hit = find_from(needle, text, hit + 1);
            continue;
        }
        hit = find_from(needle, text, std::max(hit + 1, end));
        if (entry.parent == kNone) continue;
        const std::string_view name = index.folded_name_of(entry);
        const SearchCandidate candidate{entry.name_length, rank_of(name, first), cursor};
        if (worst && !candidate_before(candidate, *worst)) continue;
        bool all = true;
        for (std::size_t i = 0; i < terms.size() && all; ++i)
            if (i != lead && name.find(terms[i]) == std::string_view::npos) all = false;
        if (!all) continue;
        kept.push_back(candidate);
        if (kept.size() == 2 * keep) {
            std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(keep - 1), kept.end(),
                             candidate_before);
            kept.resize(keep);
            worst = kept.back();
        }
    }

    if (kept.size() > keep) {
        std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(keep), kept.end(), candidate_before);
        kept.resize(keep);
    }
    std::sort(kept.begin(), kept.end(), candidate_before);
    return kept;
}

namespace {

// The paths of one volume's candidates at places `skip` to `skip + take` of its order, those
// below the scope; `ended` when the order ran out before. The caller holds the index's lock.
struct CandidateBatch {
    std::vector<std::string> paths;
    std::size_t taken = 0;
    bool ended = false;
};

CandidateBatch candidate_paths(const VolumeIndex& volume, const std::vector<std::string>& terms,
                               const std::optional<std::string>& scope_prefix, std::size_t skip, std::size_t take) {
    CandidateBatch batch;
    CandidateQueue candidates(volume, terms, skip + take);
    for (std::size_t at = 0; at < skip + take; ++at) {
        const auto candidate = candidates.next();
        if (!candidate) {
            batch.ended = true;
            break;
        }
        if (at < skip) continue;
        ++batch.taken;
        const std::optional<std::string> below = volume.path_below_top(candidate->entry);
        if (!below) continue;
        std::string path = volume.path_text(*below);
        if (scope_prefix && !path.starts_with(*scope_prefix)) continue;
        batch.paths.push_back(std::move(path));
    }
    return batch;
}

}  // namespace

CheckedSearch search_indexes_checked(const std::vector<std::shared_ptr<VolumeIndex>>& indexes,
                                     std::string_view query, const std::optional<std::string>& scope,
                                     std::uint32_t limit, const PathCheck& check) {
    CheckedSearch out;
    const std::vector<std::string> terms = split_query_terms(query);
    if (terms.empty()) return out;
    const std::optional<std::string> scope_prefix =
        scope ? std::optional<std::string>(with_one_slash(*scope)) : std::nullopt;
    for (const std::shared_ptr<VolumeIndex>& volume : indexes) {
        if (out.paths.size() >= limit) break;
        if (scope_prefix && !scope_prefix->starts_with(with_one_slash(volume->root))) continue;
        // At most kMaxCandidates of a volume's names are shown; a name the check takes out does not
        // count, so the count says nothing of what was taken out. Rounds past the first grow, so
        // that names taken out in numbers cost few rounds.
        const std::size_t want = std::min<std::size_t>(limit - out.paths.size(), kMaxCandidates);
        std::size_t shown = 0;
        std::size_t taken = 0;
        for (;;) {
            CandidateBatch batch;
            {
                const std::lock_guard hold(volume->lock);
                batch = candidate_paths(*volume, terms, scope_prefix, taken, std::max(want - shown, taken));
            }
            taken += batch.taken;
            // The check may look at the drive: never under the index's lock.
            std::optional<std::vector<std::string>> kept =
                check ? check(*volume, std::move(batch.paths)) : std::optional(std::move(batch.paths));
            if (!kept) {
                out.not_answering.push_back(volume->root);
                break;
            }
            for (std::string& path : *kept) {
                if (shown == want) break;
                out.paths.push_back(std::move(path));
                ++shown;
            }
            if (shown == want || batch.ended) break;
        }
    }
    return out;
}

std::vector<std::string> search_indexes(const std::vector<std::shared_ptr<VolumeIndex>>& indexes,
                                        std::string_view query, const std::optional<std::string>& scope,
                                        std::uint32_t limit, const std::function<bool(const std::string& path)>& shown) {
    PathCheck check;
    if (shown)
        check = [&shown](const VolumeIndex&, std::vector<std::string> paths) -> std::optional<std::vector<std::string>> {
            std::erase_if(paths, [&](const std::string& path) { return !shown(path); });
            return paths;
        };
    return search_indexes_checked(indexes, query, scope, limit, check).paths;
}

std::vector<std::string> search_volume_indexes(VolumeIndexes& table, std::string_view query,
                                               const std::optional<std::string>& scope, std::uint32_t limit) {
    return search_indexes(table.ensure(), query, scope, limit);
}

std::vector<std::string> search_volume_indexes(std::string_view query, const std::optional<std::string>& scope,
                                               std::uint32_t limit) {
    return search_volume_indexes(process_volume_indexes(), query, scope, limit);
}

void serve_search_request(std::uint32_t id, const fastmode::request::Search& request, platform::ByteStream& stream,
                          std::mutex& writer_lock, VolumeIndexes& table) {
    fastmode::response::Found found;
    found.paths = search_indexes(table.ensure(&found.refused), request.query, request.scope,
                                 std::min(request.limit, kMaxServedResults));
    const std::lock_guard hold(writer_lock);
    (void)fastmode::send_response(stream, id, found);
}

}  // namespace brisklet::names
