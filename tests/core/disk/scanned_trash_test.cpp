// Moving a scanned item to the trash: only what the scan recorded moves, by its folder's descriptor;
// a duplicate only while a real copy stays; "freed" is what left with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "core/disk/path_services.h"
#include "platform/bounded_workers.h"
#include "platform/linux/trash_records.h"
#include "platform/trash.h"
#include "platform/trash_record.h"
#include "tests/core/disk/file_text.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"

namespace brisklet::disk {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using Kind = platform::TrashOutcome::Kind;

constexpr std::uint64_t kMiB = 1 << 20;

// A file of `size` bytes, all written (so allocated), filled with `fill`.
void write_filled(const fs::path& p, std::uint64_t size, char fill) {
    std::ofstream out(p, std::ios::binary);
    const std::string block(64 * 1024, fill);
    for (std::uint64_t done = 0; done < size; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
}

std::string run(const std::string& line) {
    FILE* pipe = ::popen((line + " 2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
    if (pipe) ::pclose(pipe);
    return out;
}

// What `du -sx --block-size=1` counts: the scan's size of a folder.
std::uint64_t du_bytes(const fs::path& p) { return std::stoull(run("du -sx --block-size=1 '" + p.native() + "'")); }

struct stat lstat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

class ScannedTrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.path() / "data";
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        ::setenv("HOME", dir.path().c_str(), 1);
        root = dir.path() / "scanned";
        fs::create_directories(root);
        roots = protected_roots(UserFolders{});
    }

    // The item below the root as a walk records it now.
    platform::ScannedItem recorded(const std::vector<std::string>& names) const {
        fs::path at = root;
        for (const auto& n : names) at /= n;
        const struct stat self = lstat_of(root);
        const struct stat st = lstat_of(at);
        platform::ScannedItem item;
        item.root = root.native();
        item.root_inode = self.st_ino;
        item.names = names;
        item.folder = S_ISDIR(st.st_mode);
        item.device = st.st_dev;
        item.inode = st.st_ino;
        item.size = item.folder ? du_bytes(at) : static_cast<std::uint64_t>(st.st_blocks) * 512;
        item.modified = static_cast<std::uint64_t>(st.st_mtime);
        return item;
    }

    Result<TrashedItem> trash(const platform::ScannedItem& item, const platform::KeptCopies& kept = {}) {
        return move_scanned_to_recycle_bin(item, kept, roots, platform::trash_scanned_item);
    }
    // Kept copies by their names alone.
    Result<TrashedItem> trash(const platform::ScannedItem& item, const std::vector<std::vector<std::string>>& names) {
        return trash(item, platform::KeptCopies(names.begin(), names.end()));
    }
    Result<TrashedItem> trash_item(const platform::ScannedItem& item) { return trash(item); }

    fs::path trash_files() const { return data / "Trash/files"; }
    bool trash_empty() const {
        for (const char* part : {"files", "info"})
            if (fs::exists(data / "Trash" / part) && !fs::is_empty(data / "Trash" / part)) return false;
        return true;
    }

    testing::TempDir dir;
    fs::path data;  // the home trash's, on the test folder's file system
    fs::path root;
    ProtectedRoots roots;
};

TEST_F(ScannedTrashTest, AnUnchangedFileMovesWithItsRealPathAndFreesItsBlocks) {
    fs::create_directories(root / "sub");
    write_filled(root / "sub/deep.bin", 2 * kMiB, 'a');
    const auto moved = trash(recorded({"sub", "deep.bin"}));
    ASSERT_TRUE(moved.ok()) << moved.error().key();
    EXPECT_EQ(moved->freed, 2 * kMiB);
    EXPECT_FALSE(moved->other_links);
    EXPECT_FALSE(fs::exists(root / "sub/deep.bin"));
    EXPECT_EQ(fs::file_size(trash_files() / "deep.bin"), 2 * kMiB);
    const std::string info = file_text(data / "Trash/info/deep.bin.trashinfo");
    EXPECT_NE(info.find("Path=" + (fs::canonical(root) / "sub/deep.bin").native() + "\n"), std::string::npos) << info;
}

// Each change made after the scan: the move is refused as "changed", and nothing moves anywhere.
TEST_F(ScannedTrashTest, AnythingChangedSinceTheScanIsRefusedAndNothingMoves) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::function<void(const fs::path& root)> change;
        std::vector<std::string> still_there;  // below the test's folder
    };
    const std::vector<Case> cases = {
        {"its folder swapped for a link to another folder",
         {"sub", "deep.bin"},
         [](const fs::path& r) {
             fs::rename(r / "sub", r / "sub.old");
             fs::create_directory_symlink(r / "other", r / "sub");
         },
         {"scanned/other/deep.bin", "scanned/sub.old/deep.bin"}},
        {"a file renamed over it",
         {"sub", "deep.bin"},
         [](const fs::path& r) {
             write_filled(r / "new.bin", 2 * kMiB, 'n');
             fs::rename(r / "new.bin", r / "sub/deep.bin");
         },
         {"scanned/sub/deep.bin"}},
        {"replaced by a folder",
         {"sub", "deep.bin"},
         [](const fs::path& r) {
             fs::remove(r / "sub/deep.bin");
             fs::create_directories(r / "sub/deep.bin");
             write_filled(r / "sub/deep.bin/inner.bin", kMiB, 'i');
         },
         {"scanned/sub/deep.bin/inner.bin"}},
        {"written since, same length",
         {"sub", "deep.bin"},
         [](const fs::path& r) {
             const struct stat before = lstat_of(r / "sub/deep.bin");
             std::fstream(r / "sub/deep.bin", std::ios::in | std::ios::out | std::ios::binary) << "changed";
             const struct timespec later[2] = {{0, UTIME_OMIT}, {before.st_mtime + 5, 0}};
             ::utimensat(AT_FDCWD, (r / "sub/deep.bin").c_str(), later, 0);
         },
         {"scanned/sub/deep.bin"}},
        {"a folder row grown by a file",
         {"sub"},
         [](const fs::path& r) { write_filled(r / "sub/grown.bin", 8 * kMiB, 'g'); },
         {"scanned/sub/deep.bin", "scanned/sub/grown.bin"}},
        {"a folder row grown deeper down",
         {"sub"},
         [](const fs::path& r) {
             fs::create_directories(r / "sub/deeper");
             write_filled(r / "sub/deeper/grown.bin", 8 * kMiB, 'g');
         },
         {"scanned/sub/deep.bin", "scanned/sub/deeper/grown.bin"}},
        {"gone",
         {"sub", "deep.bin"},
         [](const fs::path& r) { fs::remove(r / "sub/deep.bin"); },
         {}},
    };
    for (const Case& c : cases) {
        fs::remove_all(root);
        fs::remove_all(data);
        fs::create_directories(root / "sub");
        fs::create_directories(root / "other");
        write_filled(root / "sub/deep.bin", 2 * kMiB, 'a');
        write_filled(root / "other/deep.bin", 2 * kMiB, 'b');
        const platform::ScannedItem item = recorded(c.names);
        c.change(root);
        const auto moved = trash(item);
        ASSERT_FALSE(moved.ok()) << c.what;
        EXPECT_EQ(moved.error().key(), "error.disk.trash_changed") << c.what;
        EXPECT_EQ(moved.error().params().at("path"), (root / "sub").native() + (c.names.size() > 1 ? "/deep.bin" : ""))
            << c.what;
        for (const auto& kept : c.still_there) EXPECT_TRUE(fs::exists(dir.path() / kept)) << c.what << ": " << kept;
        EXPECT_TRUE(trash_empty()) << c.what;
    }
}

