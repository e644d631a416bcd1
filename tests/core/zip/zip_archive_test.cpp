/*
 * Checks the ZIP reader. open_zip_archive and read_zip_central_directory build a ZipArchive from a
 * file or a byte buffer; read_zip_entry and read_zip_text read one entry under a byte limit;
 * is_safe_entry_name judges entry names. Some fixtures come with saved listings of crc32, length
 * and name to compare against, and others are malformed on purpose. names keeps every directory
 * record in order, duplicates included, while entries is a lookup map. One bad directory record
 * refuses the whole archive, but a bad entry fails only its own read.
 */
#include "core/zip/zip_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace brisklet;
using namespace brisklet::zip;

namespace {

const std::filesystem::path kFixtures = std::filesystem::path(BRISKLET_SOURCE_DIR) / "tests/fixtures/zip";

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file yields an empty vector rather than an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ZipArchive open_fixture(const std::string& name) {
    auto archive = open_zip_archive(kFixtures / name);
    if (!archive) ADD_FAILURE() << name << " did not open";
    // On failure this logs a non-fatal failure and returns an empty ZipArchive, so the test goes
    // on and reports what follows.
    return archive ? std::move(*archive) : ZipArchive{};
}

std::string as_text(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

struct ListedEntry {
    std::uint32_t crc;
    std::size_t length;
    std::string name;
};

// The listing `unzip -v` gave when the fixture was made: crc32, length and name per record.
std::vector<ListedEntry> read_listing(const std::string& archive) {
    // Each line of "<archive>.listing" holds a hex crc, a decimal length and a name, separated by
    // tabs. The name runs to the end of the line, so it may contain spaces.
    std::ifstream in(kFixtures / (archive + ".listing"));
    std::vector<ListedEntry> listing;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string crc, length, name;
        std::getline(fields, crc, '\t');
        std::getline(fields, length, '\t');
        std::getline(fields, name);
        // stoul throws on a malformed line, which makes the test fail instead of comparing against
        // bad data.
        listing.push_back({static_cast<std::uint32_t>(std::stoul(crc, nullptr, 16)), std::stoul(length), name});
    }
    return listing;
}

// 256 MiB is far above any fixture entry, so the limit never causes a failure in the tests that
// use it.
constexpr std::uint64_t kNoLimit = 256ull << 20;

}  // namespace

TEST(ZipArchive, ArchivesFromRealToolsMatchUnzip) {
    for (const char* file : {"stored.zip", "deflated.zip", "descriptor.zip", "report.docx", "budget.xlsx", "slides.pptx"}) {
        SCOPED_TRACE(file);
        auto listing = read_listing(file);
        ASSERT_FALSE(listing.empty());
        ZipArchive archive = open_fixture(file);
        ASSERT_EQ(archive.names.size(), listing.size());
        for (std::size_t i = 0; i < listing.size(); ++i) {
            EXPECT_EQ(archive.names[i], listing[i].name);
            auto data = read_zip_entry(archive, listing[i].name, kNoLimit);
            ASSERT_TRUE(data) << listing[i].name;
            EXPECT_EQ(data->size(), listing[i].length) << listing[i].name;
            // zlib's crc32 over the read bytes must equal the recorded checksum, which shows each
            // entry's data came out intact.
            EXPECT_EQ(crc32(0, data->data(), static_cast<uInt>(data->size())), listing[i].crc) << listing[i].name;
        }
    }
}

TEST(ZipArchive, StreamedEntryWithDataDescriptorReadsFromDirectorySizes) {
    ZipArchive archive = open_fixture("descriptor.zip");
    // The entry is deflated, and the test name says its sizes come from the central directory.
    ASSERT_EQ(archive.entries.at("-").method, kZipMethodDeflate);
    auto text = read_zip_text(archive, "-", kNoLimit);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("streamed line 1\nstreamed line 2\n"));
    EXPECT_TRUE(text->ends_with("streamed line 500\n"));
}

TEST(ZipArchive, LaterDuplicateWinsAndBothAreListed) {
    ZipArchive archive = open_fixture("duplicate.zip");
    // The two copies stay in names in directory order, but entries holds only two keys, and a
    // lookup returns the later copy's data.
    EXPECT_EQ(archive.names, (std::vector<std::string>{"dup.txt", "other.txt", "dup.txt"}));
    EXPECT_EQ(archive.entries.size(), 2u);
    EXPECT_EQ(as_text(read_zip_entry(archive, "dup.txt", kNoLimit)), "second copy\n");
}

TEST(ZipArchive, BadLastDirectoryRecordRefusesWholeArchive) {
    EXPECT_FALSE(open_zip_archive(kFixtures / "bad-signature.zip"));
}

