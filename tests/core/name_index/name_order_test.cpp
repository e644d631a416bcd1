// The name order: every named entry listed by length, and by first byte then length, with the
// next two bytes beside; made again as appended names pile up.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/name_index/volume_index.h"

namespace brisklet::names {
namespace {

TEST(NameOrder, ListsByLengthAndByFirstByteKeepingEntryOrder) {
    VolumeIndex index;
    const std::vector<std::string> names = {"bcd", "B", "", "ab", "\xC3\x89t\xC3\xA9", "a", "bc", "Ab", "x"};
    for (std::uint32_t i = 0; i < names.size(); ++i) ASSERT_TRUE(index.append_name(20 + i, 5, names[i]));
    index.order.rebuild(index.entries, index.folded_names);

    EXPECT_EQ(index.order.end, names.size());
    // Length, then entry; the empty name is in neither list.
    EXPECT_EQ(index.order.by_length, (std::vector<std::uint32_t>{1, 5, 8, 3, 6, 7, 0, 4}));
    // Folded first byte ('a' < 'b' < 'x' < 0xC3), then length, then entry.
    EXPECT_EQ(index.order.by_first, (std::vector<std::uint32_t>{5, 3, 7, 1, 6, 0, 8, 4}));
    EXPECT_EQ(index.order.first_start['a'], 0u);
    EXPECT_EQ(index.order.first_start['b'], 3u);
    EXPECT_EQ(index.order.first_start['c'], 6u);
    EXPECT_EQ(index.order.first_start['x'], 6u);
    EXPECT_EQ(index.order.first_start[0xC3], 7u);
    EXPECT_EQ(index.order.first_start[256], 8u);
    EXPECT_EQ(index.order.next_bytes, (std::vector<std::uint16_t>{0, 'b' << 8, 'b' << 8, 0, 'c' << 8, 'c' << 8 | 'd', 0,
                                                                    0x89 << 8 | 't'}));
}

TEST(NameOrder, NextBytesAndMasks) {
    EXPECT_EQ(NameOrder::next_bytes_of(""), 0);
    EXPECT_EQ(NameOrder::next_bytes_of("r"), 'r' << 8);
    EXPECT_EQ(NameOrder::next_bytes_of("rep"), 'r' << 8 | 'e');
    EXPECT_EQ(NameOrder::next_bytes_mask(0), 0);
    EXPECT_EQ(NameOrder::next_bytes_mask(1), 0xFF00);
    EXPECT_EQ(NameOrder::next_bytes_mask(5), 0xFFFF);
}

TEST(NameOrder, AppendedNamesWaitUntilThereAreManyThenAllAreListed) {
    VolumeIndex index;
    std::uint32_t record = 20;
    for (; record < 20 + 4096; ++record) ASSERT_TRUE(index.append_name(record, 5, "n" + std::to_string(record)));
    EXPECT_EQ(index.order.end, 0u) << "a few thousand names are looked at one by one";
    ASSERT_TRUE(index.append_name(record++, 5, "one more"));
    EXPECT_EQ(index.order.end, index.entries.size()) << "past that, everything is listed";
    EXPECT_EQ(index.order.by_length.size(), index.entries.size());

    // Once listed, the unlisted names may grow to a 64th of the listed ones.
    for (std::uint32_t i = 0; i < 300'000 && index.order.end < 300'000; ++i)
        ASSERT_TRUE(index.append_name(record++, 5, "m"));
    const std::uint32_t listed = index.order.end;
    EXPECT_GE(listed, 300'000u);
    for (std::uint32_t i = 0; i < listed / 64; ++i) ASSERT_TRUE(index.append_name(record++, 5, "k"));
    EXPECT_EQ(index.order.end, listed);
    ASSERT_TRUE(index.append_name(record++, 5, "k"));
    EXPECT_EQ(index.order.end, index.entries.size());
}

TEST(VolumeIndex, EntryHoldingFindsTheNameOfEveryByte) {
    VolumeIndex index;
    // Names shorter and longer than a text block, and empty ones between them.
    const std::vector<std::size_t> lengths = {3, 0, 300, 0, 0, 1, kTextBlock, 2 * kTextBlock + 5, 0, 7};
    for (std::uint32_t i = 0; i < lengths.size(); ++i)
        ASSERT_TRUE(index.append_name(20 + i, 5, std::string(lengths[i], 'a')));
    std::vector<std::uint32_t> want;  // per byte: the last entry starting at or before it
    for (std::uint32_t i = 0; i < lengths.size(); ++i)
        for (std::size_t b = 0; b < lengths[i]; ++b) want.push_back(i);
    ASSERT_EQ(want.size(), index.names.size());
    for (std::size_t offset = 0; offset < want.size(); ++offset) {
        ASSERT_EQ(index.entry_holding(0, offset), want[offset]) << offset;
        ASSERT_EQ(index.entry_holding(want[offset], offset), want[offset]) << offset;
    }
}

}  // namespace
}  // namespace brisklet::names
