// The reader against volumes made by mkntfs and filled through ntfs-3g, checked against what
// ntfsls and ntfsinfo said about the same images.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <tuple>

#include "core/ntfs/mft_reader.h"
#include "core/ntfs/ntfs_error.h"
#include "ntfs_fixture.h"

namespace brisklet::ntfs {
namespace {

using namespace testing;

// ntfsls hides the file system's own records, so names are compared only from this record number
// up.
constexpr std::uint64_t kFirstUserRecord = 16;

struct Volume {
    std::vector<std::uint8_t> image;
    NtfslsListing ntfsls;
    std::map<std::uint64_t, InfoInode> ntfsinfo;
    MftListing listing;
};

// The cluster size picks the image and the reference files through the stem "ntfs-<cluster>". A
// failed read is recorded as a test failure and leaves the listing empty.
Volume load(int cluster, std::size_t readers = 1) {
    Volume v;
    const std::string stem = "ntfs-" + std::to_string(cluster);
    v.image = fixture_image(cluster);
    v.ntfsls = parse_ntfsls(read_text(fixture_path(stem + ".ntfsls.txt")));
    v.ntfsinfo = parse_ntfsinfo(std::string(
        [&] { auto b = read_gzip(fixture_path(stem + ".ntfsinfo.gz")); return std::string(b.begin(), b.end()); }()));
    std::atomic<bool> cancel{false};
    auto listing = read_volume_mft(memory_readers(v.image, readers), cancel, nullptr);
    EXPECT_TRUE(listing.ok()) << (listing.ok() ? "" : failure_text(listing.error()));
    if (listing.ok()) v.listing = std::move(listing.value());
    return v;
}

// What the table says an inode's size is: the allocated bytes of every stored stream, the
// compressed size for compressed or sparse ones, and of its index clusters (a folder's own
// blocks); the bad-cluster file counts nothing.
std::uint64_t expected_size(std::uint64_t inode, const InfoInode& info) {
    // Record 8, the bad-cluster file, expects nothing.
    if (inode == 8) return 0;
    std::uint64_t size = 0;
    for (const InfoAttribute& a : info.attributes) {
        // Resident attributes take no clusters, and extents after VCN 0 are skipped, so a stream
        // spread over several records is counted once.
        if (a.resident || a.lowest_vcn != 0) continue;
        if (a.type == "$DATA") size += (a.flags & 0x8001) ? a.compressed : a.allocated;
        if (a.type == "$INDEX_ALLOCATION") size += a.allocated;
    }
    return size;
}

// An inode without $STANDARD_INFORMATION is expected to read as 0.
std::uint64_t expected_modified(const InfoInode& info) {
    for (const InfoAttribute& a : info.attributes)
        if (a.type == "$STANDARD_INFORMATION") return parse_ntfsinfo_time(a.altered);
    return 0;
}

using Name = std::tuple<std::uint64_t, std::uint64_t, std::string>;  // record, parent, name

// The parameter is the cluster size of the image.
class MftFixture : public ::testing::TestWithParam<int> {};

TEST_P(MftFixture, NamesAndParentsMatchNtfsls) {
    const Volume v = load(GetParam());
    ASSERT_FALSE(v.ntfsls.entries.empty());
    std::set<std::uint64_t> folders;
    for (const auto& [path, inode] : v.ntfsls.folders) folders.insert(inode);

    std::set<Name> want;
    for (const NtfslsEntry& e : v.ntfsls.entries) want.emplace(e.inode, e.parent, e.name);
    std::set<Name> got;
    // Only names from user records that are in use, under a folder that ntfsls lists, are
    // compared, which is what ntfsls shows. The sets make order irrelevant.
    for (const NameEntry& e : v.listing.names)
        if (e.record >= kFirstUserRecord && folders.count(e.parent) && v.listing.records[e.record].in_use())
            got.emplace(e.record, e.parent, std::string(v.listing.name_of(e)));
    EXPECT_EQ(got, want);

    for (const NtfslsEntry& e : v.ntfsls.entries) {
        // An entry is a folder when its full path is a key of ntfsls.folders; entries in the root
        // avoid a doubled slash.
        const bool folder = v.ntfsls.folders.count(e.folder == "/" ? "/" + e.name : e.folder + "/" + e.name) > 0;
        EXPECT_EQ(v.listing.records[e.inode].directory(), folder) << e.folder << "/" << e.name;
        EXPECT_TRUE(v.listing.records[e.inode].in_use()) << e.name;
    }
}

TEST_P(MftFixture, SizesTimesAndAllNamesMatchNtfsinfo) {
    const Volume v = load(GetParam());
    ASSERT_GT(v.ntfsinfo.size(), 100u);
    std::map<std::uint64_t, std::multiset<std::pair<std::uint64_t, std::string>>> names;
    // A multiset per record, since one record can hold several names, even under the same parent.
    for (const NameEntry& e : v.listing.names) names[e.record].emplace(e.parent, std::string(v.listing.name_of(e)));

    for (const auto& [inode, info] : v.ntfsinfo) {
        ASSERT_LT(inode, v.listing.records.size());
        const MftRecordInfo& got = v.listing.records[inode];
        EXPECT_EQ(got.size, expected_size(inode, info)) << "inode " << inode;
        EXPECT_EQ(got.modified, expected_modified(info)) << "inode " << inode;
        EXPECT_EQ(got.directory(), info.flags.find("DIRECTORY") != std::string::npos) << "inode " << inode;

        std::multiset<std::pair<std::uint64_t, std::string>> want;
        for (const InfoAttribute& a : info.attributes)
            if (a.type == "$FILE_NAME" && a.name_space != "DOS") want.emplace(a.parent, a.file_name);
        EXPECT_EQ(names[inode], want) << "inode " << inode;
    }
}

TEST_P(MftFixture, SeveralReadersGiveTheSameListing) {
    const Volume one = load(GetParam(), 1);
    const Volume four = load(GetParam(), 4);
    // The listing must not depend on the number of readers. records_read never exceeds
    // record_count.
    EXPECT_EQ(one.listing.records, four.listing.records);
    EXPECT_EQ(one.listing.names, four.listing.names);
    EXPECT_EQ(one.listing.name_text, four.listing.name_text);
    EXPECT_EQ(four.listing.reader_count, 4u);
    EXPECT_GE(four.listing.worker_count, 4u);
    EXPECT_TRUE(one.listing.bitmap_used);
    // A fragmented $MFT makes the reader follow many extents.
    EXPECT_GT(one.listing.extent_count, 10u) << "the fixture's $MFT is fragmented";
    EXPECT_LE(one.listing.records_read, one.listing.record_count);
}

// Each parameterised test runs on the 512, 4096 and 65536-byte-cluster images.
INSTANTIATE_TEST_SUITE_P(ClusterSizes, MftFixture, ::testing::Values(512, 4096, 65536));

TEST(MftFixture, AttributeListOfTheTableIsFollowed) {
    // In the 512-byte-cluster image $MFT has so many fragments that record 0 keeps the later
    // runs and its own name in extension records, listed by a list stored outside the record.
    const Volume v = load(512);
    const auto& mft = v.ntfsinfo.at(0);
    bool stored_list = false;
    std::uint64_t far_vcn = 0;
    for (const InfoAttribute& a : mft.attributes) {
        stored_list |= a.type == "$ATTRIBUTE_LIST" && !a.resident;
        if (a.type == "$DATA" && a.lowest_vcn > 0) far_vcn = a.lowest_vcn;
    }
    ASSERT_TRUE(stored_list);
    ASSERT_GT(far_vcn, 0u);
    EXPECT_EQ(v.listing.records[0].size, expected_size(0, mft));

    // Files recorded in the fragment that only the extension record describes are listed.
    const std::uint64_t far_record = far_vcn * 512 / 1024;
    std::size_t far_files = 0;
    for (const NtfslsEntry& e : v.ntfsls.entries) {
        if (e.inode < far_record) continue;
        ++far_files;
        EXPECT_TRUE(v.listing.records[e.inode].in_use()) << e.name;
    }
    EXPECT_GT(far_files, 0u);
}

}  // namespace
}  // namespace brisklet::ntfs