// The duplicate twin.bin of keep_me.bin goes only while keep_me.bin is a real, separate copy.
TEST_F(ScannedTrashTest, ADuplicateGoesOnlyWhileItsKeptCopyIsASeparateCopyOfTheSameBytes) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& root)> change;
        const char* key;  // empty: moved
    };
    const std::vector<Case> cases = {
        {"kept copy as it was", [](const fs::path&) {}, ""},
        {"kept copy turned into a link to it",
         [](const fs::path& r) {
             fs::remove(r / "keep_me.bin");
             fs::create_symlink(r / "twin.bin", r / "keep_me.bin");
         },
         "error.disk.trash_kept_linked"},
        {"kept copy made a hard link of it",
         [](const fs::path& r) {
             fs::remove(r / "keep_me.bin");
             fs::create_hard_link(r / "twin.bin", r / "keep_me.bin");
         },
         "error.disk.trash_kept_linked"},
        {"kept copy given other bytes",
         [](const fs::path& r) {
             std::fstream(r / "keep_me.bin", std::ios::in | std::ios::out | std::ios::binary) << "other";
         },
         "error.disk.trash_kept_differs"},
        {"kept copy gone", [](const fs::path& r) { fs::remove(r / "keep_me.bin"); }, "error.disk.trash_kept_missing"},
        {"kept copy replaced by a folder",
         [](const fs::path& r) {
             fs::remove(r / "keep_me.bin");
             fs::create_directories(r / "keep_me.bin");
         },
         "error.disk.trash_kept_missing"},
    };
    for (const Case& c : cases) {
        fs::remove_all(root);
        fs::remove_all(data);
        fs::create_directories(root);
        write_filled(root / "keep_me.bin", 2 * kMiB, 'd');
        write_filled(root / "twin.bin", 2 * kMiB, 'd');
        const platform::ScannedItem item = recorded({"twin.bin"});
        c.change(root);
        const auto moved = trash(item, {{"keep_me.bin"}});
        if (*c.key == 0) {
            ASSERT_TRUE(moved.ok()) << c.what << ": " << moved.error().key();
            EXPECT_FALSE(fs::exists(root / "twin.bin")) << c.what;
            continue;
        }
        ASSERT_FALSE(moved.ok()) << c.what;
        EXPECT_EQ(moved.error().key(), c.key) << c.what;
        EXPECT_EQ(moved.error().params().at("kept"), (root / "keep_me.bin").native()) << c.what;
        EXPECT_EQ(fs::file_size(root / "twin.bin"), 2 * kMiB) << c.what;
        EXPECT_TRUE(trash_empty()) << c.what;
    }
    // One good copy among several is enough.
    fs::remove_all(root);
    fs::remove_all(data);
    fs::create_directories(root);
    write_filled(root / "twin.bin", 2 * kMiB, 'd');
    fs::create_symlink(root / "twin.bin", root / "link.bin");
    write_filled(root / "copy.bin", 2 * kMiB, 'd');
    ASSERT_TRUE(trash(recorded({"twin.bin"}), {{"link.bin"}, {"copy.bin"}}).ok());
}

// What the person saw decides "changed": a file's allocated blocks grown at writeback (same
// length and last write) are no change; a length the scan measured, or blocks where no last write
// was recorded, are.
TEST_F(ScannedTrashTest, AllocatedBlocksGrownAtWritebackAreNoChange) {
    struct Case {
        const char* what;
        bool logical;
        bool modified_known;
        std::int64_t off_by;  // what the scan recorded, against the size now
        bool moves;
    };
    const Case cases[] = {
        {"blocks grew by 4 KiB", false, true, -4096, true},
        {"blocks grew, no last write recorded", false, false, -4096, false},
        {"length grew by one byte", true, true, -1, false},
        {"length as measured", true, true, 0, true},
    };
    for (const Case& c : cases) {
        fs::remove_all(root);
        fs::remove_all(data);
        fs::create_directories(root);
        write_filled(root / "file.bin", kMiB, 'w');
        platform::ScannedItem item = recorded({"file.bin"});
        item.logical_sizes = c.logical;
        item.size = static_cast<std::uint64_t>(
            (c.logical ? static_cast<std::int64_t>(kMiB) : static_cast<std::int64_t>(item.size)) + c.off_by);
        if (!c.modified_known) item.modified = 0;
        const auto moved = trash(item);
        EXPECT_EQ(moved.ok(), c.moves) << c.what;
        if (!c.moves) EXPECT_EQ(moved.error().key(), "error.disk.trash_changed") << c.what;
        EXPECT_EQ(fs::exists(root / "file.bin"), !c.moves) << c.what;
    }
}

// A kept copy counts only as the file the duplicates were found with, outside any trash, and as it
// still is right before the rename; the item itself must be unchanged then too. Refused, nothing
// moves.
TEST_F(ScannedTrashTest, AKeptCopyCountsOnlyAsTheFileFoundOutsideTheTrashUntilTheRename) {
    const std::string own_trash = ".Trash-" + std::to_string(::geteuid());
    struct Case {
        const char* what;
        std::vector<std::string> kept;  // below the root
        std::function<void(const fs::path& root)> after_search;
        std::function<void(const fs::path& root)> before_rename;
        const char* key;  // empty: moved
    };
    const auto nothing = [](const fs::path&) {};
    const auto write_into = [](const char* name) {
        return [name](const fs::path& r) { std::fstream(r / name, std::ios::in | std::ios::out | std::ios::binary) << 'x'; };
    };
    const std::vector<Case> cases = {
        {"as found", {"keep_me.bin"}, nothing, nothing, ""},
        {"replaced by another copy of the same bytes",
         {"keep_me.bin"},
         [](const fs::path& r) {
             fs::copy_file(r / "keep_me.bin", r / "new.bin");
             fs::rename(r / "new.bin", r / "keep_me.bin");
         },
         nothing, "error.disk.trash_kept_changed"},
        {"inside a volume's trash folder", {own_trash, "files", "keep_me.bin"}, nothing, nothing,
         "error.disk.trash_kept_in_trash"},
        {"inside the home trash", {"home-data", "Trash", "files", "keep_me.bin"}, nothing, nothing,
         "error.disk.trash_kept_in_trash"},
        {"written to right before the rename", {"keep_me.bin"}, nothing, write_into("keep_me.bin"),
         "error.disk.trash_kept_changed"},
        {"gone right before the rename", {"keep_me.bin"}, nothing,
         [](const fs::path& r) { fs::remove(r / "keep_me.bin"); }, "error.disk.trash_kept_missing"},
        {"the item written to right before the rename", {"keep_me.bin"}, nothing, write_into("twin.bin"),
         "error.disk.trash_changed"},
    };
    const fs::path home_data = root / "home-data";
    ::setenv("XDG_DATA_HOME", home_data.c_str(), 1);
    for (const Case& c : cases) {
        fs::remove_all(root);
        fs::create_directories(root);
        fs::path kept_path = root;
        for (const auto& name : c.kept) kept_path /= name;
        fs::create_directories(kept_path.parent_path());
        write_filled(kept_path, 2 * kMiB, 'd');
        write_filled(root / "twin.bin", 2 * kMiB, 'd');
        const platform::ScannedItem item = recorded({"twin.bin"});
        const struct stat found = lstat_of(kept_path);
        platform::KeptCopy copy(c.kept);
        copy.device = found.st_dev;
        copy.inode = found.st_ino;
        copy.size = static_cast<std::uint64_t>(found.st_size);
        c.after_search(root);
        platform::TrashWatch watch;
        watch.decide = [&] {
            c.before_rename(root);
            return true;
        };
        const auto moved =
            move_scanned_to_recycle_bin(item, {copy}, roots, [&](const platform::ScannedItem& i, const platform::KeptCopies& k) {
                return platform::trash_scanned_item_watched(i, k, &watch);
            });
        if (*c.key == 0) {
            EXPECT_TRUE(moved.ok()) << c.what << ": " << moved.error().key();
            EXPECT_FALSE(fs::exists(root / "twin.bin")) << c.what;
            continue;
        }
        if (moved.ok()) {
            ADD_FAILURE() << c.what << ": moved";
            continue;
        }
        EXPECT_EQ(moved.error().key(), c.key) << c.what;
        EXPECT_TRUE(fs::exists(root / "twin.bin")) << c.what;
        for (const char* part : {"files", "info"})
            EXPECT_FALSE(fs::exists(home_data / "Trash" / part / "twin.bin") ||
                         fs::exists(home_data / "Trash" / part / "twin.bin.trashinfo"))
                << c.what;
    }
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
}

