// The index built from a fixture volume holds exactly the names ntfsls lists.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <tuple>

#include "../ntfs/ntfs_fixture.h"
#include "core/name_index/index_search.h"
#include "core/name_index/volume_index.h"
#include "core/ntfs/mft_reader.h"

namespace brisklet::names {
namespace {

using namespace ntfs::testing;

// Reads the gzipped fixture through in-memory readers, with a stop flag that is never set and a
// progress callback that ignores its counts. If the read fails, the test is marked failed but an
// empty listing is still returned, so the caller's own assertions go on to report what is missing.
ntfs::MftListing read_fixture(const std::string& name) {
    const std::vector<std::uint8_t> image = read_gzip(fixture_path(name));
    const std::atomic<bool> never{false};
    auto listing = ntfs::read_volume_mft(memory_readers(image), never, [](std::uint64_t, std::uint64_t) {});
    EXPECT_TRUE(listing.ok());
    return listing.ok() ? listing.take_value() : ntfs::MftListing{};
}

TEST(IndexFromListing, HoldsTheNamesNtfslsListsAndTheSystemFilesOnlyAsHidden) {
    const ntfs::MftListing listing = read_fixture("names-a.img.gz");
    // The root record is given as the top of the tree, so each entry's parent chain should lead to
    // it and the root's own name must be absent.
    const auto index = index_from_listing(listing, "/mnt/a", kRootRecord);
    ASSERT_TRUE(index);

    using Triple = std::tuple<std::uint64_t, std::uint64_t, std::string>;
    std::multiset<Triple> from_index, from_ntfsls;
    for (const NameEntry& e : index->entries) {
        ASSERT_NE(e.record, kRootRecord) << "the root's own name is left out";
        ASSERT_NE(e.parent, kNone);
        // Only records from the first user record on, outside the extend folder, are compared with
        // the ntfsls listing. The system files below that number are checked separately, by the
        // "$" search at the end.
        if (e.record >= kFirstUserRecord && e.parent != kExtendRecord)
            from_index.insert({e.parent, e.record, std::string(index->name_of(e))});
    }
    for (const NtfslsEntry& e : parse_ntfsls(read_text(fixture_path("names-a.ntfsls.txt"))).entries)
        from_ntfsls.insert({e.parent, e.inode, e.name});
    EXPECT_EQ(from_index, from_ntfsls);
    // The folded names must equal exactly what fold_ascii gives for the raw names.
    EXPECT_EQ(index->folded_names, fold_ascii(index->names));

    // Records whose in-use flag is clear keep their old names in the table but not here.
    std::set<std::string> stale;
    // The raw listing still holds names of records whose in-use flag is clear. Each such name is
    // gathered, and none may be found through the index.
    for (const auto& name : listing.names)
        if (!listing.records[name.record].in_use()) stale.insert(std::string(listing.name_of(name)));
    for (const std::string& name : stale) EXPECT_TRUE(search_indexes({index}, name, std::nullopt, 10).empty()) << name;

    // Three names of one record, and the system's own files never found.
    EXPECT_EQ(search_indexes({index}, "report.doc", std::nullopt, 10).size(), 3u);
    EXPECT_TRUE(search_indexes({index}, "$", std::nullopt, 10).empty());
}

TEST(IndexFromListing, AVolumeTooLargeForTheBoundGetsNoIndex) {
    const ntfs::MftListing listing = read_fixture("names-a.img.gz");
    const auto full = index_from_listing(listing, "/mnt/a", kRootRecord);
    ASSERT_TRUE(full);
    // A bound one below the name count, or one below the record count, gives no index.
    EXPECT_FALSE(index_from_listing(listing, "/mnt/a", kRootRecord, full->names.size() - 1));
    EXPECT_FALSE(index_from_listing(listing, "/mnt/a", kRootRecord, listing.records.size() - 1));
    // Taking the largest of the name count, the entry count plus one and the record count gives a
    // bound that passes whichever of these sizes it is held against.
    const std::uint64_t enough = std::max({std::uint64_t{full->names.size()}, std::uint64_t{full->entries.size() + 1},
                                           std::uint64_t{listing.records.size()}});
    EXPECT_TRUE(index_from_listing(listing, "/mnt/a", kRootRecord, enough));
}

}  // namespace
}  // namespace brisklet::names
