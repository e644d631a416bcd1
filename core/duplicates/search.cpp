#include "core/duplicates/search.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>

#include "core/duplicates/samples.h"
#include "core/saturating.h"

namespace brisklet::duplicates {
namespace {

constexpr std::size_t kHashBuffer = blake3::kReadBytes;

std::atomic<WholeReadHook> g_whole_read_hook{nullptr};

// A candidate that passed the recheck: its index in the candidate list and what the path is now.
struct Live {
    std::size_t index;
    platform::FileIdentity identity;
    blake3::Digest digest{};
};

std::string size_key(std::uint64_t size) { return std::string(reinterpret_cast<const char*>(&size), sizeof size); }

std::string digest_key(const Live& l) {
    std::string key = size_key(l.identity.size);
    key.append(reinterpret_cast<const char*>(l.digest.data()), l.digest.size());
    return key;
}

// Keeps the members of groups of two or more by `key` that hold a file outside any trash, in list
// order: a file in a trash is read no further than a file outside that may be its copy.
template <class KeyOf>
std::vector<Live> keep_grouped(std::vector<Live> live, const std::vector<Candidate>& candidates, KeyOf key_of) {
    std::vector<std::string> keys;
    keys.reserve(live.size());
    for (const auto& l : live) keys.push_back(key_of(l));
    std::vector<bool> keep(live.size());
    for (const auto& g : group_indices(keys)) {
        if (std::all_of(g.begin(), g.end(), [&](std::size_t i) { return candidates[live[i].index].in_trash; })) continue;
        for (auto i : g) keep[i] = true;
    }
    std::vector<Live> out;
    for (std::size_t i = 0; i < live.size(); ++i)
        if (keep[i]) out.push_back(live[i]);
    return out;
}

// Runs `digest_of(live)` for every entry on the pool, one file per unit of work, and keeps those
// that produced a digest, in list order.
template <class DigestOf>
std::vector<Live> digest_all(const std::vector<Live>& live, DigestOf digest_of) {
    std::vector<std::optional<blake3::Digest>> results(live.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, live.size(), 1), [&](const auto& range) {
        for (auto i = range.begin(); i != range.end(); ++i) results[i] = digest_of(live[i]);
    });
    std::vector<Live> out;
    for (std::size_t i = 0; i < live.size(); ++i) {
        if (!results[i]) continue;
        out.push_back(live[i]);
        out.back().digest = *results[i];
    }
    return out;
}

DuplicateFile file_of(const Live& l, const Candidate& candidate, std::uint64_t shared_bytes = 0) {
    return {l.identity.inode, candidate.node, candidate.recorded_size, shared_bytes, l.identity.device};
}

// The group of the one file outside and its copies in a trash; another name of that same file in a
// trash is no copy of it.
void add_copies_in_trash(const std::vector<Live>& live, const std::vector<Candidate>& candidates, std::size_t outside,
                         const std::vector<std::size_t>& trashed, std::vector<DuplicateGroup>& out) {
    const Live& kept = live[outside];
    DuplicateGroup group;
    group.length = kept.identity.size;
    group.files.push_back(file_of(kept, candidates[kept.index]));
    for (auto i : trashed) {
        const Live& copy = live[i];
        if (copy.identity.device == kept.identity.device && copy.identity.inode == kept.identity.inode) continue;
        group.files.push_back(file_of(copy, candidates[copy.index]));
    }
    if (group.files.size() >= 2) out.push_back(std::move(group));
}

}  // namespace

void set_whole_read_hook(WholeReadHook hook) { g_whole_read_hook = hook; }

std::optional<blake3::Digest> sample_file(const std::string& path, const platform::FileIdentity& identity) {
    auto file = platform::ContentFile::open(path, identity);
    if (!file) return std::nullopt;
    auto size = file->size();
    if (!size) return std::nullopt;
    return sample_digest(*size, [&](std::uint64_t offset, std::uint8_t* buf, std::size_t len) {
        return file->read_at(offset, buf, len);
    });
}