// A trash folder that another removed (one that made it and then moved nothing) between this
// move's opening it and its rename is made again, and the move goes there.
TEST_F(ScannedTrashTest, ATrashFolderRemovedUnderAMoveIsMadeAgain) {
    write_filled(root / "file.bin", kMiB, 'f');
    const platform::ScannedItem item = recorded({"file.bin"});
    platform::TrashWatch watch;
    int asked = 0;
    watch.decide = [&] {
        if (asked++ == 0) fs::remove_all(data / "Trash");
        return true;
    };
    const platform::TrashOutcome moved = platform::trash_scanned_item_watched(item, {}, &watch);
    ASSERT_EQ(moved.kind, Kind::moved) << moved.error.detail();
    EXPECT_EQ(file_text(data / "Trash/files/file.bin"), std::string(kMiB, 'f'));
    EXPECT_TRUE(fs::is_regular_file(data / "Trash/info/file.bin.trashinfo"));
    EXPECT_FALSE(fs::exists(root / "file.bin"));
}

TEST_F(ScannedTrashTest, FreedIsWhatLeftWithTheMove) {
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    write_filled(root / "a/orig.bin", 2 * kMiB, 'h');
    fs::create_hard_link(root / "a/orig.bin", root / "b/hl.bin");
    // A file whose other name stays: nothing freed, and said.
    const auto file = trash(recorded({"a", "orig.bin"}));
    ASSERT_TRUE(file.ok()) << file.error().key();
    EXPECT_EQ(file->freed, 0u);
    EXPECT_TRUE(file->other_links);
    EXPECT_EQ(fs::file_size(root / "b/hl.bin"), 2 * kMiB);

    // A folder: its own blocks and files, a hard link with both names inside once, one whose
    // other name stays outside not at all.
    fs::create_directories(root / "f");
    write_filled(root / "f/own.bin", kMiB, 'o');
    write_filled(root / "f/pair1.bin", kMiB, 'p');
    fs::create_hard_link(root / "f/pair1.bin", root / "f/pair2.bin");
    write_filled(root / "f/shared.bin", kMiB, 's');
    fs::create_hard_link(root / "f/shared.bin", root / "outside.bin");
    const platform::ScannedItem folder = recorded({"f"});
    const std::uint64_t own_blocks = static_cast<std::uint64_t>(lstat_of(root / "f").st_blocks) * 512;
    const auto moved = trash(folder);
    ASSERT_TRUE(moved.ok()) << moved.error().key();
    EXPECT_EQ(moved->freed, own_blocks + 2 * kMiB);
    EXPECT_TRUE(moved->other_links);
}

// A record of a move of a run that has ended (its lock file gone), as a move writes it.
void plant_record(const fs::path& records, const std::string& name, const platform::TrashRecord& record) {
    std::ofstream(records / name, std::ios::binary) << platform::format_trash_record(record);
}

constexpr const char* kEndedRun = "00112233445566aa";
constexpr const char* kLiveRun = "ffeeddccbbaa9988";