TEST(ZipArchive, EndRecordIsFoundBehindLongestCommentButNoFurther) {
    auto bytes = file_bytes(kFixtures / "long-comment.zip");
    // The end record is 22 bytes with at most a 65,535-byte comment, so the search reaches back
    // 65,557 bytes from the end.
    auto archive = read_zip_central_directory(bytes);
    ASSERT_TRUE(archive);
    EXPECT_EQ(as_text(read_zip_entry(*archive, "inside.txt", kNoLimit)), "found past the comment\n");

    // One more byte puts the end record 65,558 bytes before the end.
    bytes.push_back('!');
    EXPECT_FALSE(read_zip_central_directory(bytes));
}

TEST(ZipArchive, EmptyAndNonArchivesAndTruncatedEnds) {
    auto empty = open_zip_archive(kFixtures / "empty.zip");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->names.empty());
    EXPECT_FALSE(read_zip_entry(*empty, "anything", kNoLimit));

    EXPECT_FALSE(open_zip_archive(kFixtures / "make_hostile.py"));
    EXPECT_FALSE(open_zip_archive(kFixtures / "no-such-file.zip"));
    // An empty buffer is refused, while empty.zip, which holds only an end record, opens with no
    // names.
    EXPECT_FALSE(read_zip_central_directory({}));

    // Cutting a good archive anywhere inside its directory loses it.
    auto bytes = file_bytes(kFixtures / "stored.zip");
    // Cuts of 1 and 21 bytes both land inside the 22-byte end record.
    for (std::size_t cut : {bytes.size() - 1, bytes.size() - 21, bytes.size() - 60}) {
        EXPECT_FALSE(read_zip_central_directory({bytes.begin(), bytes.begin() + static_cast<long>(cut)})) << cut;
    }
}

// An empty archive's end record at the very end of a sparse file of the given size.
static void write_padded_empty_archive(const std::filesystem::path& path, std::uint64_t size) {
    auto end_record = file_bytes(kFixtures / "empty.zip");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Seeking past the end and then writing leaves a zero-filled gap, so the file is exactly size
    // bytes without writing them all.
    out.seekp(static_cast<std::streamoff>(size - end_record.size()));
    out.write(reinterpret_cast<const char*>(end_record.data()), static_cast<std::streamsize>(end_record.size()));
}

