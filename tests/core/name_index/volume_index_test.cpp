// The index's own mutations and the search over hand-made indexes.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/name_index/index_search.h"
#include "core/name_index/volume_index.h"
#include "core/name_index/volume_indexes.h"

namespace brisklet::names {
namespace {

// One name to append: the entry's record number, its parent's record number and its stored text;
// the tests below use parent 5 as the volume's top folder.
struct Name {
    std::uint32_t record;
    std::uint32_t parent;
    std::string_view text;
};

// Builds a one-volume index by appending the names in the order given, so entry i is the i-th
// name; a refused append fails the test but building goes on.
std::shared_ptr<VolumeIndex> make_index(std::string root, std::initializer_list<Name> names) {
    auto index = std::make_shared<VolumeIndex>();
    index->root = std::move(root);
    for (const Name& n : names) EXPECT_TRUE(index->append_name(n.record, n.parent, n.text));
    return index;
}

// One-volume search with no scope and a limit of 100 unless given; the answer is full paths
// starting with the index's root.
std::vector<std::string> search(const std::shared_ptr<VolumeIndex>& index, std::string_view query,
                                std::optional<std::string> scope = std::nullopt, std::uint32_t limit = 100) {
    return search_indexes({index}, query, scope, limit);
}

TEST(QueryTerms, SplitOnUnicodeWhiteSpaceAndFoldOnlyAscii) {
    struct Case {
        std::string_view query;
        std::vector<std::string> terms;
    };
    // Expected results: empty or all-blank queries give no terms, ASCII capitals fold to lower
    // case, non-ASCII bytes are kept as they are, and a repeated word stays twice.
    const Case cases[] = {
        {"", {}},
        {" \t\n\v\f\r", {}},
        {"2024 TAX", {"2024", "tax"}},
        {"a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\x8A" "d\xC2\x85" "e\xE1\x9A\x80" "f\xE2\x80\xA8" "g\xE2\x81\x9F" "h", {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"x\xE2\x80\x8By", {"x\xE2\x80\x8By"}},  // zero-width space is not white space
        {"\xC3\x89T\xC3\x89", {"\xC3\x89t\xC3\x89"}},  // É stays É
        {"  word  word ", {"word", "word"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_query_terms(c.query), c.terms) << c.query;
}

TEST(VolumeTag, LastComponentCutOnACharacterToFitTheFollowerThreadName) {
    struct Case {
        std::string_view mount, want;
    };
    // "changes-" takes 8 of the 15 bytes, leaving 7 for the tag: "backupdrive" becomes "backupd",
    // and a name of three 3-byte characters keeps 6 bytes, because 7 would split the third
    // character.
    const Case cases[] = {
        {"/", "root"},
        {"/mnt/data/", "data"},
        {"/media/backupdrive", "backupd"},
        {"/mnt/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE6\x97\xA5\xE6\x9C\xAC"},
    };
    for (const auto& c : cases) {
        const std::string tag = volume_tag(c.mount);
        EXPECT_EQ(tag, c.want) << c.mount;
        // 15 bytes plus the terminating NUL is the 16-byte limit Linux puts on a thread name.
        EXPECT_LE(("changes-" + tag).size(), 15u) << c.mount;
    }
}

TEST(VolumeIndex, InsertAndRemoveKeepFirstAndFurtherNames) {
    auto index = make_index("/mnt/c", {{20, 5, "a"}, {20, 5, "b"}, {20, 30, "c"}, {21, 5, "d"}});
    // first_entry has one slot per record up to the highest one seen (21), so a record with no
    // names, such as 7, holds kNone.
    ASSERT_EQ(index->first_entry.size(), 22u);
    EXPECT_EQ(index->first_entry[20], 0u);
    // Record 20's later names are kept apart in entry order; the name under parent 30 is one of
    // them.
    EXPECT_EQ(index->more_entries.at(20), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(index->first_entry[7], kNone);

    // A removed entry stays in place with parent kNone, so entry indices held elsewhere keep
    // pointing at the same names.
    index->remove_entry(0);  // one hard link: the next name becomes the first
    EXPECT_EQ(index->entries[0].parent, kNone);
    EXPECT_EQ(index->first_entry[20], 1u);
    EXPECT_TRUE(index->has_live_name(20, 30, "c"));
    EXPECT_FALSE(index->has_live_name(20, 5, "a"));
    index->remove_entry(0);  // already gone: nothing changes
    // Only the first removal counts the one byte of "a" as gone.
    EXPECT_EQ(index->gone_bytes, 1u);

    index->remove_record(20);  // every remaining name
    EXPECT_EQ(index->first_entry[20], kNone);
    EXPECT_FALSE(index->more_entries.contains(20));
    EXPECT_EQ(index->entries[2].parent, kNone);
    EXPECT_TRUE(index->has_live_name(21, 5, "d"));
    // Removing by record both blanks its remaining entries and clears first_entry and
    // more_entries; after it, 3 of the 4 stored name bytes are gone.
    index->remove_record(999);  // beyond the table: nothing
    EXPECT_TRUE(index->mostly_gone());
}

TEST(VolumeIndex, AppendsStopAtTheBound) {
    auto index = make_index("/mnt/c", {{20, 5, "abcd"}});
    // The bound caps record numbers, the bytes of name text and the number of entries alike.
    index->bound = 8;
    EXPECT_FALSE(index->append_name(8, 5, "x")) << "record at the bound";
    // "abcd" plus "abcde" would be 9 bytes against a bound of 8, while a second "abcd" makes
    // exactly 8.
    EXPECT_FALSE(index->append_name(7, 5, "abcde")) << "text past the bound";
    EXPECT_TRUE(index->append_name(7, 5, "abcd"));
    EXPECT_EQ(index->names, "abcdabcd");
    auto full = make_index("/mnt/c", {{0, 5, ""}, {1, 5, ""}});
    full->bound = 2;
    // Two entries already exist, so a third would have index 2, at the bound.
    EXPECT_FALSE(full->append_name(1, 5, "")) << "entry indices past the bound";
}

TEST(VolumeIndex, PathsStopAtTheShownFolderAndDropSystemAndBrokenChains) {
    auto index = make_index("/mnt/c", {{20, 5, "Users"}, {21, 20, "Ann"}, {22, 21, "r.pdf"}, {3, 5, "$Volume"},
                                       {24, 11, "$Quota"}, {25, 40, "orphan"}, {26, 24, "under extend"}});
    EXPECT_EQ(index->path_below_top(2), "Users/Ann/r.pdf");
    EXPECT_EQ(index->path_text("Users/Ann/r.pdf"), "/mnt/c/Users/Ann/r.pdf");
    // Entries 3 to 6 never reach parent 5 through names the index can show: a "$Volume" record, a
    // parent 11 that has no entry, a parent 40 that has no entry, and a name under the "$Quota"
    // entry.
    EXPECT_FALSE(index->path_below_top(3));
    EXPECT_FALSE(index->path_below_top(4));
    EXPECT_FALSE(index->path_below_top(5));
    EXPECT_FALSE(index->path_below_top(6));
    index->remove_entry(1);
    EXPECT_FALSE(index->path_below_top(2)) << "a folder whose name is gone hides what it holds";

    // A mount showing the folder Users: paths start below it, and nothing outside is reached.
    auto shown = make_index("/srv/home/", {{20, 5, "Users"}, {21, 20, "Ann"}, {22, 21, "r.pdf"}, {23, 5, "r.txt"}});
    // With top set to record 20, paths are built only up to that folder, and the root's trailing
    // slash does not double in the joined path.
    shown->top = 20;
    EXPECT_EQ(shown->path_below_top(2), "Ann/r.pdf");
    EXPECT_EQ(shown->path_text("Ann/r.pdf"), "/srv/home/Ann/r.pdf");
    // Entry 0 is the shown folder itself, and entry 3 sits beside it rather than below, so neither
    // has a path.
    EXPECT_FALSE(shown->path_below_top(0)) << "the shown folder itself";
    EXPECT_FALSE(shown->path_below_top(3));
    EXPECT_EQ(search(shown, "r."), (std::vector<std::string>{"/srv/home/Ann/r.pdf"}));

    // A chain longer than the longest path is dropped.
    auto deep = std::make_shared<VolumeIndex>();
    deep->root = "/d";
    // Each name's parent is the previous record, so entry i has a chain of i + 1 names: entry
    // kMaxPathNames - 1 just fits and entry kMaxPathNames is one too long.
    for (std::uint32_t i = 0; i < kMaxPathNames + 1; ++i) ASSERT_TRUE(deep->append_name(100 + i, i ? 99 + i : 5, "n"));
    EXPECT_TRUE(deep->path_below_top(kMaxPathNames - 1));
    EXPECT_FALSE(deep->path_below_top(kMaxPathNames));
}

TEST(IndexSearch, CandidatesComeByClassThenLengthThenEntry) {
    auto index = make_index("/c", {{30, 5, "old report.txt"}, {31, 5, "report.txt"}, {32, 5, "report"},
                                   {33, 5, "Report.PDF"}, {34, 5, "my report.txt"}, {35, 5, "reportreport"},
                                   {36, 5, "xrep"}, {37, 5, "ortx"}, {38, 5, "rEPORT"}});
    // A name equal to the word comes first, then names starting with it, then names holding it
    // elsewhere, each group by length and then entry; "report.txt" precedes "Report.PDF" only by
    // entry order.
    EXPECT_EQ(search(index, "report"),
              (std::vector<std::string>{"/c/report", "/c/rEPORT", "/c/report.txt", "/c/Report.PDF", "/c/reportreport",
                                        "/c/my report.txt", "/c/old report.txt"}))
        << "no match across xrep|ortx, one candidate for a name holding the needle twice";
    // The limit takes the head of that order, and a limit of 0 gives nothing.
    EXPECT_EQ(search(index, "report", std::nullopt, 2), (std::vector<std::string>{"/c/report", "/c/rEPORT"}));
    EXPECT_TRUE(search(index, "report", std::nullopt, 0).empty());
}

TEST(IndexSearch, LongestLastWordLeadsAndOtherWordsFilter) {
    auto index = make_index("/c", {{40, 5, "tax-2024.pdf"}, {41, 5, "2024 taxes.xlsx"}, {42, 5, "tax.pdf"},
                                   {43, 5, "\xC3\x89t\xC3\xA9.txt"}, {44, 5, "ab"}, {45, 5, "abc"}});
    struct Case {
        std::string_view query;
        std::vector<std::string> want;
    };
    // Ranking follows the first word: "2024 tax" puts the name starting with 2024 first, and "TAX
    // 2024" puts the one starting with tax first.
    const Case cases[] = {
        {"2024 tax", {"/c/2024 taxes.xlsx", "/c/tax-2024.pdf"}},
        {"TAX 2024", {"/c/tax-2024.pdf", "/c/2024 taxes.xlsx"}},
        {"\xC3\xA9t\xC3\xA9", {}},                              // é does not find É
        {"\xC3\x89t\xC3\xA9", {"/c/\xC3\x89t\xC3\xA9.txt"}},  // stored bytes match
        {"ab abc", {"/c/abc"}},
        {"bc ab", {"/c/abc"}},  // equal length: the last word leads
        {"abcd ab", {}},        // a word longer than the name does not occur
        {"ab ab", {"/c/ab", "/c/abc"}},
        {"   ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(search(index, c.query), c.want) << c.query;
}

// Entry i holds kMaxCandidates + 500 - i a's, so the text scan meets the shortest, best names
// last; the kept set must be chosen by rank, not by arrival.
TEST(IndexSearch, ManyCandidatesKeepTheBestOrder) {
    auto index = std::make_shared<VolumeIndex>();
    index->root = "/c";
    // Longer names first in the text, so the best ones are found last.
    for (std::uint32_t i = 0; i < kMaxCandidates + 500; ++i)
        ASSERT_TRUE(index->append_name(100 + i, 5, "x" + std::string(kMaxCandidates + 500 - i, 'a') + "q"));
    ASSERT_TRUE(index->append_name(90, 5, "q"));
    const std::vector<std::string> found = search(index, "q", std::nullopt, 5000);
    // One exact "q" plus names with 1 to kMaxCandidates - 1 a's fill the cap; the longer ones are
    // dropped.
    ASSERT_EQ(found.size(), kMaxCandidates);
    EXPECT_EQ(found[0], "/c/q");
    EXPECT_EQ(found[1], "/c/xaq");
    EXPECT_EQ(found.back(), "/c/x" + std::string(kMaxCandidates - 1, 'a') + "q");

    // Far more candidates than are kept, in a scrambled order of lengths.
    auto mixed = std::make_shared<VolumeIndex>();
    mixed->root = "/c";
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < 5 * kMaxCandidates; ++i) {
        // 7919 and 61 share no factor, so lengths from 0 to 60 a's come in a scrambled order and
        // never as a bare "q".
        names.push_back("q" + std::string((i * 7919u) % 61u, 'a'));
        ASSERT_TRUE(mixed->append_name(100 + i, 5, names.back()));
    }
    // Each name starts with q, so rank is the same for all, and a stable sort by length keeps
    // entry order among ties, which is exactly the search's order.
    std::stable_sort(names.begin(), names.end(), [](const auto& x, const auto& y) { return x.size() < y.size(); });
    names.resize(kMaxCandidates);
    std::vector<std::string> want;
    for (const std::string& n : names) want.push_back("/c/" + n);
    EXPECT_EQ(search(mixed, "q", std::nullopt, 5000), want);
}

TEST(IndexSearch, TheCandidateCapCountsOnlyTheNamesTheCheckKeeps) {
    // The caller's own kMaxCandidates names, and one in a folder it may not list that ranks
    // before them all: taken out, it must not take a place of theirs.
    auto index = std::make_shared<VolumeIndex>();
    index->root = "/c";
    ASSERT_TRUE(index->append_name(30, 5, "mine"));
    ASSERT_TRUE(index->append_name(31, 5, "hr"));
    for (std::uint32_t i = 0; i < kMaxCandidates; ++i)
        ASSERT_TRUE(index->append_name(100 + i, 30, "salaries-2027-zzz-" + std::to_string(10000 + i)));
    ASSERT_TRUE(index->append_name(99, 31, "salaries-2027.xlsx"));
    // The hr file ranks before every salaries name because it is shorter; rejected by the check,
    // it must leave all kMaxCandidates places to the names the check accepts.
    const auto shown = [](const std::string& path) { return !path.starts_with("/c/hr/"); };
    for (const char* query : {"salaries-2027", "salaries-2027-", "salaries", "zzz"}) {
        const std::vector<std::string> found = search_indexes({index}, query, std::nullopt, 10000, shown);
        EXPECT_EQ(found.size(), kMaxCandidates) << query;
        EXPECT_TRUE(std::none_of(found.begin(), found.end(), [](const auto& p) { return p.starts_with("/c/hr/"); }))
            << query;
    }
    // Names outside the scope take no place either.
    EXPECT_EQ(search_indexes({index}, "salaries", std::string("/c/mine"), 10000).size(), kMaxCandidates);
    // Unchecked, the cap is as it was.
    EXPECT_EQ(search_indexes({index}, "salaries-2027", std::nullopt, 10000).size(), kMaxCandidates);
}

TEST(IndexSearch, ChecksRunOutsideTheLockAndAVolumeThatDoesNotAnswerLeavesTheOthers) {
    auto c = make_index("/mnt/c", {{20, 5, "note-c1"}, {21, 5, "note-c2"}});
    auto d = make_index("/mnt/d", {{20, 5, "note-d1"}});
    auto e = make_index("/mnt/e", {{20, 5, "note-e1"}});
    std::vector<std::string> checked;
    const PathCheck check = [&](const VolumeIndex& volume,
                                std::vector<std::string> paths) -> std::optional<std::vector<std::string>> {
        // A check may wait on its drive: nobody else must be kept from the index meanwhile.
        EXPECT_TRUE(volume.lock.try_lock()) << volume.root;
        volume.lock.unlock();
        checked.push_back(volume.root);
        // Returning nullopt marks the volume as not answering: its paths are dropped and the
        // others are still returned.
        if (volume.root == "/mnt/d") return std::nullopt;
        return paths;
    };
    const CheckedSearch found = search_indexes_checked({c, d, e}, "note", std::nullopt, 100, check);
    EXPECT_EQ(found.paths, (std::vector<std::string>{"/mnt/c/note-c1", "/mnt/c/note-c2", "/mnt/e/note-e1"}));
    EXPECT_EQ(found.not_answering, std::vector<std::string>{"/mnt/d"});
    // Checks run once per volume, in the order the volumes were passed.
    EXPECT_EQ(checked, (std::vector<std::string>{"/mnt/c", "/mnt/d", "/mnt/e"}));
}

TEST(IndexSearch, ScopesAndTheLimitAcrossVolumes) {
    auto c = make_index("/mnt/c", {{20, 5, "Users"}, {21, 20, "note"}, {22, 5, "Users Old"}, {23, 22, "note"},
                                   {24, 5, "note"}, {25, 5, "note-a"}, {26, 5, "note-b"}, {27, 5, "note-c"},
                                   {28, 5, "note-d"}});
    auto d = make_index("/mnt/d", {{20, 5, "note-1"}, {21, 5, "note-2"}, {22, 5, "note-3"}, {23, 5, "note-4"},
                                   {24, 5, "note-5"}});
    const std::vector<std::shared_ptr<VolumeIndex>> both{c, d};
    struct Case {
        std::optional<std::string> scope;
        std::size_t count;
        std::string_view first;
    };
    // Unscoped, the 7 names holding "note" on c and the 5 on d; a scope must match whole
    // components byte for byte, so "/mnt/c/Users" leaves out "Users Old", and trailing slashes do
    // not matter.
    const Case cases[] = {
        {std::nullopt, 12, "/mnt/c/Users/note"},
        {"/mnt/c/Users", 1, "/mnt/c/Users/note"},
        {"/mnt/c/Users///", 1, "/mnt/c/Users/note"},
        {"/mnt/c", 7, "/mnt/c/Users/note"},
        {"/mnt/c/", 7, "/mnt/c/Users/note"},
        {"/mnt/d", 5, "/mnt/d/note-1"},
        {"/mnt/e", 0, ""},
        {"/mnt", 0, ""},                 // above every volume
        {"/mnt/C", 0, ""},               // compared byte for byte
        {"/mnt/c/users", 0, ""},
    };
    for (const Case& k : cases) {
        const std::vector<std::string> found = search_indexes(both, "note", k.scope, 100);
        EXPECT_EQ(found.size(), k.count) << k.scope.value_or("(none)");
        if (!found.empty()) {
            EXPECT_EQ(found.front(), k.first) << k.scope.value_or("(none)");
        }
    }
    // A scope lists only what lies below it, so the folder named by the scope is never a result.
    EXPECT_TRUE(search_indexes(both, "Users", std::string("/mnt/c/Users"), 100).empty()) << "never the scope itself";

    const std::vector<std::string> ten = search_indexes(both, "note", std::nullopt, 10);
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_EQ(std::count_if(ten.begin(), ten.end(), [](const std::string& p) { return p.starts_with("/mnt/c/"); }), 7);
    // Volumes are answered in the order given, not merged by rank: c's seven results come first
    // and d's best follows them, even though it ranks like c's prefix matches.
    EXPECT_EQ(ten[7], "/mnt/d/note-1");
}

}  // namespace
}  // namespace brisklet::names
