// Chunked reading of text and code files: encodings, chunk boundaries, limits and raw scans.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/content/text_chunks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet;
using namespace brisklet::content;

namespace {

const std::filesystem::path kFixtures = std::filesystem::path(BRISKLET_SOURCE_DIR) / "tests/fixtures/content";

NeedleSet needles(std::vector<std::string> terms, int code_page = 1252) {
    auto set = build_needle_set(terms, code_page);
    EXPECT_TRUE(set);
    return set ? std::move(*set) : NeedleSet{};
}

struct Reader {
    std::vector<char> buffer;
    std::atomic<std::uint64_t> bytes_read{0};

    MatchResult read(const std::filesystem::path& path, const NeedleSet& set, bool raw = false,
                     std::uint64_t limit = 256ull << 20, const CancelTest& cancelled = {}) {
        return read_text_chunks(path.string(), raw, limit, set, buffer, cancelled, bytes_read);
    }
    // As the search reads a file its walk listed with `size` bytes.
    MatchResult read_listed(const std::filesystem::path& path, std::uint64_t size, const NeedleSet& set) {
        return read_text_chunks(path.string(), false, 256ull << 20, set, buffer, {}, bytes_read, size);
    }
};

constexpr auto M = MatchResult::Matched;
constexpr auto N = MatchResult::NotMatched;
constexpr auto U = MatchResult::Unreadable;

}  // namespace

TEST(TextChunks, EncodingsOfTheFixtures) {
    struct Case {
        const char* file;
        std::vector<std::string> terms;
        int code_page;
        MatchResult want;
    };
    const Case cases[] = {
        // UTF-16 with a byte-order mark is read although it holds NUL bytes.
        {"utf16le-bom.txt", {"straße", "CAFÉ"}, 1252, N},  // É is not é: only ASCII folds
        {"utf16le-bom.txt", {"straße", "Café"}, 1252, M},
        {"utf16be-bom.txt", {"NAïVE", "touristen"}, 1252, M},
        {"utf16be-bom.txt", {"vorbei", "missing"}, 1252, N},
        // Without one, the NUL bytes make it binary.
        {"utf16le-nobom.txt", {"straße"}, 1252, N},
        {"utf16le-nobom.txt", {"Touristen"}, 1252, N},
        // An accented word in a CP1252 file fails UTF-8 and is found through the ANSI form; the
        // same text in UTF-8 through the UTF-8 form.
        {"cp1252.txt", {"Straße", "führt"}, 1252, M},
        {"utf8-accent.txt", {"Straße", "führt"}, 1252, M},
        {"cp1252.txt", {"Straße"}, 932, N},  // 932 has no ß: the UTF-8 bytes are sought
        {"cp932.txt", {"東京", "会議"}, 932, M},
        {"cp932.txt", {"東京"}, 1252, N},
        // Pure ASCII queries find ASCII words whatever the 8-bit encoding.
        {"cp1252.txt", {"CAF", "vorbei"}, 1252, M},
    };
    for (const Case& c : cases) {
        Reader reader;
        EXPECT_EQ(reader.read(kFixtures / c.file, needles(c.terms, c.code_page)), c.want)
            << c.file << " " << c.terms[0] << " cp" << c.code_page;
    }
}

TEST(TextChunks, TermsAcrossChunks) {
    brisklet::testing::TempDir dir;
    // "needle" starts 3 bytes before the 256 KiB boundary.
    std::string straddle(kChunkBytes - 3, 'x');
    straddle += "needle and more";
    brisklet::testing::write_file(dir / "straddle.txt", straddle);
    // One term only in the first chunk, the other only in the last of three.
    std::string spread = "first-term " + std::string(2 * kChunkBytes, 'y') + " last-term";
    brisklet::testing::write_file(dir / "spread.log", spread);
    // UTF-16LE across the boundary: the overlap is the longest form (UTF-16) less one.
    std::string wide = "\xff\xfe";
    for (std::size_t i = 0; wide.size() < kChunkBytes - 5; ++i) wide += std::string("z\0", 2);
    for (char c : std::string("Needle")) wide += std::string{c, '\0'};
    brisklet::testing::write_file(dir / "wide.txt", wide);

    Reader reader;
    EXPECT_EQ(reader.read(dir / "straddle.txt", needles({"NEEDLE"})), M);
    EXPECT_EQ(reader.read(dir / "spread.log", needles({"last-term", "first-term"})), M);
    EXPECT_EQ(reader.read(dir / "spread.log", needles({"last-term", "absent"})), N);
    EXPECT_EQ(reader.read(dir / "wide.txt", needles({"needle"})), M);
}

TEST(TextChunks, ByteLimitAndCancel) {
    brisklet::testing::TempDir dir;
    // The term ends at the file's last byte.
    const std::uint64_t limit = 2 * kChunkBytes;
    brisklet::testing::write_file(dir / "exact.txt", std::string(limit - 4, 'a') + "term");
    brisklet::testing::write_file(dir / "over.txt", std::string(limit - 3, 'a') + "term");

    Reader reader;
    EXPECT_EQ(reader.read(dir / "exact.txt", needles({"term"}), false, limit), M);
    EXPECT_EQ(reader.read(dir / "over.txt", needles({"term"}), false, limit), N);
    EXPECT_EQ(reader.read(dir / "over.txt", needles({"term"}), false, limit + kChunkBytes), M);

    // A cancelled file stops after its first chunk and counts as not matched.
    reader.bytes_read = 0;
    int asked = 0;
    EXPECT_EQ(reader.read(dir / "over.txt", needles({"term"}), false, 1ull << 30, [&] { return ++asked > 0; }), N);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(reader.bytes_read.load(), kChunkBytes);
}

