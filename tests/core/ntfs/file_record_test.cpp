/*
 * Tests three record-level helpers on records made by testing::RecordBuilder. apply_fixups puts
 * back the sector tails that the update sequence replaced and refuses records whose tails do not
 * match. for_each_attribute is observed through types_of, always after apply_fixups.
 * append_utf16le_as_utf8 turns stored names into UTF-8.
 */
#include "core/ntfs/file_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ntfs/utf16.h"
#include "synthetic_volume.h"

namespace brisklet::ntfs {
namespace {

using testing::put16;
using testing::put32;
using testing::RecordBuilder;

TEST(Fixups, RestoreSectorTailsAndRejectTornRecords) {
    RecordBuilder builder(1024);
    builder.file_name(5, u"name");
    std::vector<std::uint8_t> on_disk = builder.finish(0x4242);
    // finish(0x4242) writes the sequence number into the last two bytes of each 512-byte sector,
    // so byte 510 holds 0x42 until fixups run.
    EXPECT_EQ(on_disk[510], 0x42);

    std::vector<std::uint8_t> good = on_disk;
    ASSERT_TRUE(apply_fixups(good));
    EXPECT_EQ(good[510], 0);  // the original tail bytes are back

    struct Case {
        const char* what;
        void (*spoil)(std::vector<std::uint8_t>&);
    };
    // Offset 4 of the header is where the update-sequence array starts and offset 6 is its entry
    // count: one for the number plus one per sector, so 3 for 1024 bytes. Writing 4 claims three
    // sectors in a two-sector record, and writing 1 leaves no sector to fix.
    const Case cases[] = {
        {"torn second sector", [](std::vector<std::uint8_t>& r) { r[1022] = 0x41; }},
        {"no entries", [](std::vector<std::uint8_t>& r) { put16(r, 6, 0); }},
        {"array beyond the record", [](std::vector<std::uint8_t>& r) { put16(r, 4, 1020); }},
        {"more sectors than the record holds", [](std::vector<std::uint8_t>& r) { put16(r, 6, 4); }},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> r = on_disk;
        c.spoil(r);
        EXPECT_FALSE(apply_fixups(r)) << c.what;
    }
    // Seven bytes cannot hold the 16-bit count at offset 6.
    std::vector<std::uint8_t> tiny(7, 0);
    EXPECT_FALSE(apply_fixups(tiny));

    std::vector<std::uint8_t> one_entry = on_disk;
    put16(one_entry, 6, 1);  // nothing to fix
    EXPECT_TRUE(apply_fixups(one_entry));
}

// The callback returns true every time, so the list ends wherever the walk itself stops.
std::vector<std::uint32_t> types_of(std::span<const std::uint8_t> record) {
    std::vector<std::uint32_t> types;
    for_each_attribute(record, [&](const Attribute& a) {
        types.push_back(a.type());
        return true;
    });
    return types;
}

TEST(AttributeWalk, StopsAtTheEndMarkerOrTheFirstAttributeThatDoesNotFit) {
    RecordBuilder builder(1024);
    builder.standard_information(0).file_name(5, u"a").file_name(5, u"b");
    std::vector<std::uint8_t> record = builder.finish();
    ASSERT_TRUE(apply_fixups(record));
    EXPECT_EQ(types_of(record), (std::vector<std::uint32_t>{0x10, 0x30, 0x30}));

    // Offset 20 of the header gives where the first attribute starts, and each attribute's length
    // at its own offset 4 leads to the next one. second is therefore where the first file_name
    // attribute begins.
    const std::size_t first = load_u16(record, 20);
    const std::size_t second = first + load_u32(record, first + 4);
    struct Case {
        const char* what;
        std::size_t count;
        void (*spoil)(std::vector<std::uint8_t>&, std::size_t second);
    };
    // Every spoiling case except the last cuts the walk at the second attribute, leaving only
    // 0x10. Offset 24 is the bytes-in-use field, and "length past bytes in use" sets it to 30
    // bytes past the second attribute's start, which that attribute overruns.
    const Case cases[] = {
        {"length below 24", 1, [](std::vector<std::uint8_t>& r, std::size_t at) { put32(r, at + 4, 16); }},
        {"length past bytes in use", 1,
         [](std::vector<std::uint8_t>& r, std::size_t at) { put32(r, 24, static_cast<std::uint32_t>(at + 30)); }},
        {"length past the record", 1, [](std::vector<std::uint8_t>& r, std::size_t at) { put32(r, at + 4, 0x10000); }},
        {"end marker early", 1, [](std::vector<std::uint8_t>& r, std::size_t at) { put32(r, at, 0xFFFFFFFF); }},
        {"first attribute beyond the record", 0, [](std::vector<std::uint8_t>& r, std::size_t) { put16(r, 20, 0xFFF0); }},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> r = record;
        c.spoil(r, second);
        EXPECT_EQ(types_of(r).size(), c.count) << c.what;
    }
}

TEST(Utf16, ConvertsNamesAndReplacesUnpairedSurrogates) {
    struct Case {
        std::u16string in;
        std::string want;
    };
    const Case cases[] = {
        {u"plain.txt", "plain.txt"},
        {u"Größe", "Größe"},
        {u"日本語", "日本語"},
        {u"emoji 😀", "emoji 😀"},
        {std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx"},
        {u"x" + std::u16string(1, char16_t(0xDE00)), "x\xEF\xBF\xBD"},
        {std::u16string(2, char16_t(0xD83D)), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {u"", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(2 * c.in.size());
        if (!bytes.empty()) std::memcpy(bytes.data(), c.in.data(), bytes.size());
        // The leading "<" shows that the converter appends to the string rather than replacing it.
        // Each unpaired surrogate becomes U+FFFD, encoded as EF BF BD.
        std::string out = "<";
        append_utf16le_as_utf8(bytes, out);
        EXPECT_EQ(out, "<" + c.want);
    }
}

}  // namespace
}  // namespace brisklet::ntfs
