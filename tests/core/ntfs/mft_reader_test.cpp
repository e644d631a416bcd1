/*
 * Runs read_volume_mft over volumes built in memory and checks the listing it returns: per-record
 * size, modified time and flags, names with their parents, and counters of records read, extents,
 * readers and workers. Most tests start from small_volume, place records with RecordBuilder, and
 * read through one or more in-memory readers with no progress callback. Others fragment the table
 * across extension records, forge attribute lists, spoil boot fields, poison one byte of the
 * image, or cancel midway. The read and names_of helpers reduce the result to values that
 * EXPECT_EQ can compare.
 */
#include "core/ntfs/mft_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <tuple>

#include "core/ntfs/ntfs_error.h"
#include "synthetic_volume.h"

namespace brisklet::ntfs {
namespace {

using testing::encode_runs;
using testing::RecordBuilder;
using testing::StoredStream;
using testing::VolumeBuilder;

// Record header flags passed to RecordBuilder: 1 marks a record in use, and 3 also sets the
// directory bit.
constexpr std::uint16_t kInUse = 1;
constexpr std::uint16_t kDirectory = 3;
constexpr std::uint64_t kTime = 1'700'000'000;

// Builds a non-resident stream whose allocated, data and initialized sizes are equal. It is stored
// as one run of allocated/4096 clusters at cluster 1000, or one cluster when that rounds to zero.
// Flags 0x0001 or 0x8000 make it compressed or sparse, with the given compressed size.
StoredStream stream(std::uint64_t allocated, std::u16string name = u"", std::uint16_t flags = 0,
                    std::uint64_t compressed = 0) {
    StoredStream s;
    s.name = std::move(name);
    s.allocated = allocated;
    s.data_size = allocated;
    s.initialized = allocated;
    s.flags = flags;
    s.compressed = compressed;
    s.runs = encode_runs({{allocated / 4096 ? allocated / 4096 : 1, 1000}});
    return s;
}

// Each call gets a fresh cancel flag that is never set, and no progress callback.
Result<MftListing> read(const VolumeBuilder& volume, std::size_t readers = 1, MftReadOptions options = {}) {
    std::atomic<bool> cancel{false};
    return read_volume_mft(volume.readers(readers), cancel, nullptr, options);
}

// (record, parent, name) of every listed name.
std::set<std::tuple<std::uint32_t, std::uint32_t, std::string>> names_of(const MftListing& listing) {
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::string>> out;
    for (const NameEntry& e : listing.names) out.emplace(e.record, e.parent, std::string(listing.name_of(e)));
    return out;
}

// A small volume: 4096-byte clusters, 1024-byte records, the root and a few files.
VolumeBuilder small_volume(std::uint64_t records = 64) {
    // 64 records of 1024 bytes fill 16 clusters from cluster 4. Record 0 describes that stream,
    // and record 5 is the root, named "." under itself in namespace 3.
    VolumeBuilder v(4096, 1024, records);
    v.write_mft_record();
    v.set_record(5, RecordBuilder(1024, kDirectory).standard_information(kTime).file_name(5, u".", 3).finish());
    return v;
}

TEST(MftReader, ListsSizesTimesFlagsAndNames) {
    VolumeBuilder v = small_volume();
    // A 1 TiB sparse named stream on the bad-cluster file; its size must come out as zero, not as
    // 1 TiB.
    v.set_record(8, RecordBuilder().file_name(5, u"$BadClus", 3).data(stream(1ull << 40, u"$Bad", 0x8000, 1ull << 40)).finish());
    v.set_record(16, RecordBuilder(1024, kDirectory).standard_information(kTime + 1).file_name(5, u"folder").finish());
    v.set_record(17, RecordBuilder().standard_information(kTime + 2).file_name(16, u"resident.txt")
                         .resident(0x80, u"", std::vector<std::uint8_t>(300, 'r')).finish());
    v.set_record(18, RecordBuilder().file_name(16, u"stored.bin").data(stream(8192)).finish());
    v.set_record(19, RecordBuilder().file_name(16, u"packed.bin").data(stream(65536, u"", 0x0001, 16384)).finish());
    v.set_record(20, RecordBuilder().file_name(16, u"holes.bin").data(stream(65536, u"", 0x8000, 4096)).finish());
    v.set_record(21, RecordBuilder().file_name(16, u"streams.txt").data(stream(4096))
                         .data(stream(12288, u"alt")).resident(0x80, u"tiny", {1, 2, 3}).finish());
    // A short name in namespace 2 and a long one in namespace 1; only the long one may be listed.
    v.set_record(22, RecordBuilder().file_name(16, u"LONGFI~1.TXT", 2).file_name(16, u"Long file name.txt", 1).finish());
    v.set_record(23, RecordBuilder().file_name(16, u"first link").file_name(5, u"second link").data(stream(4096)).finish());
    // A parent of 1 << 32 has no 32-bit record number, and that name is expected to be left out.
    v.set_record(24, RecordBuilder().file_name(16, u"far parent").file_name(std::uint64_t{1} << 32, u"too far").finish());
    v.set_record(25, RecordBuilder(1024, 0).file_name(16, u"deleted.txt").data(stream(4096)).finish());
    // The top 16 bits of a reference carry a sequence number; this 7 must be stripped so that the
    // parent reads 16.
    v.set_record(26, RecordBuilder().file_name(16 | (std::uint64_t{7} << 48), u"sequence in parent").finish());

    auto listing = read(v);
    ASSERT_TRUE(listing.ok()) << failure_text(listing.error());
    const auto& r = listing->records;
    ASSERT_EQ(r.size(), 64u);
    EXPECT_EQ(r[8].size, 0u) << "the bad-cluster file holds nothing";
    // The directory flag comes from the record header and the time from $STANDARD_INFORMATION; a
    // directory without stored data has size 0.
    EXPECT_EQ(r[16], (MftRecordInfo{0, kTime + 1, kInfoInUse | kInfoDirectory}));
    EXPECT_EQ(r[17], (MftRecordInfo{0, kTime + 2, kInfoInUse})) << "resident data has no size";
    EXPECT_EQ(r[18].size, 8192u);
    EXPECT_EQ(r[19].size, 16384u) << "compressed: the compressed size";
    EXPECT_EQ(r[20].size, 4096u) << "sparse: the compressed size";
    // Only stored streams count here: the unnamed 4096 plus the named 12288. The resident "tiny"
    // stream adds nothing.
    EXPECT_EQ(r[21].size, 4096u + 12288u) << "named streams add their allocated size";
    EXPECT_EQ(r[25], MftRecordInfo{}) << "a record not in use contributes nothing";

    const auto names = names_of(*listing);
    using Name = std::tuple<std::uint32_t, std::uint32_t, std::string>;
    // Record 0 and the root come from small_volume; record 23 appears twice, once for each hard
    // link.
    for (const Name& want : {Name{16, 5, "folder"}, Name{17, 16, "resident.txt"}, Name{22, 16, "Long file name.txt"},
                             Name{23, 16, "first link"}, Name{23, 5, "second link"}, Name{24, 16, "far parent"},
                             Name{26, 16, "sequence in parent"}, Name{0, 5, "$MFT"}, Name{5, 5, "."}})
        EXPECT_TRUE(names.count(want)) << std::get<2>(want);
    for (const char* absent : {"LONGFI~1.TXT", "too far", "deleted.txt"})
        for (const Name& n : names) EXPECT_NE(std::get<2>(n), absent);

    // Record 0 has no bitmap attribute, so all 64 records are read from its single extent.
    EXPECT_EQ(listing->record_count, 64u);
    EXPECT_EQ(listing->records_read, 64u);
    EXPECT_EQ(listing->extent_count, 1u);
    EXPECT_EQ(listing->reader_count, 1u);
    EXPECT_FALSE(listing->bitmap_used);
}

TEST(MftReader, OneReaderAndOneProcessorStillRunTwoWorkers) {
    VolumeBuilder v = small_volume();
    struct Case {
        std::size_t readers;
        unsigned processors;
        std::uint64_t workers;
    };
    // In these cases the expected worker count is the larger of readers and processors, kept
    // between 2 and 8: 1 and 1 give 2, 4 and 6 give 6, and 1 and 64 give 8.
    for (const Case c : {Case{1, 1, 2}, Case{1, 64, 8}, Case{4, 2, 4}, Case{4, 6, 6}, Case{4, 32, 8}}) {
        auto listing = read(v, c.readers, {.processors = c.processors});
        ASSERT_TRUE(listing.ok());
        EXPECT_EQ(listing->worker_count, c.workers) << c.readers << " readers, " << c.processors << " processors";
        EXPECT_EQ(listing->reader_count, c.readers);
    }
}

TEST(MftReader, MergesExtensionRecordsFromOtherPieces) {
    // 8192 records: two pieces of 4096. Record 100's extensions lie in both pieces.
    VolumeBuilder v = small_volume(8192);
    // The extensions point at record 100 with sequence number 3 in the top 16 bits.
    const std::uint64_t base = 100 | (std::uint64_t{3} << 48);
    v.set_record(100, RecordBuilder().standard_information(kTime).file_name(5, u"base.bin").data(stream(4096)).finish());
    v.set_record(101, RecordBuilder(1024, kInUse, base).data(stream(8192, u"near")).finish());
    // The expected time for record 100 is this extension's kTime + 9, not the base's kTime, and
    // its name and "far" stream must be merged in.
    v.set_record(6000, RecordBuilder(1024, kInUse, base).standard_information(kTime + 9)
                           .file_name(5, u"name in extension").data(stream(16384, u"far")).finish());
    // An extension whose base lies beyond the table but within the volume grows the table;
    // one beyond the volume is dropped.
    v.set_record(6001, RecordBuilder(1024, kInUse, 8200).data(stream(4096, u"x")).finish());
    // With two readers, record 6000 falls in the second 4096-record piece, so its data reaches
    // record 100 from another piece than record 101's.
    v.set_record(6002, RecordBuilder(1024, kInUse, 0xFFFFFFF0).data(stream(4096, u"x")).finish());

    auto listing = read(v, 2);
    ASSERT_TRUE(listing.ok()) << failure_text(listing.error());
    EXPECT_EQ(listing->records[100], (MftRecordInfo{4096 + 8192 + 16384, kTime + 9, kInfoInUse}));
    EXPECT_EQ(listing->records[101], MftRecordInfo{}) << "an extension record is not a file of its own";
    EXPECT_TRUE(names_of(*listing).count({100, 5, "name in extension"}));
    // The table grows by exactly enough to hold record 8200, the base named by record 6001; record
    // 6002's base adds nothing.
    ASSERT_EQ(listing->records.size(), 8201u);
    EXPECT_EQ(listing->records[8200].size, 4096u);
}

TEST(MftReader, ReadsOnlyTheClusterGroupsTheBitmapMarks) {
    // 4096 records with a 512-byte bitmap holding one bit per record, stored in record 0 as
    // resident attribute 0xB0 after the default $MFT stream.
    VolumeBuilder v(4096, 1024, 4096);
    std::vector<std::uint8_t> bitmap(512, 0);
    bitmap[0] = 0xFF;  // records 0..7
    bitmap[4] = 0x01;  // record 32
    bitmap[400] = 0x01;  // record 3200, beyond the 1 MiB merge gap
    RecordBuilder zero;
    zero.file_name(5, u"$MFT", 3).data(v.mft_stream()).resident(0xB0, u"", bitmap);
    v.set_record(0, zero.finish());
    v.set_record(5, RecordBuilder(1024, kDirectory).file_name(5, u".", 3).finish());
    v.set_record(33, RecordBuilder().file_name(5, u"in use, bit clear").data(stream(4096)).finish());
    v.set_record(3200, RecordBuilder().file_name(5, u"far").data(stream(4096)).finish());

    auto listing = read(v);
    ASSERT_TRUE(listing.ok()) << failure_text(listing.error());
    EXPECT_TRUE(listing->bitmap_used);
    EXPECT_EQ(listing->records_read, 36u + 4u) << "groups of four: 0..35 merged, then 3200..3203";
    EXPECT_EQ(listing->records[3200].size, 4096u);
    // Record 33 shares a group with record 32, so it is read and listed despite its clear bit.
    EXPECT_EQ(listing->records[33].size, 4096u);
}

TEST(MftReader, FollowsTheAttributeListOfRecordZero) {
    // $MFT in two fragments: VCN 0.. at cluster 4, VCN 8.. elsewhere, described by record 3.
    VolumeBuilder v(4096, 1024, 64, 4);
    StoredStream head = v.mft_stream();
    head.runs = encode_runs({{8, 4}});
    StoredStream tail = v.mft_stream();
    tail.starting_vcn = 8;
    tail.runs = encode_runs({{8, 30}});
    // One 32-byte attribute list entry: type 0x80 at offset 0, the entry length at 4, starting VCN
    // 8 at 8, and a reference to record 3 with sequence 1 at 16.
    std::vector<std::uint8_t> list(32, 0);
    testing::put32(list, 0, 0x80);
    testing::put16(list, 4, 32);
    testing::put64(list, 8, 8);
    testing::put64(list, 16, 3 | (std::uint64_t{1} << 48));
    v.set_record(0, RecordBuilder().resident(0x20, u"", list).file_name(5, u"$MFT", 3).data(head).finish());
    // Record 3 is an extension of record 0 and holds the second fragment's $DATA. It lies in the
    // first fragment, so set_record's contiguous placement still puts it where the reader looks.
    v.set_record(3, RecordBuilder(1024, kInUse, std::uint64_t{1} << 48).data(tail).finish());
    v.set_record(5, RecordBuilder(1024, kDirectory).file_name(5, u".", 3).finish());
    // Record 40 lives in the second fragment: table position 40 KiB is cluster 30 + 2.
    const auto record40 = RecordBuilder().file_name(5, u"second fragment").data(stream(4096)).finish();
    // set_record writes as if the table were contiguous, so a record in the second fragment is
    // copied straight to its cluster.
    std::memcpy(&v.image()[v.cluster_bytes(32)], record40.data(), record40.size());

    auto listing = read(v);
    ASSERT_TRUE(listing.ok()) << failure_text(listing.error());
    EXPECT_EQ(listing->extent_count, 2u);
    EXPECT_EQ(listing->records_read, 64u);
    EXPECT_EQ(listing->records[40].size, 4096u);
    EXPECT_TRUE(names_of(*listing).count({40, 5, "second fragment"}));
    EXPECT_EQ(listing->records[3], MftRecordInfo{}) << "$MFT's extension record is not a file";

    // The same list pointing past the known fragment cannot be followed.
    testing::put64(list, 16, 50 | (std::uint64_t{1} << 48));
    v.set_record(0, RecordBuilder().resident(0x20, u"", list).file_name(5, u"$MFT", 3).data(head).finish());
    auto outside = read(v);
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(failure_text(outside.error()), "NTFS: record outside the table");
}

TEST(MftReader, ForgedAttributeListCannotMultiplyTheTablesFragments) {
    // Record 0's list sends 2,700 entries, each with a VCN of its own, to record 1, which is
    // packed with $DATA attributes of yet other VCNs. Followed entry by entry, that is
    // millions of fragments and a quadratic search; the table can have no more runs than the
    // volume has clusters.
    VolumeBuilder v(4096, 65536, 8);
    // Each entry is 24 bytes: the $DATA type, length 24, VCN 1000 + i, and record 1 with sequence
    // 1.
    constexpr std::size_t kEntries = 2700;
    std::vector<std::uint8_t> list(kEntries * 24, 0);
    for (std::size_t i = 0; i < kEntries; ++i) {
        testing::put32(list, 24 * i, 0x80);
        testing::put16(list, 24 * i + 4, 24);
        testing::put64(list, 24 * i + 8, 1000 + i);
        testing::put64(list, 24 * i + 16, 1);
    }
    v.set_record(0, RecordBuilder(65536).resident(0x20, u"", list).file_name(5, u"$MFT", 3).data(v.mft_stream()).finish());
    // Record 1 is a 64 KiB extension of record 0, filled below with as many $DATA attributes as
    // fit.
    RecordBuilder packed(65536, kInUse, std::uint64_t{1} << 48);
    std::size_t attributes = 0;
    // Adds one-cluster $DATA attributes at cluster 4, each with its own starting VCN, until raw
    // throws because the record is full.
    try {
        for (;; ++attributes) {
            StoredStream s;
            s.starting_vcn = 1'000'000 + attributes;
            s.runs = encode_runs({{1, 4}});
            packed.data(s);
        }
    } catch (const std::runtime_error&) {  // the record is full
    }
    ASSERT_GT(attributes, 800u);
    v.set_record(1, packed.finish());

    auto listing = read(v);
    ASSERT_TRUE(listing.ok()) << failure_text(listing.error());
    // The extent count stays bounded by the volume's clusters, and only the 8 records of the real
    // table are read.
    const std::uint64_t clusters = v.image().size() / 4096;
    EXPECT_LE(listing->extent_count, clusters + 2);
    EXPECT_EQ(listing->records_read, 8u);
}

TEST(MftReader, OneExtensionRecordCanHoldSeveralFragments) {
    // $MFT in three fragments: VCN 0 in record 0, VCNs 4 and 8 both in record 3, named by two
    // list entries.
    VolumeBuilder v(4096, 1024, 48, 4);
    StoredStream head = v.mft_stream();
    head.runs = encode_runs({{4, 4}});
    StoredStream middle = v.mft_stream();
    middle.starting_vcn = 4;
    middle.runs = encode_runs({{4, 20}});
    StoredStream tail = v.mft_stream();
    tail.starting_vcn = 8;
    tail.runs = encode_runs({{4, 26}});
    std::vector<std::uint8_t> list(48, 0);
    for (std::size_t i = 0; i < 2; ++i) {
        testing::put32(list, 24 * i, 0x80);
        testing::put16(list, 24 * i + 4, 24);
        testing::put64(list, 24 * i + 8, 4 + 4 * i);
        testing::put64(list, 24 * i + 16, 3 | (std::uint64_t{1} << 48));
    }
    v.set_record(0, RecordBuilder().resident(0x20, u"", list).file_name(5, u"$MFT", 3).data(head).finish());
    // Record 3 stores the VCN 8 fragment before the VCN 4 one, so finding each fragment cannot
    // rely on attribute order.
    v.set_record(3, RecordBuilder(1024, kInUse, std::uint64_t{1} << 48).data(tail).data(middle).finish());
    v.set_record(5, RecordBuilder(1024, kDirectory).file_name(5, u".", 3).finish());
    const auto put = [&](std::uint64_t cluster, const std::u16string& name) {
        const auto bytes = RecordBuilder().file_name(5, name).data(stream(4096)).finish();
        std::memcpy(&v.image()[v.cluster_bytes(cluster)], bytes.data(), bytes.size());
    };
    put(20, u"record 16");  // table position 16 KiB: VCN 4, the middle fragment
    put(27, u"record 36");  // table position 36 KiB: VCN 9, the last fragment

    auto listing = read(v);
    ASSERT_TRUE(listing.ok()) << failure_text(listing.error());
    EXPECT_EQ(listing->extent_count, 3u);
    EXPECT_EQ(listing->records_read, 48u);
    EXPECT_TRUE(names_of(*listing).count({16, 5, "record 16"}));
    EXPECT_TRUE(names_of(*listing).count({36, 5, "record 36"}));
}

TEST(MftReader, ReportsWhatIsWrongWithTheVolume) {
    std::atomic<bool> cancel{false};
    std::vector<std::unique_ptr<platform::ByteSource>> none;
    // An empty reader list fails before any volume is touched.
    auto empty = read_volume_mft(none, cancel, nullptr);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(failure_text(empty.error()), "NTFS: nothing to read with");

    struct Case {
        const char* want;
        void (*spoil)(VolumeBuilder&);
    };
    // Each case spoils one thing in a good volume: the image is cut short before record 0 at
    // cluster 4; the OEM name at byte 3 is changed; sectors per cluster at byte 13 is set to 3;
    // the update sequence copy at the end of record 0's first sector is flipped; the FILE
    // signature is overwritten; $DATA is missing or named; or the $MFT cluster number at byte 48
    // points past the image.
    const Case cases[] = {
        {"unexpected end of file", [](VolumeBuilder& v) { v.image().resize(4000); }},
        {"NTFS: not an NTFS volume", [](VolumeBuilder& v) { v.image()[3] = 'X'; }},
        {"NTFS: unusual geometry", [](VolumeBuilder& v) { v.image()[13] = 3; }},
        {"NTFS: unreadable $MFT record", [](VolumeBuilder& v) { v.image()[v.cluster_bytes(4) + 510] ^= 1; }},
        {"NTFS: unreadable $MFT record", [](VolumeBuilder& v) { v.image()[v.cluster_bytes(4)] = 'B'; }},
        {"NTFS: $MFT has no data",
         [](VolumeBuilder& v) { v.set_record(0, RecordBuilder().file_name(5, u"$MFT", 3).finish()); }},
        {"NTFS: $MFT has no data",
         [](VolumeBuilder& v) {
             // Record 0 has only a named $DATA stream, which does not count as the table's data.
             StoredStream named = v.mft_stream();
             named.name.push_back(u'x');
             v.set_record(0, RecordBuilder().data(named).finish());
         }},
        {"unexpected end of file", [](VolumeBuilder& v) { v.image()[48] = 0xF0; }},  // $MFT past the end
    };
    for (const Case& c : cases) {
        // A fresh volume is built for each case, since each spoil changes the image in place.
        VolumeBuilder v = small_volume();
        c.spoil(v);
        auto listing = read(v);
        ASSERT_FALSE(listing.ok()) << c.want;
        EXPECT_EQ(failure_text(listing.error()), c.want);
    }
}

// Fails every read that touches a given byte.
class FailingSource final : public platform::ByteSource {
public:
    FailingSource(std::vector<std::uint8_t> bytes, std::uint64_t poisoned) : inner_(std::move(bytes)), poisoned_(poisoned) {}
    platform::ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        // Any read whose range [offset, offset + size) covers the poisoned byte answers {0, 5},
        // and that code is expected to reach the caller as OS error 5.
        if (offset <= poisoned_ && poisoned_ < offset + out.size()) return {0, 5};
        return inner_.read_at(offset, out);
    }
    std::uint64_t size() const override { return inner_.size(); }

private:
    platform::MemoryByteSource inner_;
    std::uint64_t poisoned_;
};

TEST(MftReader, PassesReadErrorsThroughAsTheSystemSaysThem) {
    VolumeBuilder v = small_volume(8192);
    std::vector<std::unique_ptr<platform::ByteSource>> readers;
    // The poisoned byte lies in record 5000, inside the second 4096-record piece.
    readers.push_back(std::make_unique<FailingSource>(v.image(), v.cluster_bytes(4) + 5000 * 1024));
    std::atomic<bool> cancel{false};
    auto listing = read_volume_mft(readers, cancel, nullptr);
    ASSERT_FALSE(listing.ok());
    EXPECT_EQ(failure_text(listing.error()), platform::os_error_text(5));
    EXPECT_NE(failure_text(listing.error()).find("(os error 5)"), std::string::npos);
}

TEST(MftReader, CancellingGivesAPartialListing) {
    VolumeBuilder v = small_volume(8192);
    v.set_record(20, RecordBuilder().file_name(5, u"early").data(stream(4096)).finish());
    v.set_record(7000, RecordBuilder().file_name(5, u"late").data(stream(4096)).finish());

    // When cancelled from the start, the call still succeeds: nothing is read, the records are
    // sized to 8192, and there are no names.
    std::atomic<bool> cancel{true};
    auto before = read_volume_mft(v.readers(), cancel, nullptr);
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(before->records_read, 0u);
    EXPECT_EQ(before->records.size(), 8192u);
    EXPECT_TRUE(before->names.empty());

    cancel = false;
    std::uint64_t calls = 0;
    // With one worker, the callback runs once after the first 4096-record piece. The cancel it
    // sets leaves the second piece unread, so record 20 is listed and record 7000 is not.
    auto during = read_volume_mft(
        v.readers(), cancel,
        [&](std::uint64_t read, std::uint64_t total) {
            ++calls;
            EXPECT_EQ(total, 8192u);
            EXPECT_EQ(read, 4096u);
            cancel = true;
        },
        {.workers = 1});
    ASSERT_TRUE(during.ok());
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(during->records_read, 4096u);
    EXPECT_EQ(during->records[20].size, 4096u);
    EXPECT_EQ(during->records[7000], MftRecordInfo{});
}

TEST(MftReader, ConvertsTimesToUnixSecondsWithinRange) {
    VolumeBuilder v = small_volume();
    // Builds a record with only a $STANDARD_INFORMATION value, holding the raw FILETIME at offset
    // 8.
    auto with_time = [](std::uint64_t filetime) {
        std::vector<std::uint8_t> si(48, 0);
        testing::put64(si, 8, filetime);
        return RecordBuilder().resident(0x10, u"", si).finish();
    };
    v.set_record(16, with_time(0));                        // 1601
    // 116444736000000000 equals filetime_of(0), the Unix epoch in these 100 ns units.
    v.set_record(17, with_time(116444736000000000ull));     // 1970-01-01
    // Just under one second past kTime truncates down to kTime.
    v.set_record(18, with_time(testing::filetime_of(kTime) + 9'999'999));
    v.set_record(19, with_time(~0ull));                     // far beyond 2106
    auto listing = read(v);
    ASSERT_TRUE(listing.ok());
    // Times before the Unix epoch, and the epoch itself, give 0; times past the 32-bit range clamp
    // to 0xFFFFFFFF.
    EXPECT_EQ(listing->records[16].modified, 0u);
    EXPECT_EQ(listing->records[17].modified, 0u);
    EXPECT_EQ(listing->records[18].modified, kTime);
    EXPECT_EQ(listing->records[19].modified, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace brisklet::ntfs
