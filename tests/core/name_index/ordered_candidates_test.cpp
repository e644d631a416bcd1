// The walk over the name order and the scan of the text give the same results, in the same
// order, as every name checked one by one; also when the walk gives up part way, with names
// appended after the order was made, and with names gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/name_index/index_search.h"
#include "core/name_index/ordered_candidates.h"
#include "core/name_index/volume_index.h"

namespace brisklet::names {
namespace {

// The results by definition: every live name holding every word, by rank, length and entry,
// paths built until the limit and at most kMaxCandidates of them (a name without a path takes no
// place).
std::vector<std::string> every_name_checked(const VolumeIndex& index, std::string_view query, std::uint32_t limit) {
    const std::vector<std::string> terms = split_query_terms(query);
    std::vector<SearchCandidate> all;
    for (std::uint32_t i = 0; i < index.entries.size() && !terms.empty(); ++i) {
        const NameEntry& e = index.entries[i];
        const std::string_view name = index.folded_name_of(e);
        const bool holds = std::all_of(terms.begin(), terms.end(),
                                       [&](const std::string& t) { return name.find(t) != std::string_view::npos; });
        if (e.parent != kNone && holds) all.push_back({e.name_length, rank_of(name, terms.front()), i});
    }
    std::sort(all.begin(), all.end(), candidate_before);
    std::vector<std::string> paths;
    for (const SearchCandidate& c : all) {
        if (paths.size() >= std::min<std::size_t>(limit, kMaxCandidates)) break;
        if (const auto below = index.path_below_top(c.entry)) paths.push_back(index.path_text(*below));
    }
    return paths;
}

// Names like a file system's: mostly lower-case words with upper case, digits, separators,
// a few non-ASCII letters, in folders (some of which are gone).
std::shared_ptr<VolumeIndex> generated_index(std::size_t count, std::uint32_t seed) {
    static const std::vector<std::string> kPieces = {
        "a", "b", "e", "r", "x", "z", "q", "ab", "re", "RE", "port", "Report", "lib", "LIB", "data", "2024", "tax", ".",
        "-", "_", " ", "\xC3\x89", "\xC3\xA9", "t\xC3\xA9", "zz", "copy", "right", "s", "o", "n", "ue"};
    std::mt19937 random(seed);
    auto index = std::make_shared<VolumeIndex>();
    index->root = "/c";
    std::vector<std::uint32_t> folders{kRootRecord};
    std::uint32_t record = 100;
    for (const char* exact : {"a", "A", "ab", "Ab", "re", "\xC3\xA9", "report"})
        EXPECT_TRUE(index->append_name(record++, kRootRecord, exact));
    while (index->entries.size() < count) {
        std::string name;
        const std::size_t pieces = 1 + random() % 6;
        for (std::size_t p = 0; p < pieces; ++p) name += kPieces[random() % kPieces.size()];
        const std::uint32_t parent = folders[random() % folders.size()];
        EXPECT_TRUE(index->append_name(record, parent, name));
        if (random() % 8 == 0) folders.push_back(record);
        ++record;
    }
    return index;
}

const std::vector<std::string_view> kQueries = {
    "a", "A", "b", "e", "z", "q", ".", "-", "_", "ab", "AB", "re", "zz", "qz", "ue", "2", "20", "\xC3\xA9",
    "\xC3\x89", "\xC3", "t\xC3\xA9", "rep", "report", "REPORT", "lib", "copyright", "2024 tax", "tax 2024", "a b",
    "ab ab", "b a", "x y", "z q", "e r port", "lib data", "zzzzzzzz", "nothing-like-this", " ", ""};

void expect_as_checked(const std::shared_ptr<VolumeIndex>& index, std::string_view what) {
    for (const std::string_view query : kQueries)
        for (const std::uint32_t limit : {1u, 10u, 301u, 5000u})
            ASSERT_EQ(search_indexes({index}, query, std::nullopt, limit), every_name_checked(*index, query, limit))
                << what << ": query \"" << query << "\", limit " << limit;
}

TEST(OrderedSearch, GivesWhatCheckingEveryNameGives) {
    auto index = generated_index(30'000, 7);
    ASSERT_GT(index->order.end, 0u);
    ASSERT_LT(index->order.end, index->entries.size()) << "some names came after the order was made";
    expect_as_checked(index, "listed and appended names");

    // Gone names and the folders of gone names.
    for (std::uint32_t record = 100; record < 100 + 30'000; record += 7) index->remove_record(record);
    expect_as_checked(index, "after removals");

    index->order.rebuild(index->entries, index->folded_names);
    expect_as_checked(index, "everything listed");

    auto small = generated_index(500, 11);
    ASSERT_EQ(small->order.end, 0u);
    expect_as_checked(small, "nothing listed");
}

TEST(OrderedSearch, WalkAndScanAgreeCandidateByCandidate) {
    auto index = generated_index(20'000, 3);
    index->order.rebuild(index->entries, index->folded_names);
    int short_walks = 0;
    for (const std::string_view query : kQueries) {
        const std::vector<std::string> terms = split_query_terms(query);
        if (terms.empty()) continue;
        const std::vector<SearchCandidate> scanned = find_candidates(*index, terms);
        OrderedCandidates walk(*index, terms, 100);
        std::size_t at = 0;
        while (const auto c = walk.next()) {
            ASSERT_LT(at, scanned.size()) << query;
            ASSERT_EQ(c->entry, scanned[at].entry) << query << " #" << at;
            ASSERT_EQ(c->rank, scanned[at].rank) << query << " #" << at;
            ++at;
        }
        if (!walk.gave_up()) {
            EXPECT_EQ(at, scanned.size()) << query;
        }
        if (at < std::min<std::size_t>(scanned.size(), 100)) ++short_walks;
    }
    EXPECT_LT(short_walks, 8) << "most of these words are common enough for the walk to give what is wanted";
}

TEST(OrderedSearch, AWalkThatGivesUpPartWayHandsOverToTheScan) {
    auto index = std::make_shared<VolumeIndex>();
    index->root = "/c";
    std::uint32_t record = 100;
    // Two short names begin with the word; thousands of others without it come before the
    // long ones that hold it.
    ASSERT_TRUE(index->append_name(record++, kRootRecord, "zq1"));
    ASSERT_TRUE(index->append_name(record++, kRootRecord, "zq22"));
    for (int i = 0; i < 6000; ++i) ASSERT_TRUE(index->append_name(record++, kRootRecord, "name" + std::to_string(i)));
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(index->append_name(record++, kRootRecord, std::string(20 + i % 5, 'x') + "zq"));
    index->order.rebuild(index->entries, index->folded_names);

    OrderedCandidates walk(*index, {"zq"}, 40);
    EXPECT_TRUE(walk.next());
    EXPECT_TRUE(walk.next());
    EXPECT_FALSE(walk.next());
    EXPECT_TRUE(walk.gave_up()) << "the rest is too rare for a walk";
    const std::vector<std::string> found = search_indexes({index}, "zq", std::nullopt, 40);
    EXPECT_EQ(found, every_name_checked(*index, "zq", 40));
    ASSERT_EQ(found.size(), 40u);
    EXPECT_EQ(found[0], "/c/zq1");
    EXPECT_EQ(found[2], "/c/" + std::string(20, 'x') + "zq");
}

}  // namespace
}  // namespace brisklet::names
