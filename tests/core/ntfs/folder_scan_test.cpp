/*
 * Tests the folder scanner from path handling down to tree building. split_drive_path and
 * is_ntfs_name_component decide which paths and names are acceptable, and scan_folder_from_mft
 * refuses paths that are not on a local NTFS disk. scan_opened_volume runs through the scan helper
 * over an in-memory fixture image with two readers. Its tree, step list and progress counters are
 * checked against ntfsls and ntfsinfo output. HandListing fills an MftListing directly, so
 * build_child_index and build_folder_tree can be given cycles and extreme depth.
 */
#include "core/ntfs/folder_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "core/ntfs/ntfs_error.h"
#include "ntfs_fixture.h"

namespace brisklet::ntfs {
namespace {

using namespace testing;

// Components split on any run of slashes, and a trailing slash adds nothing. A component that is
// exactly "." or ".." refuses the whole path, while names merely containing dots pass. An empty or
// relative path gives nullopt.
TEST(SplitDrivePath, SplitsAbsolutePathsAndRefusesDotComponents) {
    struct Case {
        std::string_view path;
        std::optional<std::vector<std::string>> want;
    };
    const Case cases[] = {
        {"/", std::vector<std::string>{}},
        {"/mnt/c", std::vector<std::string>{"mnt", "c"}},
        {"/mnt/c/", std::vector<std::string>{"mnt", "c"}},
        {"//mnt///c//Users//", std::vector<std::string>{"mnt", "c", "Users"}},
        {"/a/.../b", std::vector<std::string>{"a", "...", "b"}},
        {"/a/..b", std::vector<std::string>{"a", "..b"}},
        {"", std::nullopt},
        {"mnt/c", std::nullopt},
        {"/a/../b", std::nullopt},
        {"/a/./b", std::nullopt},
        {"/a/..", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(split_drive_path(c.path), c.want) << c.path;
}

// Colon, asterisk, question mark, double quote, angle brackets, pipe and backslash are refused.
// Spaces, non-ASCII letters and punctuation such as #%& pass.
TEST(SplitDrivePath, NamesWithCharactersNtfsForbidsAreRefused) {
    for (std::string_view bad : {"a:b", "a*", "what?", "\"q\"", "<x>", "a|b", "back\\slash"})
        EXPECT_FALSE(is_ntfs_name_component(bad)) << bad;
    for (std::string_view good : {"Users", "my file.txt", "日本語", "a.b.c", "#%&"})
        EXPECT_TRUE(is_ntfs_name_component(good)) << good;
}

TEST(ScanFolderFromMft, PathsThatAreNotOnALocalNtfsDriveAreRefused) {
    scan::ScanProgress progress;
    std::atomic<bool> cancel{false};
    struct Case {
        std::string_view path;
        std::string_view want;
    };
    // Relative paths and paths with ".." fail as "not a local folder". "/proc/self" is well
    // formed, so it gets past that check and fails as "not a local NTFS disk". Both carry the same
    // error key.
    const Case cases[] = {
        {"relative/path", "not a local folder"},
        {"/home/../etc", "not a local folder"},
        {"/proc/self", "not a local NTFS disk"},
    };
    for (const Case& c : cases) {
        auto tree = scan_folder_from_mft(c.path, 0, progress, cancel);
        ASSERT_FALSE(tree.ok()) << c.path;
        EXPECT_EQ(tree.error().key(), "error.elevated.failed");
        EXPECT_EQ(failure_text(tree.error()), c.want) << c.path;
    }
}

// Holds one scan's result together with the progress counters read after it. step() returns ~0ull
// for a step that was not recorded, so a missing step fails an equality check against a real count
// instead of passing as zero.
struct Scan {
    Result<scan::RawFolder> tree = scan::RawFolder{};
    std::vector<scan::StepTime> steps;
    std::uint64_t dirs = 0, files = 0, bytes = 0;

    std::uint64_t step(std::string_view name) const {
        for (const scan::StepTime& s : steps)
            if (s.first == name) return s.second;
        return ~0ull;
    }
};

// memory_readers(image, 2) opens two readers over the same bytes, which is why count_mft_readers
// is 2 below. Empty components scan the whole volume, name becomes the top folder's name, and a
// limit of 0 leaves every file listed.
Scan scan(const std::vector<std::uint8_t>& image, std::string_view name, std::vector<std::string> components,
          std::uint64_t limit = 0, bool cancelled = false) {
    scan::ScanProgress progress;
    std::atomic<bool> cancel{cancelled};
    Scan out;
    out.tree = scan_opened_volume(memory_readers(image, 2), name, components, limit, progress, cancel,
                                  scan::StepTimes::Clock::now());
    out.steps = progress.steps.snapshot();
    out.dirs = progress.dirs;
    out.files = progress.files;
    out.bytes = progress.bytes;
    return out;
}

const scan::RawFolder* child(const scan::RawFolder& folder, std::string_view name) {
    for (const scan::RawFolder& f : folder.folders)
        if (f.name == name) return &f;
    return nullptr;
}

const scan::RawFile* file(const scan::RawFolder& folder, std::string_view name) {
    for (const scan::RawFile& f : folder.files)
        if (f.name == name) return &f;
    return nullptr;
}

// The 4096-byte-cluster image is built once for the suite, shared read-only by every FolderScan
// test, and freed in TearDownTestSuite.
class FolderScan : public ::testing::Test {
protected:
    static void SetUpTestSuite() { image_ = new std::vector<std::uint8_t>(fixture_image(4096)); }
    static void TearDownTestSuite() { delete image_; }
    static const std::vector<std::uint8_t>& image() { return *image_; }
    static std::vector<std::uint8_t>* image_;
};
std::vector<std::uint8_t>* FolderScan::image_ = nullptr;

TEST_F(FolderScan, TreeOfTheWholeVolumeMatchesNtfsls) {
    const NtfslsListing ls = parse_ntfsls(read_text(fixture_path("ntfs-4096.ntfsls.txt")));
    const Scan s = scan(image(), "/mnt/Fixture/", {});
    ASSERT_TRUE(s.tree.ok()) << failure_text(s.tree.error());
    const scan::RawFolder& root = *s.tree;
    EXPECT_EQ(root.name, "/mnt/Fixture/") << "the top folder keeps the path as passed";
    EXPECT_FALSE(root.denied);

    // Every folder and file ntfsls lists is in the tree; each hard-linked file once.
    std::map<std::string, const scan::RawFolder*> by_path{{"/", &root}};
    // Maps each folder's slash path to its node, keeping root as "/" without a doubled slash, so
    // that ntfsls entries can be found by their folder column.
    std::function<void(const scan::RawFolder&, const std::string&)> index = [&](const scan::RawFolder& f, const std::string& path) {
        for (const scan::RawFolder& sub : f.folders) {
            const std::string p = (path == "/" ? "" : path) + "/" + sub.name;
            by_path[p] = &sub;
            index(sub, p);
        }
    };
    index(root, "/");
    std::map<std::uint64_t, int> listed;
    std::uint64_t names = 0;
    // Entries that are folders only need the child present. Every other entry counts as a name,
    // and listed tallies per inode how many of those names found a file in the tree. A hard-linked
    // file stored once under a single name therefore gives 1, and names minus distinct inodes is
    // the number of extra links.
    for (const NtfslsEntry& e : ls.entries) {
        ASSERT_TRUE(by_path.count(e.folder)) << e.folder;
        const scan::RawFolder& folder = *by_path.at(e.folder);
        const std::string path = (e.folder == "/" ? "" : e.folder) + "/" + e.name;
        if (ls.folders.count(path)) {
            EXPECT_TRUE(child(folder, e.name)) << path;
            continue;
        }
        ++names;
        if (file(folder, e.name)) ++listed[e.inode];
    }
    for (const auto& [inode, count] : listed) EXPECT_EQ(count, 1) << "inode " << inode;
    EXPECT_EQ(s.step("count_extra_hard_links"), names - listed.size());
    // The fixture holds one file with three names: 3 names, 1 inode, so 2 extra.
    EXPECT_EQ(s.step("count_extra_hard_links"), 2u) << "three names of one file";

    // System files are in the root as well; ntfsls hides them.
    EXPECT_TRUE(file(root, "$MFT"));
    EXPECT_TRUE(child(root, "$Extend"));
    // by_path holds the root plus every nested folder, which is the same set dirs counts.
    EXPECT_EQ(s.dirs, by_path.size());

    // A folder's own blocks are the clusters of its name index, as ntfsinfo gives them; the
    // byte counter holds them with the files.
    const auto info = parse_ntfsinfo([] {
        const auto bytes = read_gzip(fixture_path("ntfs-4096.ntfsinfo.gz"));
        return std::string(bytes.begin(), bytes.end());
    }());
    // Record 5 is the root. Summing only non-resident extents that start at VCN 0 counts each
    // index stream once, even when it spans several attribute records.
    std::uint64_t root_index = 0;
    for (const InfoAttribute& a : info.at(5).attributes)
        if (a.type == "$INDEX_ALLOCATION" && !a.resident && a.lowest_vcn == 0) root_index += a.allocated;
    EXPECT_GT(root_index, 0u);
    EXPECT_EQ(root.own_size, root_index);
    // Each folder's own index bytes, the bytes summed below the limit and each listed file's size
    // together must equal the byte counter, so no byte is counted twice or missed.
    std::uint64_t total = 0;
    for (const auto& [path, folder] : by_path) {
        total += folder->own_size + folder->small_size;
        for (const scan::RawFile& f : folder->files) total += f.size;
    }
    EXPECT_EQ(s.bytes, total);
}

TEST_F(FolderScan, StepsComeInOrderWithTheTableCounters) {
    const Scan s = scan(image(), "/x", {});
    ASSERT_TRUE(s.tree.ok());
    std::vector<std::string> names;
    for (const scan::StepTime& step : s.steps) names.push_back(step.first);
    // The list fixes both the names and the order of the steps; the count_ entries hold counters
    // in place of times, as the checks below read them.
    EXPECT_EQ(names, (std::vector<std::string>{"mft_total", "read_mft", "parse_mft", "count_mft_records",
                                               "count_mft_records_read", "count_mft_extents", "count_mft_readers",
                                               "count_mft_workers", "count_mft_bitmap", "index_folders",
                                               "count_extra_hard_links", "build_raw_tree"}));
    EXPECT_EQ(s.step("count_mft_readers"), 2u);
    EXPECT_EQ(s.step("count_mft_bitmap"), 1u);
    // More than 1000 records reflects the size of the fixture's table.
    EXPECT_GT(s.step("count_mft_records"), 1000u);
    EXPECT_GE(s.step("count_mft_workers"), 2u);
}

TEST_F(FolderScan, FindsFoldersCaseInsensitivelyInFullUnicode) {
    struct Case {
        std::vector<std::string> components;
        std::string first_file;
    };
    // Lookup ignores case beyond ASCII: both spellings of ünïcødé reach the same folder. An empty
    // first_file only checks that the folder was found.
    const Case cases[] = {
        {{"docs"}, "readme.txt"},
        {{"DOCS", "Deep", "A", "b"}, ""},
        {{"STRASSE"}, "Größe.txt"},
        {{"ünïcødé"}, "日本語.txt"},
        {{"ÜNÏCØDÉ"}, "日本語.txt"},
    };
    for (const Case& c : cases) {
        const Scan s = scan(image(), "x", c.components);
        ASSERT_TRUE(s.tree.ok()) << c.components.back() << ": " << failure_text(s.tree.error());
        if (!c.first_file.empty()) {
            ASSERT_FALSE(s.tree->files.empty());
            EXPECT_EQ(s.tree->files.front().name, c.first_file);
        }
    }
    for (const std::vector<std::string>& missing :
         {std::vector<std::string>{"docs", "readme.txt"}, {"nowhere"}, {"docs", "deep", "z"}, {"LONGFI~1.TXT"}}) {
        const Scan s = scan(image(), "x", missing);
        ASSERT_FALSE(s.tree.ok());
        EXPECT_EQ(failure_text(s.tree.error()), "folder not found");
    }
}

TEST_F(FolderScan, HardLinksCountOnceWithinTheScannedFolder) {
    // links holds two names of the three-name file, giving one listed file and one extra link.
    // docs holds the third name, and with no other name of that file inside docs it counts no
    // extra link.
    const Scan links = scan(image(), "links", {"links"});
    ASSERT_TRUE(links.tree.ok());
    EXPECT_EQ(links.tree->files.size(), 1u);
    EXPECT_EQ(links.step("count_extra_hard_links"), 1u);

    const Scan docs = scan(image(), "docs", {"docs"});
    ASSERT_TRUE(docs.tree.ok());
    EXPECT_TRUE(file(*docs.tree, "third.bin")) << "the other names lie outside the scanned folder";
    EXPECT_EQ(docs.step("count_extra_hard_links"), 0u);
}

TEST_F(FolderScan, FilesBelowTheLimitAreSummedIntoTheirFolder) {
    // docs holds readme.txt (resident: 0 bytes), report.bin (20480) and third.bin (12288).
    struct Case {
        std::uint64_t limit;
        std::vector<std::string> listed;
        std::uint64_t small_size, small_count;
    };
    const Case cases[] = {
        {0, {"readme.txt", "report.bin", "third.bin"}, 0, 0},
        {1, {"report.bin", "third.bin"}, 0, 1},
        {12288, {"report.bin", "third.bin"}, 0, 1},
        {12289, {"report.bin"}, 12288, 2},
        {20480, {"report.bin"}, 12288, 2},
        {20481, {}, 12288 + 20480, 3},
    };
    for (const Case& c : cases) {
        const Scan s = scan(image(), "docs", {"docs"}, c.limit);
        ASSERT_TRUE(s.tree.ok());
        std::vector<std::string> listed;
        for (const scan::RawFile& f : s.tree->files) listed.push_back(f.name);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, c.listed) << c.limit;
        EXPECT_EQ(s.tree->small_size, c.small_size) << c.limit;
        EXPECT_EQ(s.tree->small_count, c.small_count) << c.limit;
        EXPECT_EQ(s.files, 3u + 1u) << "three in docs, leaf.txt below";
        EXPECT_EQ(s.bytes, 20480u + 12288u + 4096u);
    }
}

TEST_F(FolderScan, TheFileSystemsOwnFilesAreNamedWhateverTheLimit) {
    // With the largest limit every ordinary file is summed, yet the $ files stay listed. Any name
    // not starting with '$' would be a file that escaped summing.
    const Scan root = scan(image(), "x", {}, std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(root.tree.ok());
    std::vector<std::string> listed;
    for (const scan::RawFile& f : root.tree->files) listed.push_back(f.name);
    for (const std::string_view own : {"$MFT", "$MFTMirr", "$LogFile", "$Bitmap", "$Boot", "$UpCase", "$AttrDef"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), own), listed.end()) << own;
    for (const std::string& name : listed) EXPECT_TRUE(name.starts_with('$')) << name << " is below the limit";
}

TEST_F(FolderScan, CancelledScanComesBackEmpty) {
    // Cancelled from the start, the whole-volume scan still succeeds but reads no records and
    // returns an empty tree. A folder lookup then fails as "folder not found".
    const Scan whole = scan(image(), "x", {}, 0, true);
    ASSERT_TRUE(whole.tree.ok());
    EXPECT_TRUE(whole.tree->files.empty());
    EXPECT_TRUE(whole.tree->folders.empty());
    EXPECT_EQ(whole.step("count_mft_records_read"), 0u);

    const Scan folder = scan(image(), "x", {"docs"}, 0, true);
    ASSERT_FALSE(folder.tree.ok());
    EXPECT_EQ(failure_text(folder.tree.error()), "folder not found");
}

// Listings built by hand for shapes a volume can take but a formatter does not make.
struct HandListing {
    // records is indexed by record number and sized up front. folder and file set a record's info
    // and add one name. link only appends a name pointing at a record, with its offset and length
    // in name_text, so several names can share a record.
    MftListing listing;
    explicit HandListing(std::size_t records) { listing.records.resize(records); }
    void folder(std::uint32_t r, std::uint32_t parent, std::string name) {
        listing.records[r] = {0, 0, kInfoInUse | kInfoDirectory};
        link(r, parent, name);
    }
    void file(std::uint32_t r, std::uint32_t parent, std::string name, std::uint64_t size) {
        listing.records[r] = {size, 7, kInfoInUse};
        link(r, parent, name);
    }
    void link(std::uint32_t r, std::uint32_t parent, std::string name) {
        listing.names.push_back({r, parent, static_cast<std::uint32_t>(listing.name_text.size()),
                                 static_cast<std::uint32_t>(name.size())});
        listing.name_text += name;
    }
    // Builds from record top with the name "top", a limit of 0 and a fresh cancel flag. extra
    // receives the count of extra hard links.
    scan::RawFolder build(std::uint32_t top, std::uint64_t& extra, scan::ScanProgress& progress) const {
        std::atomic<bool> cancel{false};
        return build_folder_tree(listing, build_child_index(listing), top, "top", 0, progress, cancel, extra);
    }
};

TEST(BuildFolderTree, LoopsInTheVolumeEndAtFoldersAlreadyVisited) {
    // Record 5 is its own parent, as the root is. Linking 16 under 17 makes the cycle a → b → a.
    HandListing h(32);
    h.folder(5, 5, ".");
    h.folder(16, 5, "a");
    h.folder(17, 16, "b");
    h.link(16, 17, "back to a");  // a directory hard link making a cycle
    h.file(18, 17, "f", 100);
    std::uint64_t extra = 0;
    scan::ScanProgress progress;
    const scan::RawFolder tree = h.build(5, extra, progress);
    ASSERT_EQ(tree.folders.size(), 1u);
    const scan::RawFolder& b = tree.folders[0].folders.at(0);
    ASSERT_EQ(b.folders.size(), 1u);
    EXPECT_EQ(b.folders[0].name, "back to a");
    EXPECT_TRUE(b.folders[0].folders.empty()) << "a is not entered twice";
    // Three folders are counted (root, a and b); the "back to a" node appears as an empty named
    // folder but is not counted again.
    EXPECT_EQ(progress.dirs, 3u);
}

TEST(BuildFolderTree, NestingAsDeepAsTheVolumeAllowsUsesNoCallStack) {
    // Each folder 16 + i is the child of 15 + i, and the first is the child of the root, giving a
    // chain 200,000 deep. A builder using one call frame per level would need that many frames.
    constexpr std::uint32_t kDepth = 200'000;
    HandListing h(kDepth + 32);
    h.folder(5, 5, ".");
    for (std::uint32_t i = 0; i < kDepth; ++i) h.folder(16 + i, i == 0 ? 5 : 15 + i, "d");
    h.file(16 + kDepth, 15 + kDepth, "bottom", 4096);
    std::uint64_t extra = 0;
    scan::ScanProgress progress;
    const scan::RawFolder tree = h.build(5, extra, progress);
    // The root plus every chain folder; the only bytes come from "bottom".
    EXPECT_EQ(progress.dirs, kDepth + 1u);
    EXPECT_EQ(progress.bytes, 4096u);
    const scan::RawFolder* f = &tree;
    std::uint32_t depth = 0;
    while (!f->folders.empty()) {
        f = &f->folders[0];
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(f->files.at(0).name, "bottom");
}

}  // namespace
}  // namespace brisklet::ntfs