// An interrupted move leaves its info file behind; a later sweep removes it, and nothing that its
// record does not say was written, through no link, and nothing of a copy of the program that
// still runs.
TEST_F(ScannedTrashTest, TheSweepRemovesOnlyInfoFilesItsRecordsSayWereWritten) {
    const fs::path records = dir.path() / "config/Brisklet" / std::string(platform::kTrashRecordsFolder);
    fs::create_directories(records);
    fs::permissions(records, fs::perms::owner_all);
    const fs::path trash = data / "Trash";
    fs::create_directories(trash / "info");
    fs::create_directories(trash / "files");
    const struct stat trash_stat = lstat_of(trash);
    const auto info_text = [](const std::string& entry) {
        return "[Trash Info]\nPath=/x/" + entry + "\nDeletionDate=2026-01-02T03:04:05\n";
    };
    const auto record_of = [&](const std::string& entry) {
        return platform::TrashRecord{trash.native(),
                                     static_cast<std::uint64_t>(trash_stat.st_dev),
                                     static_cast<std::uint64_t>(trash_stat.st_ino),
                                     entry,
                                     info_text(entry),
                                     platform::TrashStage::info,
                                     "/x/" + entry,
                                     0,
                                     {}};
    };
    const auto info = [&](const std::string& entry, const std::string& text) {
        std::ofstream(trash / "info" / (entry + ".trashinfo"), std::ios::binary) << text;
    };
    const std::string ended = std::string("move-") + kEndedRun + "-";

    // Ours, cut short: goes, written whole, in part or not at all.
    info("cut.bin", info_text("cut.bin"));
    plant_record(records, ended + "0", record_of("cut.bin"));
    info("partial.bin", info_text("partial.bin").substr(0, 20));
    plant_record(records, ended + "9", record_of("partial.bin"));
    info("empty.bin", "");
    plant_record(records, ended + "10", record_of("empty.bin"));
    // A folder that is another user's trash by its name, though the drive shows it as ours (a
    // volume mounted with one uid for every file): its info file stays, and so does the record.
    const fs::path others = dir.path() / ".Trash-4242";
    fs::create_directories(others / "info");
    fs::create_directories(others / "files");
    const struct stat others_stat = lstat_of(others);
    std::ofstream(others / "info/cut.bin.trashinfo") << info_text("cut.bin");
    platform::TrashRecord at_others = record_of("cut.bin");
    at_others.trash = others.native();
    at_others.device = others_stat.st_dev;
    at_others.inode = others_stat.st_ino;
    plant_record(records, ended + "11", at_others);
    // Its move was done: stays.
    info("done.bin", info_text("done.bin"));
    std::ofstream(trash / "files/done.bin") << "kept";
    plant_record(records, ended + "1", record_of("done.bin"));
    // Another tool's info file of the same name, and ours changed since: they say something else.
    info("theirs.bin", "[Trash Info]\nPath=/elsewhere/theirs.bin\nDeletionDate=2025-01-01T00:00:00\n");
    plant_record(records, ended + "2", record_of("theirs.bin"));
    info("longer.bin", info_text("longer.bin") + "\n");
    plant_record(records, ended + "3", record_of("longer.bin"));
    // The trash reached through a link, or another folder than the one recorded.
    fs::create_directory_symlink(trash, dir.path() / "linked-trash");
    info("linked.bin", info_text("linked.bin"));
    platform::TrashRecord through_link = record_of("linked.bin");
    through_link.trash = (dir.path() / "linked-trash").native();
    plant_record(records, ended + "4", through_link);
    info("moved-trash.bin", info_text("moved-trash.bin"));
    platform::TrashRecord other_folder = record_of("moved-trash.bin");
    other_folder.inode += 1;
    plant_record(records, ended + "5", other_folder);
    // Records no move wrote: a NUL cutting a name short, a climb out of the trash, the old record
    // of paths. The person's files they aim at stay.
    std::ofstream(dir.path() / "thesis.odt") << "work";
    std::ofstream(dir.path() / "thesis.odt.trashinfo") << info_text("thesis.odt");
    const std::string planted = platform::format_trash_record(record_of("x"));
    const auto replace_entry = [&](const std::string& value) {
        std::string text = planted;
        const std::size_t at = text.find("entry=x\n");
        return text.replace(at, 8, "entry=" + value + "\n");
    };
    std::ofstream(records / (ended + "6")) << replace_entry("..%2F..%2F..%2Fthesis.odt%00");
    std::ofstream(records / (ended + "7")) << replace_entry("..");
    std::ofstream(records / "move-1-0011223344556677-0")
        << "info=" << (dir.path() / "thesis.odt.trashinfo").native() << "\nfile=" << (dir.path() / "none").native() << "\n";
    // A FIFO where a record would be: never waited on.
    ASSERT_EQ(::mkfifo((records / (ended + "8")).c_str(), 0600), 0);
    // A copy of the program that still runs holds its run's lock: its record stays, and its info file.
    const std::string live = std::string("move-") + kLiveRun + "-0";
    info("live.bin", info_text("live.bin"));
    plant_record(records, live, record_of("live.bin"));
    const int lock = ::open((records / (std::string("run-") + kLiveRun + ".lock")).c_str(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    platform::remove_interrupted_trash_entries();

    for (const char* gone : {"cut.bin", "partial.bin", "empty.bin"})
        EXPECT_FALSE(fs::exists(trash / "info" / (std::string(gone) + ".trashinfo"))) << gone;
    for (const char* kept : {"done.bin", "theirs.bin", "longer.bin", "linked.bin", "moved-trash.bin", "live.bin"})
        EXPECT_TRUE(fs::exists(trash / "info" / (std::string(kept) + ".trashinfo"))) << kept;
    EXPECT_TRUE(fs::exists(others / "info/cut.bin.trashinfo"));
    EXPECT_EQ(file_text(dir.path() / "thesis.odt"), "work");
    EXPECT_TRUE(fs::exists(dir.path() / "thesis.odt.trashinfo"));
    // The records acted on are gone. Those the sweep cannot act on stay: one of a trash reached
    // through a link or of another user's, texts that are no record of this program's (of no
    // format, or an older one), the FIFO; and the live run's.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(records)) left.push_back(entry.path().filename().native());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {ended + "11", ended + "4", ended + "6", ended + "7", ended + "8",
                                         "move-1-0011223344556677-0", live, std::string("run-") + kLiveRun + ".lock"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    ::close(lock);

    // Once that copy has ended, its record is swept too, and its lock file goes.
    platform::remove_interrupted_trash_entries();
    EXPECT_FALSE(fs::exists(trash / "info/live.bin.trashinfo"));
    EXPECT_FALSE(fs::exists(records / live));
    EXPECT_FALSE(fs::exists(records / (std::string("run-") + kLiveRun + ".lock")));
}

// A data folder of another user is never swept, and a records folder that is a link is neither
// swept nor written to, nor is the folder it leads to made private.
TEST_F(ScannedTrashTest, RecordsAreKeptOnlyInAFolderOfThisUsersOwn) {
    const fs::path app = dir.path() / "config/Brisklet";
    const fs::path records = app / std::string(platform::kTrashRecordsFolder);
    fs::create_directories(records);
    fs::permissions(records, fs::perms::owner_all);
    const fs::path trash = data / "Trash";
    fs::create_directories(trash / "info");
    fs::create_directories(trash / "files");
    const struct stat trash_stat = lstat_of(trash);
    const std::string text = "[Trash Info]\nPath=/x/cut.bin\nDeletionDate=2026-01-02T03:04:05\n";
    std::ofstream(trash / "info/cut.bin.trashinfo") << text;
    plant_record(records, std::string("move-") + kEndedRun + "-0",
                 {trash.native(), static_cast<std::uint64_t>(trash_stat.st_dev),
                  static_cast<std::uint64_t>(trash_stat.st_ino), "cut.bin", text, platform::TrashStage::info,
                  "/x/cut.bin", 0, {}});
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(app.c_str(), 4242, 4242), 0);
        platform::remove_interrupted_trash_entries();
        EXPECT_TRUE(fs::exists(trash / "info/cut.bin.trashinfo")) << "a data folder of another user was swept";
        ASSERT_EQ(::chown(app.c_str(), 0, 0), 0);
    }

    // The records folder as a link to another folder.
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::rename(records, elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    fs::create_directory_symlink(elsewhere, records);
    platform::remove_interrupted_trash_entries();
    EXPECT_TRUE(fs::exists(trash / "info/cut.bin.trashinfo"));
    write_filled(root / "file.bin", kMiB, 'f');
    const auto moved = trash_item(recorded({"file.bin"}));
    ASSERT_TRUE(moved.ok()) << moved.error().key();
    EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(elsewhere)) ++entries;
    EXPECT_EQ(entries, 1u) << "only the planted record";
}

// A move leaves no record once done, only its run's lock; the sweep of another start of the
// program meanwhile leaves that alone.
TEST_F(ScannedTrashTest, AMoveLeavesOnlyItsRunsLockWhichASweepLeavesAlone) {
    write_filled(root / "a.bin", kMiB, 'a');
    ASSERT_TRUE(trash_item(recorded({"a.bin"})).ok());
    const fs::path records = dir.path() / "config/Brisklet" / std::string(platform::kTrashRecordsFolder);
    EXPECT_EQ(fs::status(records).permissions() & fs::perms::all, fs::perms::owner_all);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(records)) left.push_back(entry.path().filename().native());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with("run-") && left[0].ends_with(".lock")) << left[0];
    platform::remove_interrupted_trash_entries();
    EXPECT_TRUE(fs::exists(records / left[0]));
    write_filled(root / "b.bin", kMiB, 'b');
    ASSERT_TRUE(trash_item(recorded({"b.bin"})).ok());
    EXPECT_TRUE(fs::exists(records / left[0]));
}