std::optional<blake3::Digest> hash_whole_file(const std::string& path, const platform::FileIdentity& identity,
                                              std::vector<std::uint8_t>& buffer, const std::atomic<bool>& cancel,
                                              std::atomic<std::uint64_t>& bytes_done) {
    auto file = platform::ContentFile::open(path, identity);
    if (!file) return std::nullopt;
    const std::optional<std::uint64_t> before = file->change_time_ns();
    if (!before) return std::nullopt;
    file->expect_sequential();
    blake3::Hasher hasher;
    std::uint64_t read = 0;
    for (;;) {
        if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
        auto n = file->read(buffer.data(), buffer.size());
        if (!n) return std::nullopt;
        if (*n == 0) break;
        hasher.update(buffer.data(), *n);
        bytes_done.fetch_add(*n, std::memory_order_relaxed);
        read += *n;
        if (const WholeReadHook hook = g_whole_read_hook.load(std::memory_order_relaxed)) hook(path, read);
    }
    // Written to while it was read: the digest is of neither what it held nor what it holds.
    if (file->change_time_ns() != before) return std::nullopt;
    return hasher.finalize();
}

std::optional<std::vector<DuplicateGroup>> find_duplicate_groups(const std::vector<Candidate>& candidates,
                                                                 SearchProgress& progress,
                                                                 const std::atomic<bool>& cancel,
                                                                 std::vector<std::uint32_t>* not_compared,
                                                                 std::vector<DuplicateGroup>* copies_in_trash) {
    // The path itself, not a link's target: only regular files go on, with their length now.
    std::vector<Live> live;
    std::vector<bool> unread(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (auto id = platform::regular_file_identity(candidates[i].path)) live.push_back({i, *id, {}});
    }
    live = keep_grouped(std::move(live), candidates, [](const Live& l) { return size_key(l.identity.size); });
    // A file read at a later stage and not read there could not be compared.
    const auto note_unread = [&](const std::vector<Live>& before, const std::vector<Live>& after) {
        std::vector<bool> read(candidates.size());
        for (const auto& l : after) read[l.index] = true;
        for (const auto& l : before)
            if (!read[l.index]) unread[l.index] = true;
    };

    progress.stage = Stage::sampling;
    progress.files_done = 0;
    progress.files_total = live.size();
    progress.bytes_done = 0;
    progress.bytes_total = 0;
    std::vector<Live> sampled = digest_all(live, [&](const Live& l) -> std::optional<blake3::Digest> {
        if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
        auto d = sample_file(candidates[l.index].path, l.identity);
        progress.files_done.fetch_add(1, std::memory_order_relaxed);
        return d;
    });
    if (cancel) return std::nullopt;
    note_unread(live, sampled);
    live = std::move(sampled);
    live = keep_grouped(std::move(live), candidates, digest_key);

    std::uint64_t total = 0;
    for (const auto& l : live) total = saturating_add(total, l.identity.size);
    progress.stage = Stage::hashing;
    progress.files_done = 0;
    progress.files_total = live.size();
    progress.bytes_done = 0;
    progress.bytes_total = total;
    tbb::enumerable_thread_specific<std::vector<std::uint8_t>> buffers([] { return std::vector<std::uint8_t>(kHashBuffer); });
    std::vector<Live> hashed = digest_all(live, [&](const Live& l) {
        auto d = hash_whole_file(candidates[l.index].path, l.identity, buffers.local(), cancel, progress.bytes_done);
        progress.files_done.fetch_add(1, std::memory_order_relaxed);
        return d;
    });
    if (cancel) return std::nullopt;
    note_unread(live, hashed);
    live = std::move(hashed);
    if (not_compared)
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (unread[i] && !candidates[i].in_trash) not_compared->push_back(candidates[i].node);

    std::vector<std::string> keys;
    for (const auto& l : live) keys.push_back(digest_key(l));
    std::vector<DuplicateGroup> groups;
    for (const auto& g : group_indices(keys)) {
        std::vector<std::size_t> outside;
        std::vector<std::size_t> trashed;
        for (auto i : g) (candidates[live[i].index].in_trash ? trashed : outside).push_back(i);
        if (outside.size() == 1) {
            if (copies_in_trash) add_copies_in_trash(live, candidates, outside.front(), trashed, *copies_in_trash);
            continue;
        }
        if (outside.size() < 2) continue;
        DuplicateGroup group;
        group.length = live[outside.front()].identity.size;
        for (auto i : outside) {
            // What a reflinked copy shares stays when it goes: asked of the file as it was read.
            const Candidate& candidate = candidates[live[i].index];
            const auto file = platform::ContentFile::open(candidate.path, live[i].identity);
            group.files.push_back(file_of(live[i], candidate, file ? file->shared_bytes() : 0));
        }
        groups.push_back(std::move(group));
    }
    order_groups(groups);
    return groups;
}

}  // namespace brisklet::duplicates
