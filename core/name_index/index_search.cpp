#include "core/name_index/index_search.h"

#include <algorithm>
#include <array>
#include <cstring>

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

bool candidate_before(const SearchCandidate& a, const SearchCandidate& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.name_length != b.name_length) return a.name_length < b.name_length;
    return a.entry < b.entry;
}

// Finds a needle by looking for its rarest byte first (by how often each byte occurs in file
// names), then comparing the whole needle around it.
class NeedleFinder {
public:
    explicit NeedleFinder(std::string_view needle) : needle_(needle) {
        for (std::size_t i = 1; i < needle.size(); ++i)
            if (commonness(needle[i]) < commonness(needle[pick_])) pick_ = i;
    }
    std::size_t size() const { return needle_.size(); }

    // The first position at or after `from` where the needle starts, or npos.
    std::size_t find(std::string_view text, std::size_t from) const {
        if (needle_.size() > text.size()) return std::string_view::npos;
        const char wanted = needle_[pick_];
        for (std::size_t at = from + pick_; at < text.size();) {
            const void* found = std::memchr(text.data() + at, static_cast<unsigned char>(wanted), text.size() - at);
            if (!found) break;
            const std::size_t hit = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
            const std::size_t start = hit - pick_;
            if (start + needle_.size() <= text.size() && text.compare(start, needle_.size(), needle_) == 0) return start;
            at = hit + 1;
        }
        return std::string_view::npos;
    }

private:
    // Lower is rarer: letters by their share of English text, then digits and separators.
    static int commonness(char c) {
        static constexpr std::string_view kLetters = "zqjxkvbpygfwmucldrhsnioate";
        if (c >= 'a' && c <= 'z') return 10 + static_cast<int>(kLetters.find(c));
        if (c >= '0' && c <= '9') return 30;
        if (c == '.' || c == '-' || c == '_' || c == ' ') return 40;
        return 0;
    }

    std::string_view needle_;
    std::size_t pick_ = 0;
};

// The entry whose text holds `offset`, searching forward from `cursor` (entries ascend by
// offset): a step at a time, then in growing strides and halving back.
std::size_t entry_holding(const std::vector<NameEntry>& entries, std::size_t cursor, std::size_t offset) {
    std::size_t stride = 1;
    while (cursor + stride < entries.size() && entries[cursor + stride].name_offset <= offset) {
        cursor += stride;
        stride *= 2;
    }
    for (; stride > 0; stride /= 2)
        if (cursor + stride < entries.size() && entries[cursor + stride].name_offset <= offset) cursor += stride;
    return cursor;
}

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

std::vector<SearchCandidate> find_candidates(const VolumeIndex& index, const std::vector<std::string>& terms) {
    std::vector<SearchCandidate> kept;
    if (terms.empty() || index.entries.empty()) return kept;
    // The longest word leads the scan; the last of equal length wins.
    std::size_t lead = 0;
    for (std::size_t i = 0; i < terms.size(); ++i)
        if (terms[i].size() >= terms[lead].size()) lead = i;
    const NeedleFinder needle(terms[lead]);
    const std::string_view first = terms.front();
    const std::string_view text = index.folded_names;
    const std::vector<NameEntry>& entries = index.entries;

    // Candidates are kept to the best kMaxCandidates as they come: once twice that many are
    // held, the rest is cut and anything after the worst kept one is not taken.
    kept.reserve(2 * kMaxCandidates);
    std::optional<SearchCandidate> worst;
    std::size_t cursor = 0;
    for (std::size_t hit = needle.find(text, 0); hit != std::string_view::npos;) {
        cursor = entry_holding(entries, cursor, hit);
        const NameEntry& entry = entries[cursor];
        const std::size_t end = std::size_t{entry.name_offset} + entry.name_length;
        if (hit + needle.size() > end) {
            hit = needle.find(text, hit + 1);
            continue;
        }
        hit = needle.find(text, std::max(hit + 1, end));
        if (entry.parent == kNone) continue;
        const std::string_view name = index.folded_name_of(entry);
        const std::uint8_t rank = name == first ? 0 : name.starts_with(first) ? 1 : 2;
        const SearchCandidate candidate{entry.name_length, rank, static_cast<std::uint32_t>(cursor)};
        if (worst && !candidate_before(candidate, *worst)) continue;
        bool all = true;
        for (std::size_t i = 0; i < terms.size() && all; ++i)
            if (i != lead && name.find(terms[i]) == std::string_view::npos) all = false;
        if (!all) continue;
        kept.push_back(candidate);
        if (kept.size() == 2 * kMaxCandidates) {
            std::nth_element(kept.begin(), kept.begin() + (kMaxCandidates - 1), kept.end(), candidate_before);
            kept.resize(kMaxCandidates);
            worst = kept.back();
        }
    }

    if (kept.size() > kMaxCandidates) {
        std::nth_element(kept.begin(), kept.begin() + kMaxCandidates, kept.end(), candidate_before);
        kept.resize(kMaxCandidates);
    }
    std::sort(kept.begin(), kept.end(), candidate_before);
    return kept;
}

std::vector<std::string> search_indexes(const std::vector<std::shared_ptr<VolumeIndex>>& indexes,
                                        std::string_view query, const std::optional<std::string>& scope,
                                        std::uint32_t limit) {
    std::vector<std::string> results;
    const std::vector<std::string> terms = split_query_terms(query);
    if (terms.empty()) return results;
    const std::optional<std::string> scope_prefix =
        scope ? std::optional<std::string>(with_one_slash(*scope)) : std::nullopt;
    for (const std::shared_ptr<VolumeIndex>& volume : indexes) {
        if (results.size() >= limit) break;
        const std::lock_guard hold(volume->lock);
        if (scope_prefix && !scope_prefix->starts_with(with_one_slash(volume->root))) continue;
        for (const SearchCandidate& candidate : find_candidates(*volume, terms)) {
            const std::optional<std::string> below = volume->path_below_top(candidate.entry);
            if (!below) continue;
            std::string path = volume->path_text(*below);
            if (scope_prefix && !path.starts_with(*scope_prefix)) continue;
            results.push_back(std::move(path));
            if (results.size() >= limit) break;
        }
    }
    return results;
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
    found.paths = search_volume_indexes(table, request.query, request.scope, std::min(request.limit, kMaxServedResults));
    const std::lock_guard hold(writer_lock);
    (void)fastmode::send_response(stream, id, found);
}

}  // namespace brisklet::names