// An ntfs-3g volume shows every folder as 0777 and owned by the mount's user: the trash folder
// made there is used, as the desktop's own tools use it; where the mount's user is another, the
// refusal leaves nothing made behind. Mounted in a mount namespace of the test's own.
TEST_F(ScannedTrashTest, OnAVolumeWithoutPermissionsTheOwnTrashFolderIsUsed) {
    if (testing::ran_in_private_mounts()) return;
    for (const char* tool : {"/usr/sbin/mkntfs", "/usr/bin/ntfs-3g"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    const fs::path image = dir.path() / "ntfs.img";
    fs::path mount = dir.path() / "mnt";
    fs::create_directories(mount);
    std::ofstream(image).close();
    fs::resize_file(image, 16 * kMiB);
    ASSERT_EQ(testing::run_program({"/usr/sbin/mkntfs", "-F", "-f", "-q", image.native()}), 0);
    const auto mount_as = [&](const std::string& options) {
        return testing::run_program({"/usr/bin/ntfs-3g", "-o", options, image.native(), mount.native()}) == 0;
    };
    const std::string uid = std::to_string(::geteuid());
    const std::string own = ".Trash-" + uid;

    // Mounted for another user: our folder would be theirs; refused, and nothing made stays.
    ASSERT_TRUE(mount_as("uid=4242,gid=4242"));
    write_filled(mount / "theirs.bin", kMiB, 't');
    root = mount;
    const auto refused = trash(recorded({"theirs.bin"}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().key(), "error.disk.trash_failed");
    EXPECT_FALSE(fs::exists(mount / own));
    EXPECT_TRUE(fs::exists(mount / "theirs.bin"));
    ASSERT_EQ(::umount(mount.c_str()), 0);

    // Mounted for this user (the default as root): moved into <top>/.Trash-<uid>.
    ASSERT_TRUE(mount_as("uid=" + uid + ",gid=" + std::to_string(::getegid())));
    fs::create_directories(mount / "sub");
    write_filled(mount / "sub/file.bin", kMiB, 'n');
    ASSERT_NE(fs::status(mount / "sub").permissions() & fs::perms::others_all, fs::perms::none)
        << "ntfs-3g kept permissions";
    const auto moved = trash(recorded({"sub", "file.bin"}));
    ASSERT_TRUE(moved.ok()) << moved.error().key() << " " << moved.error().params().at("detail");
    EXPECT_FALSE(fs::exists(mount / "sub/file.bin"));
    EXPECT_EQ(fs::file_size(mount / own / "files/file.bin"), kMiB);
    EXPECT_TRUE(file_text(mount / own / "info/file.bin.trashinfo").starts_with("[Trash Info]\nPath=sub/file.bin\n"));
    if (::access("/usr/bin/trash-list", X_OK) == 0) {
        const std::string listed = run("/usr/bin/trash-list");
        EXPECT_NE(listed.find(" " + (mount / "sub/file.bin").native() + "\n"), std::string::npos) << listed;
    }
    ::umount(mount.c_str());
}


// The contents of the regular files directly in `folder` (its trash folders left out), each as
// often as it is there.
std::map<std::string, int> contents_in(const fs::path& folder) {
    std::map<std::string, int> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().filename().native().starts_with(".Trash") || !entry.is_regular_file(ec)) continue;
        out[file_text(entry.path())] += 1;
    }
    return out;
}

// Races the move of an item with another program that moves the item aside and puts a file of its
// own at its name (never replacing either). Whatever the move answers, it is where the files are:
// moved, the item is in the trash; not moved, the trash holds nothing new, or (when another item
// went in its place and its place was taken again) that item, under the name the answer gives.
// Nothing is replaced or lost, and every item in the trash has its info file.
void race_at_the_name(const fs::path& root, const fs::path& trash, int rounds,
                      const std::function<Result<TrashedItem>(const platform::ScannedItem&)>& move,
                      const std::function<platform::ScannedItem(const std::vector<std::string>&)>& recorded) {
    // How long one move takes here, only to spread the racer's start over it: some rounds race the
    // check, some the move, some come after. The verdicts hold whatever the timing.
    std::ofstream(root / "calibrate.bin") << "calibrate";
    const auto started = std::chrono::steady_clock::now();
    (void)move(recorded({"calibrate.bin"}));
    const auto one_move = std::chrono::steady_clock::now() - started;
    int moved_count = 0;
    for (int round = 0; round < rounds; ++round) {
        const fs::path item = root / "item.bin";
        const std::string original = "original " + std::to_string(round);
        std::ofstream(item, std::ios::binary) << original;
        const platform::ScannedItem scanned = recorded({"item.bin"});
        const auto before = contents_in(trash / "files");
        std::atomic<bool> stop = false;
        std::vector<std::string> written = {original};
        std::thread racer([&, round] {
            std::this_thread::sleep_for(one_move * (round % 16) / 12);
            for (int k = 0; !stop && k < 4; ++k) {
                const fs::path aside = root / ("aside-" + std::to_string(k));
                if (::rename(item.c_str(), aside.c_str()) != 0) continue;
                const fs::path staged = root / "staged.tmp";
                const std::string own = "racer " + std::to_string(round) + "-" + std::to_string(k);
                std::ofstream(staged, std::ios::binary) << own;
                if (::link(staged.c_str(), item.c_str()) == 0) written.push_back(own);
                ::unlink(staged.c_str());
            }
        });
        const auto answer = move(scanned);
        stop = true;
        racer.join();

        // Every file written is somewhere, once.
        std::map<std::string, int> seen = contents_in(root);
        const auto after = contents_in(trash / "files");
        for (const auto& [text, count] : after) seen[text] += count - (before.count(text) ? before.at(text) : 0);
        for (const std::string& text : written) EXPECT_EQ(seen[text], 1) << "round " << round << ": " << text;
        const auto in_trash_now = [&](const std::string& text) {
            return after.count(text) && after.at(text) > (before.count(text) ? before.at(text) : 0);
        };
        if (answer.ok()) {
            ++moved_count;
            EXPECT_TRUE(in_trash_now(original)) << "round " << round << ": answered moved";
        } else if (answer.error().key() == "error.disk.trash_foreign") {
            const std::string name = answer.error().params().at("name");
            EXPECT_FALSE(in_trash_now(original)) << "round " << round;
            EXPECT_TRUE(fs::exists(trash / "files" / name)) << "round " << round << ": " << name;
            EXPECT_NE(file_text(trash / "files" / name), original);
        } else {
            const auto& params = answer.error().params();
            EXPECT_EQ(answer.error().key(), "error.disk.trash_changed")
                << "round " << round << ": " << (params.count("detail") ? params.at("detail") : "");
            EXPECT_FALSE(in_trash_now(original)) << "round " << round;
            EXPECT_EQ(after, before) << "round " << round << ": nothing new in the trash";
        }
        // Every item in the trash listed, every info file with its item.
        std::error_code none;
        for (const auto& entry : fs::directory_iterator(trash / "files", none))
            EXPECT_TRUE(fs::exists(trash / "info" / (entry.path().filename().native() + ".trashinfo")))
                << entry.path();
        for (const auto& entry : fs::directory_iterator(trash / "info", none)) {
            std::string name = entry.path().filename().native();
            name.resize(name.size() - std::string_view(".trashinfo").size());
            EXPECT_TRUE(fs::exists(trash / "files" / name)) << entry.path();
        }
        for (const auto& entry : fs::directory_iterator(root))
            if (!entry.path().filename().native().starts_with(".Trash")) fs::remove_all(entry.path());
    }
    EXPECT_GT(moved_count, 0) << "no round moved the item at all";
}

TEST_F(ScannedTrashTest, ARacerAtTheItemsNameLosesNothing) {
    race_at_the_name(root, data / "Trash", 64, [&](const platform::ScannedItem& item) { return trash(item); },
                     [&](const std::vector<std::string>& names) { return recorded(names); });
}

// The info file tells the place as the scan saw it, through the link on the way, not the folder's
// real path now.
TEST_F(ScannedTrashTest, TheInfoFileTellsThePathTheScanSaw) {
    fs::create_directories(root / "sub");
    write_filled(root / "sub/deep.bin", kMiB, 'a');
    fs::create_directory_symlink(dir.path(), dir.path() / "via");
    platform::ScannedItem item = recorded({"sub", "deep.bin"});
    item.root = (dir.path() / "via/scanned").native();
    const auto moved = trash(item);
    ASSERT_TRUE(moved.ok()) << moved.error().key();
    const std::string info = file_text(data / "Trash/info/deep.bin.trashinfo");
    EXPECT_NE(info.find("\nPath=" + (dir.path() / "via/scanned/sub/deep.bin").native() + "\n"), std::string::npos)
        << info;
}

// Mounts a fresh ntfs-3g volume of this user's at `mount` (within a test already in its own mount
// namespace), or with `fresh` false the one in `image` again; the daemon's pid, or 0.
pid_t mount_ntfs(const fs::path& image, const fs::path& mount, bool fresh = true) {
    if (fresh) {
        std::ofstream(image).close();
        fs::resize_file(image, 32 * kMiB);
        if (testing::run_program({"/usr/sbin/mkntfs", "-F", "-f", "-q", image.native()}) != 0) return 0;
    }
    const std::string options = "no_detach,uid=" + std::to_string(::geteuid()) + ",gid=" + std::to_string(::getegid());
    const std::vector<std::string> argv = {"/usr/bin/ntfs-3g", "-o", options, image.native(), mount.native()};
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return 0;
    // Mounted once the mount point's device is no longer its parent's.
    for (int tries = 0; tries < 2000; ++tries) {
        struct stat at {};
        struct stat parent {};
        if (::stat(mount.c_str(), &at) == 0 && ::stat(mount.parent_path().c_str(), &parent) == 0 &&
            at.st_dev != parent.st_dev)
            return pid;
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return 0;
        ::usleep(10000);
    }
    return 0;
}

bool ntfs_tools() {
    for (const char* tool : {"/usr/sbin/mkntfs", "/usr/bin/ntfs-3g"})
        if (::access(tool, X_OK) != 0) return false;
    return ::access("/dev/fuse", R_OK | W_OK) == 0;
}

// A fresh ntfs-3g drive of this user's at <folder>/mnt (within a test already in its own mount
// namespace), taken down again at the end.
struct NtfsDrive {
    explicit NtfsDrive(const fs::path& folder) : mount(folder / "mnt") {
        fs::create_directories(mount);
        daemon = mount_ntfs(folder / "ntfs.img", mount);
    }
    ~NtfsDrive() {
        if (daemon == 0) return;
        ::kill(daemon, SIGTERM);
        ::umount2(mount.c_str(), MNT_DETACH);
        ::waitpid(daemon, nullptr, 0);
    }
    fs::path own_trash() const { return mount / (".Trash-" + std::to_string(::geteuid())); }

    fs::path mount;
    pid_t daemon = 0;
};

// ntfs-3g has no RENAME_NOREPLACE: a file is moved by a second name and the first one's unlink,
// so a racer at its name loses nothing; a folder is refused in the program's own words; a trash
// folder made for a move that was then refused goes again.
TEST_F(ScannedTrashTest, OnADriveWithoutRenameNoReplaceNothingIsReplaced) {
    if (testing::ran_in_private_mounts()) return;
    if (!ntfs_tools()) GTEST_SKIP() << "needs ntfs-3g and /dev/fuse";
    const NtfsDrive drive(dir.path());
    ASSERT_NE(drive.daemon, 0);
    const fs::path& mount = drive.mount;
    root = mount;
    const fs::path own = drive.own_trash();

    // A folder: refused, nothing moved, nothing made left.
    fs::create_directories(mount / "folder");
    write_filled(mount / "folder/in.bin", kMiB, 'i');
    const auto folder = trash(recorded({"folder"}));
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().key(), "error.disk.trash_no_safe_move");
    EXPECT_TRUE(fs::exists(mount / "folder/in.bin"));
    EXPECT_FALSE(fs::exists(own));

    // A name the trash cannot hold beside ".trashinfo": refused, and the trash folder made for it goes.
    const std::string long_name(249, 'n');
    write_filled(mount / long_name, kMiB, 'l');
    const auto too_long = trash(recorded({long_name}));
    ASSERT_FALSE(too_long.ok());
    EXPECT_TRUE(fs::exists(mount / long_name));
    EXPECT_FALSE(fs::exists(own)) << "the trash folder made for a refused move stays";
    fs::remove(mount / long_name);

    // A file moves, under a free name when its own is taken in files/.
    write_filled(mount / "a.bin", kMiB, 'a');
    const auto moved = trash(recorded({"a.bin"}));
    ASSERT_TRUE(moved.ok()) << moved.error().key();
    EXPECT_FALSE(fs::exists(mount / "a.bin"));
    EXPECT_EQ(fs::file_size(own / "files/a.bin"), kMiB);
    EXPECT_EQ(lstat_of(own / "files/a.bin").st_nlink, 1u);
    write_filled(mount / "a.bin", kMiB, 'b');
    ASSERT_TRUE(trash(recorded({"a.bin"})).ok());
    EXPECT_EQ(file_text(own / "files/a.bin.2"), std::string(kMiB, 'b'));
    EXPECT_EQ(file_text(own / "files/a.bin"), std::string(kMiB, 'a'));
    fs::remove(own / "files/a.bin");
    fs::remove(own / "files/a.bin.2");
    fs::remove(own / "info/a.bin.trashinfo");
    fs::remove(own / "info/a.bin.2.trashinfo");

    // The move is given up, or bound to go on, right before the link as before a rename.
    using Kind = platform::TrashOutcome::Kind;
    write_filled(mount / "c.bin", kMiB, 'c');
    int asked = 0;
    platform::TrashWatch declining;
    declining.decide = [&] {
        ++asked;
        return false;
    };
    EXPECT_EQ(platform::trash_scanned_item_watched(recorded({"c.bin"}), {}, &declining).kind, Kind::stopped);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(lstat_of(mount / "c.bin").st_nlink, 1u);
    EXPECT_FALSE(fs::exists(own / "files/c.bin"));
    EXPECT_FALSE(fs::exists(own / "info/c.bin.trashinfo"));
    platform::TrashWatch going;
    going.decide = [] { return true; };
    EXPECT_EQ(platform::trash_scanned_item_watched(recorded({"c.bin"}), {}, &going).kind, Kind::moved);
    EXPECT_FALSE(fs::exists(mount / "c.bin"));
    EXPECT_EQ(file_text(own / "files/c.bin"), std::string(kMiB, 'c'));
    fs::remove(own / "files/c.bin");
    fs::remove(own / "info/c.bin.trashinfo");

    race_at_the_name(mount, own, 24, [&](const platform::ScannedItem& item) { return trash(item); },
                     [&](const std::vector<std::string>& names) { return recorded(names); });
}