TEST(ZipArchive, FileOverSixtyFourMiBIsRefused) {
    auto dir = std::filesystem::temp_directory_path() /
               ("brisklet-zip-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    auto path = dir / "big.zip";
    // Exactly kZipMaxArchiveSize opens and one byte more is refused, so the size cap is inclusive.
    write_padded_empty_archive(path, kZipMaxArchiveSize);
    EXPECT_TRUE(open_zip_archive(path));
    write_padded_empty_archive(path, kZipMaxArchiveSize + 1);
    EXPECT_FALSE(open_zip_archive(path));
    std::filesystem::remove_all(dir);
}

TEST(ZipArchive, LookupIgnoresLeadingSlashesButNotCase) {
    ZipArchive archive = open_fixture("deflated.zip");
    // Leading slashes are stripped before lookup, but case and a trailing slash still count.
    EXPECT_EQ(as_text(read_zip_entry(archive, "/hello.txt", kNoLimit)), "Hello, archive.\n");
    EXPECT_EQ(as_text(read_zip_entry(archive, "///hello.txt", kNoLimit)), "Hello, archive.\n");
    EXPECT_FALSE(read_zip_entry(archive, "Hello.txt", kNoLimit));
    EXPECT_FALSE(read_zip_entry(archive, "hello.txt/", kNoLimit));
    // Non-ASCII names are looked up by their exact bytes.
    EXPECT_TRUE(read_zip_entry(archive, "docs/naïve café.txt", kNoLimit));
}

TEST(ZipArchive, LimitHoldsForStoredAndDeflatedEntries) {
    struct Case {
        const char* archive;
        const char* entry;
        std::uint64_t size;
    };
    const Case cases[] = {{"stored.zip", "hello.txt", 16}, {"stored.zip", "docs/notes.txt", 2592},
                          {"deflated.zip", "hello.txt", 16}, {"deflated.zip", "docs/notes.txt", 2592}};
    for (const auto& c : cases) {
        ZipArchive archive = open_fixture(c.archive);
        auto exact = read_zip_entry(archive, c.entry, c.size);
        ASSERT_TRUE(exact) << c.archive << " " << c.entry;
        EXPECT_EQ(exact->size(), c.size);
        // For both stored and deflated entries, the exact size reads and one byte less fails, so
        // the limit is inclusive.
        EXPECT_FALSE(read_zip_entry(archive, c.entry, c.size - 1)) << c.archive << " " << c.entry;
    }
    ZipArchive archive = open_fixture("stored.zip");
    // A directory entry reads as empty even with a limit of 0.
    auto directory = read_zip_entry(archive, "docs/", 0);
    ASSERT_TRUE(directory);
    EXPECT_TRUE(directory->empty());
}

TEST(ZipArchive, BombIsStoppedAtTheLimitWhateverTheHeadersSay) {
    ZipArchive archive = open_fixture("bomb.zip");
    // The header claims 1000 bytes, but the real output is 40 MiB. Reads fail at 1000 and at 32
    // MiB, and text fails at one byte under 40 MiB, so the limit applies to actual output and not
    // to what the header says.
    EXPECT_EQ(archive.entries.at("bomb.bin").uncompressed_size, 1000u);
    EXPECT_FALSE(read_zip_entry(archive, "bomb.bin", 1000));
    EXPECT_FALSE(read_zip_entry(archive, "bomb.bin", 32ull << 20));
    EXPECT_FALSE(read_zip_text(archive, "bomb.bin", (40ull << 20) - 1));
    auto whole = read_zip_entry(archive, "bomb.bin", 40ull << 20);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 40ull << 20);
    EXPECT_TRUE(std::all_of(whole->begin(), whole->end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(ZipArchive, BrokenEntriesGiveNoneWhileTheirNeighboursRead) {
    ZipArchive archive = open_fixture("broken-entries.zip");
    struct Case {
        const char* entry;
        const char* want;  // nullptr: none
    };
    // Each broken entry fails on its own while ok.txt and local-extra.txt still read.
    // local-extra.txt shows that a local header may carry its own extra field.
    const Case cases[] = {
        {"ok.txt", "readable\n"},
        {"local-extra.txt", "local header has its own extra field\n"},
        {"method-12.bin", nullptr},
        {"truncated.bin", nullptr},
        {"corrupt.bin", nullptr},
        {"offset-out.bin", nullptr},
        {"bad-local-sig.bin", nullptr},
        {"size-past-end.bin", nullptr},
        {"not-there.txt", nullptr},
    };
    for (const auto& c : cases) {
        auto data = read_zip_entry(archive, c.entry, kNoLimit);
        if (c.want)
            EXPECT_EQ(as_text(data), c.want) << c.entry;
        else
            EXPECT_FALSE(data) << c.entry;
    }
}

TEST(ZipArchive, TextReplacesInvalidUtf8) {
    ZipArchive archive = open_fixture("broken-entries.zip");
    // Each byte that is not valid UTF-8 becomes U+FFFD, valid text passes unchanged, and an entry
    // that fails to read gives none rather than partial text.
    EXPECT_EQ(read_zip_text(archive, "latin1.txt", kNoLimit), "caf\uFFFD cr\uFFFDme\n");
    EXPECT_EQ(read_zip_text(archive, "ok.txt", kNoLimit), "readable\n");
    EXPECT_FALSE(read_zip_text(archive, "corrupt.bin", kNoLimit));
}

TEST(ZipArchive, UnsafeNamesComeThroughAsWrittenAndAreFlagged) {
    ZipArchive archive = open_fixture("unsafe-names.zip");
    const std::vector<std::string> want = {"ok/fine.txt",  "../evil.txt",  "/etc/abs.txt",
                                           "dir\\win.txt", "C:/drive.txt", "bad\uFFFDname.txt"};
    // Names come through as stored, except that invalid bytes in the last name were replaced with
    // U+FFFD.
    EXPECT_EQ(archive.names, want);
    std::vector<bool> safe;
    for (const auto& name : archive.names) safe.push_back(is_safe_entry_name(name));
    // The replaced name passes is_safe_entry_name, while the parent step, leading slash, backslash
    // and drive-letter names do not.
    EXPECT_EQ(safe, (std::vector<bool>{true, false, false, false, false, true}));
    // Lookups strip leading slashes, so a name stored with one is listed but never read.
    EXPECT_FALSE(read_zip_entry(archive, "/etc/abs.txt", kNoLimit));
    EXPECT_FALSE(read_zip_entry(archive, "etc/abs.txt", kNoLimit));
    // The entry whose name was replaced is still read back by the replaced name.
    EXPECT_EQ(as_text(read_zip_entry(archive, "bad\uFFFDname.txt", kNoLimit)), "6");
}

TEST(ZipArchive, SafeEntryNames) {
    struct Case {
        std::string_view name;
        bool safe;
    };
    // From the cases, is_safe_entry_name refuses several kinds of name: an empty name, any ".."
    // path segment, a leading slash, a backslash anywhere, a colon as the second character after a
    // letter, and an embedded NUL. Dots inside a longer segment, as in "..hidden" and "a/..b",
    // pass, and so does "./a".
    const Case cases[] = {
        {"word/document.xml", true}, {"a/b/c.txt", true},      {"dir/", true},
        {"..hidden/x", true},        {"a/..b", true},          {"./a", true},
        {"", false},                 {"..", false},            {"../x", false},
        {"a/../../x", false},        {"a/..", false},          {"/etc/passwd", false},
        {"//server/share", false},   {"a\\b", false},          {"..\\x", false},
        {"C:/x", false},             {"c:x", false},           {"z:", false},
        {std::string_view("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_entry_name(c.name), c.safe) << c.name;
}
