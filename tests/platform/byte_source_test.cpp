/*
 * Tests reads at offsets from in-memory bytes and from a file opened as a volume image. Reads past
 * the end must return short or zero counts, and failed opens must report the system error number.
 */
#include "platform/byte_source.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace brisklet::platform {
namespace {

TEST(ByteSource, MemoryReadsStopAtTheEnd) {
    MemoryByteSource source({1, 2, 3, 4, 5});
    std::uint8_t out[4] = {};
    EXPECT_EQ(source.read_at(0, out).count, 4u);
    // Offset 3 of five bytes leaves two to read into the four-byte buffer, so out starts with 4
    // and 5.
    EXPECT_EQ(source.read_at(3, out).count, 2u);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(source.read_at(5, out).count, 0u);
    // An offset at the very top of the 64-bit range also reads nothing.
    EXPECT_EQ(source.read_at(~0ull, out).count, 0u);
    EXPECT_EQ(source.size(), 5u);
}

TEST(ByteSource, ImageFileReadsAtOffsets) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("byte_source_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 10000; ++i) out.put(static_cast<char>(i % 251));
    }
    OpenedSource opened = open_byte_source(path.string());
    ASSERT_TRUE(opened.source) << os_error_text(opened.error);
    EXPECT_EQ(opened.source->size(), 10000u);
    std::uint8_t out[3] = {};
    const ReadResult got = opened.source->read_at(9998, out);
    EXPECT_EQ(got.count, 2u);
    // Byte i of the file is i % 251, so the first byte read here is 9998 % 251 = 209.
    EXPECT_EQ(out[0], 9998 % 251);
    EXPECT_EQ(opened.source->read_at(20000, out).count, 0u);
    EXPECT_EQ(opened.source->read_at(~0ull, out).count, 0u);

    OpenedReaders readers = open_volume_readers(path.string());
    ASSERT_FALSE(readers.readers.empty());
    EXPECT_TRUE(readers.readers.size() == 1 || readers.readers.size() == 4);
    std::filesystem::remove(path);
}

TEST(ByteSource, OpenFailuresCarryTheSystemError) {
    OpenedSource missing = open_byte_source("/nonexistent/volume.img");
    EXPECT_FALSE(missing.source);
    EXPECT_EQ(missing.error, ENOENT);
    // The text is the system message followed by the error number in parentheses.
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");

    OpenedSource folder = open_byte_source("/tmp");
    EXPECT_FALSE(folder.source) << "only devices and image files are volumes";

    OpenedReaders none = open_volume_readers("/nonexistent/volume.img");
    EXPECT_TRUE(none.readers.empty());
    EXPECT_EQ(none.error, ENOENT);
}

}  // namespace
}  // namespace brisklet::platform