// The records folder on a drive whose daemon died: the sweep, direct or on workers, comes back
// and the program goes on.
TEST_F(ScannedTrashTest, TheSweepOfAFolderOnADeadDriveComesBack) {
    if (testing::ran_in_private_mounts()) return;
    if (!ntfs_tools()) GTEST_SKIP() << "needs ntfs-3g and /dev/fuse";
    const fs::path mount = dir.path() / "mnt";
    fs::create_directories(mount);
    const pid_t daemon = mount_ntfs(dir.path() / "ntfs.img", mount);
    ASSERT_NE(daemon, 0);
    ::setenv("XDG_CONFIG_HOME", (mount / "config").c_str(), 1);
    const fs::path records = mount / "config/Brisklet" / std::string(platform::kTrashRecordsFolder);
    fs::create_directories(records);
    for (int i = 0; i < 50; ++i)
        std::ofstream(records / (std::string("move-") + kEndedRun + "-" + std::to_string(i))) << "trash=/x\n";
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    ::waitpid(daemon, nullptr, 0);
    platform::remove_interrupted_trash_entries();
    auto workers = std::make_shared<platform::BoundedWorkers>(
        platform::BoundedWorkers::Limits{.thread_name = "test-sweep", .workers = 2, .cap = 4});
    platform::sweep_interrupted_trash_entries(workers);
    auto last = workers->submit("trash-records", platform::BoundedWorkers::Admit::kAlways, [] {});
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->wait_for(std::chrono::minutes(5)));
    ::umount2(mount.c_str(), MNT_DETACH);
}