TEST(TextChunks, BinaryEmptyAndUnreadable) {
    brisklet::testing::TempDir dir;
    brisklet::testing::write_file(dir / "binary.dat", std::string("term\0term", 9));
    // A NUL only after the first chunk does not make the file binary.
    brisklet::testing::write_file(dir / "late-nul.txt", std::string(kChunkBytes, 'a') + std::string("\0 term", 6));
    // A NUL at the first chunk's very end, well after a hit, still makes the file binary.
    brisklet::testing::write_file(dir / "end-nul.dat", "TeRm" + std::string(kChunkBytes - 5, 'a') + std::string(1, '\0'));
    // Capitals in the file are read lower-cased, on either side of a chunk's edge.
    brisklet::testing::write_file(dir / "capitals.txt", std::string(kChunkBytes - 2, 'a') + "TERM");
    brisklet::testing::write_file(dir / "empty.txt", "");
    ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
    std::filesystem::create_symlink(kFixtures / "utf8-accent.txt", dir / "link.txt");

    Reader reader;
    const NeedleSet set = needles({"term"});
    EXPECT_EQ(reader.read(dir / "binary.dat", set), N);
    EXPECT_EQ(reader.read(dir / "late-nul.txt", set), M);
    EXPECT_EQ(reader.read(dir / "end-nul.dat", set), N);
    EXPECT_EQ(reader.read(dir / "capitals.txt", set), M);
    EXPECT_EQ(reader.read(dir / "empty.txt", set), N);
    EXPECT_EQ(reader.read(dir / "missing.txt", set), U);
    EXPECT_EQ(reader.read(dir / "fifo.txt", set), U);  // never waits for a writer
    EXPECT_EQ(reader.read(dir / "link.txt", needles({"vorbei"})), U);
    EXPECT_EQ(reader.read(dir.path(), set), U);
}

// A file read on its listing's word: what was put at its place since is refused as before, a
// FIFO's waiting bytes are left to their reader, and the listed size bounds the reading.
TEST(TextChunks, AListedFileIsReadOnTheListingsWordWithNothingTakenFromAStream) {
    brisklet::testing::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
    const int fifo = open((dir / "fifo.txt").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, "term\n", 5), 5);
    std::filesystem::create_symlink(kFixtures / "utf8-accent.txt", dir / "link.txt");
    // A file grown by a chunk's worth since it was listed is read as it was listed.
    brisklet::testing::write_file(dir / "grown.txt", std::string(kChunkBytes, 'a') + " term");
    // A file found shorter than listed ends where it ends.
    brisklet::testing::write_file(dir / "shrunk.txt", "a term");

    struct Case {
        const char* name;
        std::uint64_t listed;
        MatchResult want;
    };
    const Case cases[] = {
        {"fifo.txt", 5, U},           {"link.txt", 100, U},              {".", 4096, U}, {"missing.txt", 10, U},
        {"grown.txt", kChunkBytes, N}, {"grown.txt", kChunkBytes + 1, M}, {"shrunk.txt", 1000, M},
    };
    Reader reader;
    const NeedleSet set = needles({"term"});
    for (const Case& c : cases) EXPECT_EQ(reader.read_listed(dir / c.name, c.listed, set), c.want) << c.name;
    char left[8] = {};
    EXPECT_EQ(read(fifo, left, sizeof left), 5);
    EXPECT_EQ(std::string(left, 5), "term\n");
    close(fifo);
}

TEST(TextChunks, RawScanOfLegacyWordFile) {
    Reader reader;
    // LibreOffice stores this text as UTF-16LE inside the Word 97 file.
    EXPECT_EQ(reader.read(kFixtures / "legacy.doc", needles({"harbour", "QUARTERLY"}), true), M);
    EXPECT_EQ(reader.read(kFixtures / "legacy.doc", needles({"harbour", "zeppelin"}), true), N);
    // Read as text, the NUL bytes make it binary.
    EXPECT_EQ(reader.read(kFixtures / "legacy.doc", needles({"harbour"}), false), N);
    // The ANSI form is scanned raw as well.
    EXPECT_EQ(reader.read(kFixtures / "cp1252.txt", needles({"Straße"}), true), M);
}

TEST(TextChunks, Utf8ChunkRecognition) {
    struct Case {
        std::string chunk;
        bool utf8;
    };
    const Case cases[] = {
        {"plain ascii", true},
        {"caf\xc3\xa9", true},
        {"caf\xe9 au lait", false},           // CP1252 é
        {"\x89\xa4\xbf rest", true},          // three leading continuation bytes are passed over
        {"\x89\xa4\xbf\x80 rest", false},     // a fourth is not
        {"ends cut \xe6\x9d", true},          // cut short by the chunk's end
        {"ends cut \xe6\x9d!", false},        // cut short in the middle
        {"\xc0\xaf", false},                  // overlong
        {"\xed\xa0\x80", false},              // surrogate
        {"\xf4\x90\x80\x80", false},          // past U+10FFFF
        {"\xf0\x9f\x98\x80 emoji", true},
    };
    for (const Case& c : cases) EXPECT_EQ(chunk_is_utf8(c.chunk), c.utf8) << c.chunk;
}
