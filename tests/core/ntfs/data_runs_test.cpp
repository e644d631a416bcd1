/*
 * Feeds hand-built mapping-pair bytes to decode_data_runs and compares the whole returned run list
 * with the expected one. A malformed pair therefore has to end the list quietly, keeping every run
 * decoded before it, rather than raise an error. Each header byte's low nibble gives the width of
 * the length field and its high nibble the width of the offset field.
 */
#include "core/ntfs/data_runs.h"

#include <gtest/gtest.h>

#include <vector>

namespace brisklet::ntfs {
namespace {

struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::vector<DataRun> want;
};

TEST(DataRuns, DecodesMappingPairs) {
    // In the relative-offsets case the offsets add up: 0x60, then 0x60 + 0x0100 = 0x160, then the
    // one-byte 0xF0 read as signed -0x10 gives 0x150. In the sparse case, header 0x01 has an
    // offset width of zero, which yields a sparse run of 8.
    const Case cases[] = {
        {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, {{false, 0x5634, 0x18}}},
        {"relative offsets, one negative",
         {0x11, 0x30, 0x60, 0x21, 0x10, 0x00, 0x01, 0x11, 0x08, 0xF0, 0x00},
         {{false, 0x60, 0x30}, {false, 0x160, 0x10}, {false, 0x150, 0x08}}},
        {"sparse run between stored ones",
         {0x11, 0x04, 0x10, 0x01, 0x08, 0x11, 0x02, 0x04, 0x00},
         {{false, 0x10, 4}, {true, 0, 8}, {false, 0x14, 2}}},
        {"eight-byte fields",
         {0x88, 1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0x00, 0x00},
         {{false, 0x1000, 1}}},
        {"end without a terminator", {0x11, 0x05, 0x20}, {{false, 0x20, 5}}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_data_runs(c.bytes), c.want) << c.what;
}

TEST(DataRuns, StopsSilentlyAtMalformedPairs) {
    // Every malformed case opens with 0x11 0x05 0x20, a run of 5 clusters at 0x20, so each case
    // checks that the runs before the bad pair survive. For example, "offset going below zero"
    // adds -0x40 to 0x20.
    const DataRun first{false, 0x20, 5};
    const Case cases[] = {
        {"zero-width length", {0x11, 0x05, 0x20, 0x10, 0x05}, {first}},
        {"length field wider than eight bytes", {0x11, 0x05, 0x20, 0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1}, {first}},
        {"offset field wider than eight bytes", {0x11, 0x05, 0x20, 0x91, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1}, {first}},
        {"pair cut short", {0x11, 0x05, 0x20, 0x31, 0x01, 0x02}, {first}},
        {"zero length", {0x11, 0x05, 0x20, 0x11, 0x00, 0x05}, {first}},
        {"offset going below zero", {0x11, 0x05, 0x20, 0x11, 0x01, 0xC0}, {first}},
        {"offset overflowing", {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,
                                0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
         {{false, 0x7FFFFFFFFFFFFFFF, 1}}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_data_runs(c.bytes), c.want) << c.what;
}

}  // namespace
}  // namespace brisklet::ntfs