// The stage a move run by kill_move_at is ended at.
std::atomic<platform::TrashStage> g_kill_at{platform::TrashStage::done};

// Moves `path` into the trash in a child process that is killed the moment its record takes
// `stage`, as a crash there would leave it. False when the child was not killed there.
bool kill_move_at(const fs::path& path, platform::TrashStage stage) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        g_kill_at = stage;
        platform::trash_records::set_stage_hook([](platform::TrashStage reached) {
            if (reached == g_kill_at.load()) ::raise(SIGKILL);
        });
        (void)platform::move_to_trash(path.native());
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().native());
    std::sort(out.begin(), out.end());
    return out;
}

// Set by the test below: the item's place, and where a racer moves it.
fs::path g_racer_item;
fs::path g_racer_away;

// A racer at the rename aside: the item goes to another name of the same folder, and a folder, which
// no link can put back, takes its name.
void move_away_and_put_a_folder(platform::TrashStage stage) {
    if (stage != platform::TrashStage::aside || g_racer_item.empty()) return;
    ::rename(g_racer_item.c_str(), g_racer_away.c_str());
    ::mkdir(g_racer_item.c_str(), 0700);
    g_racer_item.clear();
}

// Without RENAME_NOREPLACE, a racer moves the item away between its link into the trash and the
// rename aside, and puts a folder at its name: the folder reaches the trash and cannot be put back.
// The item still has its name outside, so the trash lets go of its own name of it: the answer
// names the folder in the trash, never "moved", and the item keeps one name, outside.
TEST_F(ScannedTrashTest, OnADriveWithoutRenameNoReplaceAFailedPutBackLetsTheItemGo) {
    if (testing::ran_in_private_mounts()) return;
    if (!ntfs_tools()) GTEST_SKIP() << "needs ntfs-3g and /dev/fuse";
    const NtfsDrive drive(dir.path());
    ASSERT_NE(drive.daemon, 0);
    root = drive.mount;
    write_filled(root / "item.bin", kMiB, 'i');
    const platform::ScannedItem item = recorded({"item.bin"});

    g_racer_item = root / "item.bin";
    g_racer_away = root / "away.bin";
    platform::trash_records::set_stage_hook(move_away_and_put_a_folder);
    const auto answer = trash(item);
    platform::trash_records::set_stage_hook(nullptr);
    EXPECT_TRUE(g_racer_item.empty()) << "the move never reached its rename aside";
    ASSERT_FALSE(answer.ok()) << "answered moved";
    ASSERT_EQ(answer.error().key(), "error.disk.trash_foreign");
    const std::string name = answer.error().params().at("name");
    EXPECT_EQ(answer.error().params().at("trash"), drive.own_trash().native());

    EXPECT_EQ(file_text(root / "away.bin"), std::string(kMiB, 'i'));
    EXPECT_EQ(lstat_of(root / "away.bin").st_nlink, 1u) << "the trash kept a name of the item";
    EXPECT_EQ(names_in(drive.own_trash() / "files"), std::vector<std::string>{name});
    EXPECT_TRUE(fs::is_directory(drive.own_trash() / "files" / name));
    EXPECT_EQ(names_in(drive.own_trash() / "info"), std::vector<std::string>{name + ".trashinfo"});
    EXPECT_FALSE(fs::exists(root / "item.bin"));
}

// On a drive without RENAME_NOREPLACE a move takes several steps; a run killed at any of them is
// finished or undone by the next start's sweep: every item is then either in place with no trash
// entry, or in the trash alone, and the desktop's trash tools list just those. The records of a
// drive that is away at the sweep are kept until a sweep finds it back.
TEST_F(ScannedTrashTest, MovesKilledAtEachStageAreFinishedOrUndoneByTheNextSweep) {
    if (testing::ran_in_private_mounts()) return;
    if (!ntfs_tools()) GTEST_SKIP() << "needs ntfs-3g and /dev/fuse";
    using Stage = platform::TrashStage;
    const fs::path image = dir.path() / "ntfs.img";
    const fs::path mount = dir.path() / "mnt";
    fs::create_directories(mount);
    pid_t daemon = mount_ntfs(image, mount);
    ASSERT_NE(daemon, 0);
    const fs::path own = mount / (".Trash-" + std::to_string(::geteuid()));
    const fs::path records = dir.path() / "config/Brisklet" / std::string(platform::kTrashRecordsFolder);

    struct Case {
        const char* name;
        Stage stage;
        const char* info;  // what a kill while the info file was written leaves in it, or nullptr
        bool renamed_aside;  // killed after the rename aside, before its name went
        bool moved;          // where the item ends: in the trash, or in place
    };
    const Case cases[] = {
        {"before-info.bin", Stage::info, nullptr, false, false},
        {"empty-info.bin", Stage::info, "", false, false},
        {"partial-info.bin", Stage::info, "[Trash Info]\nPa", false, false},
        {"before-link.bin", Stage::link, nullptr, false, false},
        {"linked.bin", Stage::aside, nullptr, false, false},
        {"renamed-aside.bin", Stage::aside, nullptr, true, true},
        {"whole.bin", Stage::done, nullptr, false, true},
    };
    for (const Case& c : cases) {
        write_filled(mount / c.name, 64 * 1024, c.name[0]);
        if (c.stage == Stage::done) {
            ASSERT_TRUE(platform::move_to_trash((mount / c.name).native()).ok()) << c.name;
            continue;
        }
        ASSERT_TRUE(kill_move_at(mount / c.name, c.stage)) << c.name;
        if (c.info) std::ofstream(own / "info" / (std::string(c.name) + ".trashinfo"), std::ios::binary) << c.info;
        if (c.renamed_aside) {
            // As the move would have: the old name renamed aside, beside the entry it is a name of.
            std::string aside;
            for (const std::string& name : names_in(records))
                if (const auto read = platform::parse_trash_record(file_text(records / name));
                    read && read->entry == c.name && read->stage == Stage::aside)
                    aside = read->aside;
            ASSERT_FALSE(aside.empty()) << c.name;
            fs::rename(mount / c.name, own / "files" / aside);
        }
    }
    EXPECT_EQ(lstat_of(mount / "linked.bin").st_nlink, 2u) << "killed after the link, the item has two names";

    // The drive away at the first sweep: its records are kept.
    const auto unmount = [&] {
        ::kill(daemon, SIGTERM);
        ::umount2(mount.c_str(), MNT_DETACH);
        ::waitpid(daemon, nullptr, 0);
    };
    unmount();
    platform::remove_interrupted_trash_entries();
    std::vector<std::string> kept;
    for (const std::string& name : names_in(records))
        if (name.starts_with("move-")) kept.push_back(name);
    EXPECT_EQ(kept.size(), 6u) << "a record of a drive away was dropped";

    // Back (under another device number, as FUSE drives are), the next look at the drives acts on
    // them, on workers.
    daemon = mount_ntfs(image, mount, false);
    ASSERT_NE(daemon, 0);
    auto workers = std::make_shared<platform::BoundedWorkers>(
        platform::BoundedWorkers::Limits{.thread_name = "test-sweep", .workers = 2, .cap = 4});
    platform::sweep_kept_trash_entries(workers);
    const auto records_left = [&] {
        std::size_t left = 0;
        for (const std::string& name : names_in(records)) left += name.starts_with("move-") ? 1 : 0;
        return left;
    };
    for (int tries = 0; tries < 6000 && records_left() > 0; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(records_left(), 0u);

    std::vector<std::string> in_trash;
    for (const Case& c : cases) {
        const fs::path place = mount / c.name;
        const fs::path entry = own / "files" / c.name;
        const fs::path info = own / "info" / (std::string(c.name) + ".trashinfo");
        if (c.moved) {
            EXPECT_FALSE(fs::exists(place)) << c.name;
            EXPECT_TRUE(fs::exists(info)) << c.name;
            ASSERT_TRUE(fs::exists(entry)) << c.name;
            EXPECT_EQ(lstat_of(entry).st_nlink, 1u) << c.name;
            in_trash.push_back((mount / c.name).native());
        } else {
            ASSERT_TRUE(fs::exists(place)) << c.name;
            EXPECT_EQ(lstat_of(place).st_nlink, 1u) << c.name;
            EXPECT_FALSE(fs::exists(entry)) << c.name;
            EXPECT_FALSE(fs::exists(info)) << c.name;
        }
        EXPECT_EQ(file_text(c.moved ? entry : place), std::string(64 * 1024, c.name[0])) << c.name;
    }
    // Nothing else in the trash: no aside name, no info file without its item.
    std::vector<std::string> expected_files;
    std::vector<std::string> expected_info;
    for (const Case& c : cases)
        if (c.moved) {
            expected_files.emplace_back(c.name);
            expected_info.push_back(std::string(c.name) + ".trashinfo");
        }
    std::sort(expected_files.begin(), expected_files.end());
    std::sort(expected_info.begin(), expected_info.end());
    EXPECT_EQ(names_in(own / "files"), expected_files);
    EXPECT_EQ(names_in(own / "info"), expected_info);
    if (::access("/usr/bin/trash-list", X_OK) == 0) {
        std::vector<std::string> listed;
        std::istringstream lines(run("/usr/bin/trash-list"));
        for (std::string line; std::getline(lines, line);)
            if (const std::size_t at = line.find(" " + mount.native() + "/"); at != std::string::npos)
                listed.push_back(line.substr(at + 1));
        std::sort(listed.begin(), listed.end());
        std::sort(in_trash.begin(), in_trash.end());
        EXPECT_EQ(listed, in_trash);
    }
    unmount();
}

// On a file system whose files may share blocks, "freed" leaves out what a reflinked copy still
// uses, and the answer says so.
TEST_F(ScannedTrashTest, BlocksSharedWithAnotherFileAreNotFreed) {
    if (testing::ran_in_private_mounts()) return;
    if (::access("/usr/sbin/mkfs.btrfs", X_OK) != 0) GTEST_SKIP() << "needs mkfs.btrfs";
    const fs::path image = dir.path() / "btrfs.img";
    const fs::path mount = dir.path() / "mnt";
    fs::create_directories(mount);
    std::ofstream(image).close();
    fs::resize_file(image, 160 * kMiB);
    ASSERT_EQ(testing::run_program({"/usr/sbin/mkfs.btrfs", "-q", "-f", image.native()}), 0);
    if (testing::run_program({"/usr/bin/mount", "-o", "loop", image.native(), mount.native()}) != 0)
        GTEST_SKIP() << "cannot mount a loop device here";
    ::setenv("XDG_DATA_HOME", (mount / "data").c_str(), 1);
    root = mount / "scanned";
    fs::create_directories(root / "folder");
    write_filled(root / "original.bin", 8 * kMiB, 'o');
    ASSERT_EQ(testing::run_program({"/usr/bin/cp", "--reflink=always", (root / "original.bin").native(),
                                    (root / "folder/copy.bin").native()}),
              0);
    write_filled(root / "folder/own.bin", 2 * kMiB, 'w');
    ::sync();

    const auto original = trash(recorded({"original.bin"}));
    ASSERT_TRUE(original.ok()) << original.error().key();
    EXPECT_EQ(original->freed, 0u);
    EXPECT_TRUE(original->shared_storage);

    // The folder's copy still shares its blocks with the original, in the trash on the same drive.
    const auto folder = trash(recorded({"folder"}));
    ASSERT_TRUE(folder.ok()) << folder.error().key();
    EXPECT_TRUE(folder->shared_storage);
    EXPECT_GE(folder->freed, 2 * kMiB);
    EXPECT_LT(folder->freed, 8 * kMiB);
    ::umount2(mount.c_str(), MNT_DETACH);
}
}  // namespace
}  // namespace brisklet::disk
