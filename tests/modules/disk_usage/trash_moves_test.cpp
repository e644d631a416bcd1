#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/disk/targets.h"
#include "modules/disk_usage/shared.h"
#include "platform/data_dir.h"
#include "tests/modules/disk_usage/disk_fixture.h"
#include "tests/support/scoped_env.h"

using namespace brisklet;
using namespace brisklet::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMiB = 1 << 20;

// Holds a move at a point of its work until released; tells when one arrived.
class Gate {
public:
    void pass() {
        std::unique_lock guard(lock_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return open_; });
    }
    void wait_arrived(int count = 1) {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return arrived_ >= count; });
    }
    void open() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    bool opened() {
        std::lock_guard guard(lock_);
        return open_;
    }
    bool arrived() {
        std::lock_guard guard(lock_);
        return arrived_ > 0;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

// A scanned folder with a pair of copies (one.bin, two.bin) and a plain file, its duplicates found.
struct ScannedPair {
    TempDir dir;
    fs::path root = dir / "tree";
    ScopedEnv data_home{"XDG_DATA_HOME", (dir / "data").string()};
    DiskHost host;
    modules::disk_usage::DiskUsageShared* shared = nullptr;
    std::uint32_t one = 0;
    std::uint32_t two = 0;

    explicit ScannedPair(std::size_t size = 3 * kMiB) {
        fs::create_directories(root);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        std::ofstream(root / "one.bin", std::ios::binary) << bytes;
        std::ofstream(root / "two.bin", std::ios::binary) << bytes;
        host.save_folders({root.native(), dir.path().native()});
        host.start();
        shared = host.module().shared().get();
        shared->drive_answers = [](const std::string&) { return true; };
        const Json status = scan_and_find(root);
        EXPECT_EQ(status["groups"].size(), 1u) << status.dump();
        for (const auto& f : status["groups"][0]["files"]) (f["path"] == "one.bin" ? one : two) = f["id"];
    }

    // Scans `target` (a saved folder), finds its duplicates and answers their status.
    Json scan_and_find(const fs::path& target) {
        EXPECT_TRUE(host.call("start_scan", Json{{"target", disk::folder_target_id(target.native())}}).ok());
        const std::size_t before = host.events.count("duplicates_finished");
        EXPECT_TRUE(host.call("find_duplicates").ok());
        for (int i = 0; i < 30000 && host.events.count("duplicates_finished") == before; ++i)
            std::this_thread::sleep_for(10ms);
        return host.call("duplicates").value();
    }

    std::string path(std::uint32_t node) const { return (root / (node == one ? "one.bin" : "two.bin")).native(); }
    fs::path trash() const { return dir / "data/Trash"; }
    std::size_t in_trash(const char* part) const {
        std::error_code ignored;
        const fs::path folder = trash() / part;
        std::size_t n = 0;
        for (auto it = fs::directory_iterator(folder, ignored); it != fs::directory_iterator(); ++it) ++n;
        return n;
    }
    bool attached(std::uint32_t node) { return host.call("node", Json{{"node", node}}).ok(); }

    // A press whose answer comes on a thread of its own.
    std::future<Result<Json>> press(std::uint32_t node) {
        auto begun = std::make_shared<CallAnswer>(host.host().begin_call("disk.usage", "trash", Json{{"node", node}}));
        return std::async(std::launch::async, [begun] { return begun->finish(); });
    }

    // The moves go through the real move, with `wrap` putting itself into the watch.
    void wrap_watch(std::function<platform::TrashWatch(const platform::TrashWatch&)> wrap) {
        shared->move_to_trash = [wrap](const platform::ScannedItem& item, const platform::KeptCopies& kept,
                                       const platform::TrashWatch* watch) {
            const platform::TrashWatch wrapped = wrap(*watch);
            return platform::trash_scanned_item_watched(item, kept, &wrapped);
        };
    }

    // Each move waits at `gate` right before it decides to rename.
    void hold_at_rename(const std::shared_ptr<Gate>& gate) {
        wrap_watch([gate](const platform::TrashWatch& real) {
            platform::TrashWatch out = real;
            out.decide = [gate, real] {
                gate->pass();
                return real.decide();
            };
            return out;
        });
    }

    // Waits until the page heard that `node`'s move is in `state`.
    void wait_told(std::uint32_t node, std::string_view state) {
        for (int i = 0; i < 6000; ++i) {
            if (told(node, state)) return;
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "never told " << state;
    }
    bool told(std::uint32_t node, std::string_view state) {
        for (const auto& event : host.events.all("trash_progress"))
            if (event["node"] == node && event["state"] == state) return true;
        return false;
    }
    void wait_no_let_go() {
        while (shared->actions->counts().let_go != 0) std::this_thread::sleep_for(1ms);
    }
    // Once every move let go has come back: `node` is still in its place and in the scan, and the
    // trash holds `entries` items, each with its information file.
    void expect_stayed_after_let_go(std::uint32_t node, std::size_t entries) {
        wait_no_let_go();
        EXPECT_TRUE(fs::is_regular_file(path(node)));
        EXPECT_TRUE(attached(node));
        EXPECT_EQ(in_trash("files"), entries);
        EXPECT_EQ(in_trash("info"), entries);
    }
};

Message kept_missing(const std::string& path, const std::string& kept) {
    return Message("error.disk.trash_kept_missing").with("path", path).with("kept", kept);
}

// Two presses on a pair, the second while the first compares or both at once: one copy moves, the
// other answers that its other copy is gone, and stays in the tree.
TEST(TrashMoves, TwoPressesOnAPairMoveOneCopy) {
    for (const bool at_once : {false, true}) {
        SCOPED_TRACE(at_once ? "at once" : "the second while the first compares");
        ScannedPair pair;
        auto gate = std::make_shared<Gate>();
        if (!at_once)
            pair.wrap_watch([gate](const platform::TrashWatch& real) {
                platform::TrashWatch out = real;
                out.progressed = [gate, real](std::uint64_t compared, std::uint64_t total) {
                    real.progressed(compared, total);
                    if (total != 0) gate->pass();
                };
                return out;
            });
        auto first = pair.press(pair.one);
        if (!at_once) gate->wait_arrived();
        auto second = pair.press(pair.two);
        if (!at_once) {
            pair.wait_told(pair.two, "waiting");
            gate->open();
        }
        const Result<Json> a = first.get();
        const Result<Json> b = second.get();
        ASSERT_NE(a.ok(), b.ok()) << (a.ok() ? a.value().dump() : a.error().to_json().dump()) << " / "
                                  << (b.ok() ? b.value().dump() : b.error().to_json().dump());
        if (!at_once) ASSERT_TRUE(a.ok()) << "the first pressed goes first";
        const std::uint32_t moved = a.ok() ? pair.one : pair.two;
        const std::uint32_t stayed = a.ok() ? pair.two : pair.one;
        const Result<Json>& refused = a.ok() ? b : a;
        EXPECT_EQ(refused.error(), kept_missing(pair.path(stayed), pair.path(moved)));
        EXPECT_EQ((a.ok() ? a : b).value(), (Json{{"freed", 3 * kMiB}}));
        EXPECT_TRUE(fs::is_regular_file(pair.path(stayed)));
        EXPECT_FALSE(fs::exists(pair.path(moved)));
        EXPECT_EQ(pair.in_trash("files"), 1u);
        EXPECT_EQ(pair.in_trash("info"), 1u);
        EXPECT_FALSE(pair.attached(moved));
        EXPECT_TRUE(pair.attached(stayed));
    }
}

// The person cancels a compare: the press answers so at once, the next move of the tree runs, and
// the cancelled one, once its reads come back, moves nothing.
TEST(TrashMoves, ACancelledCompareMovesNothingAndTheNextMoveRuns) {
    ScannedPair pair;
    auto gate = std::make_shared<Gate>();
    std::atomic<int> compares{0};
    pair.wrap_watch([gate, &compares](const platform::TrashWatch& real) {
        const bool held = compares.fetch_add(1) == 0;
        platform::TrashWatch out = real;
        out.progressed = [gate, real, held](std::uint64_t compared, std::uint64_t total) {
            real.progressed(compared, total);
            if (held && total != 0) gate->pass();
        };
        return out;
    });
    auto first = pair.press(pair.one);
    gate->wait_arrived();
    pair.wait_told(pair.one, "checking");
    EXPECT_EQ(pair.host.call("cancel_trash", Json{{"node", pair.one}}).value(), (Json{{"cancelled", 1}}));
    EXPECT_EQ(first.get().error(), Message("error.disk.trash_cancelled").with("path", pair.path(pair.one)));
    EXPECT_EQ(pair.host.call("cancel_trash", Json{{"node", pair.one}}).value(), (Json{{"cancelled", 0}}));

    // Its thread is still held in the compare; the other copy's move runs meanwhile, and finds
    // the first copy still there.
    EXPECT_EQ(pair.host.call("trash", Json{{"node", pair.two}}).value(), (Json{{"freed", 3 * kMiB}}));
    gate->open();
    pair.expect_stayed_after_let_go(pair.one, 1u);
}

// A move held at its last step past the no-progress window, on a drive that then stops answering
// a look, is given up and answered as not moved; when it comes back it renames nothing, and leaves
// no information file behind.
TEST(TrashMoves, GivenUpBeforeTheRenameNeverRenames) {
    ScannedPair pair;
    auto gate = std::make_shared<Gate>();
    pair.shared->trash_no_progress = 50ms;
    // It answers until the move is held there.
    pair.shared->drive_answers = [gate](const std::string&) { return !gate->arrived(); };
    pair.hold_at_rename(gate);
    EXPECT_EQ(pair.host.call("trash", Json{{"node", pair.one}}).error(),
              modules::disk_usage::trash_not_answering(pair.path(pair.one)));
    gate->wait_arrived();
    gate->open();
    pair.expect_stayed_after_let_go(pair.one, 0u);
}

// A move whose work keeps making progress, but never ends, is given up at its outer bound and
// answered so; when it comes back it renames nothing.
TEST(TrashMoves, AMoveThatKeepsProgressingIsGivenUpAtItsOuterBound) {
    ScannedPair pair;
    auto gate = std::make_shared<Gate>();
    pair.shared->trash_no_progress = 1s;
    pair.shared->trash_outer_base = 1ms;
    pair.wrap_watch([gate](const platform::TrashWatch& real) {
        platform::TrashWatch out = real;
        out.decide = [gate, real] {
            // A step every 50 ms, until the test lets it decide.
            for (int i = 0; i < 6000 && !gate->opened(); ++i) {
                real.progressed(3 * kMiB, 3 * kMiB);
                std::this_thread::sleep_for(50ms);
            }
            return real.decide();
        };
        return out;
    });
    const auto bound = modules::disk_usage::PendingMove::OuterBound{1ms, modules::disk_usage::kTrashSlowRate}.of(0);
    EXPECT_EQ(bound, 1s);
    const Result<Json> answered = pair.host.call("trash", Json{{"node", pair.one}});
    ASSERT_FALSE(answered.ok());
    EXPECT_EQ(answered.error().key(), "error.disk.trash_overdue");
    EXPECT_EQ(*answered.error().param("path"), pair.path(pair.one));
    // The compare's bytes count: the pair's 3 MiB at the slow rate on top of the base.
    EXPECT_EQ(*answered.error().param("seconds"), "4");
    gate->open();
    pair.expect_stayed_after_let_go(pair.one, 0u);
}

// A name already taken in the trash's files/ (a stray file) sends the move on to the next name:
// the decision to rename, once taken, holds for it.
TEST(TrashMoves, ATakenNameInTheTrashMovesUnderTheNext) {
    ScannedPair pair;
    fs::create_directories(pair.trash() / "files");
    std::ofstream(pair.trash() / "files/one.bin") << "stray";
    EXPECT_EQ(pair.host.call("trash", Json{{"node", pair.one}}).value(), (Json{{"freed", 3 * kMiB}}));
    EXPECT_TRUE(fs::is_regular_file(pair.trash() / "files/one.bin.2"));
    EXPECT_TRUE(fs::is_regular_file(pair.trash() / "info/one.bin.2.trashinfo"));
    EXPECT_FALSE(fs::exists(pair.path(pair.one)));
    EXPECT_FALSE(pair.attached(pair.one));
}

// A compare that takes longer than the no-progress window but keeps reading is waited for, and
// the page hears of its bytes.
TEST(TrashMoves, ALongCompareThatProgressesIsWaitedFor) {
    ScannedPair pair(8 * kMiB);
    pair.shared->trash_no_progress = 1s;
    pair.wrap_watch([](const platform::TrashWatch& real) {
        platform::TrashWatch out = real;
        out.progressed = [real](std::uint64_t compared, std::uint64_t total) {
            if (total != 0) std::this_thread::sleep_for(200ms);
            real.progressed(compared, total);
        };
        return out;
    });
    EXPECT_EQ(pair.host.call("trash", Json{{"node", pair.one}}).value(), (Json{{"freed", 8 * kMiB}}));
    std::uint64_t most = 0;
    for (const auto& event : pair.host.events.all("trash_progress"))
        if (event["node"] == pair.one && event.contains("total")) {
            EXPECT_EQ(event["total"], 8 * kMiB);
            most = std::max(most, event["compared"].get<std::uint64_t>());
        }
    EXPECT_GT(most, 0u);
    EXPECT_FALSE(fs::exists(pair.path(pair.one)));
}


// The compare of the first press is held; meanwhile the parent folder is scanned and its
// duplicates found, and the other copy pressed from that scan: it waits for the first, since both
// are on one drive, and then finds its other copy gone. One copy moves.
TEST(TrashMoves, PressesFromOverlappingScansTakeTurnsOnTheirDrive) {
    ScannedPair pair;
    auto gate = std::make_shared<Gate>();
    auto held = std::make_shared<std::atomic<bool>>(true);
    pair.wrap_watch([gate, held](const platform::TrashWatch& real) {
        platform::TrashWatch out = real;
        const bool hold = held->exchange(false);
        out.progressed = [gate, real, hold](std::uint64_t compared, std::uint64_t total) {
            real.progressed(compared, total);
            if (hold && total != 0) gate->pass();
        };
        return out;
    });
    auto first = pair.press(pair.one);
    gate->wait_arrived();

    const Json status = pair.scan_and_find(pair.dir.path());
    ASSERT_EQ(status["groups"].size(), 1u) << status.dump();
    std::uint32_t two = 0;
    for (const auto& f : status["groups"][0]["files"])
        if (f["path"] == "tree/two.bin") two = f["id"];
    ASSERT_NE(two, 0u);
    auto second = pair.press(two);
    pair.wait_told(two, "waiting");
    gate->open();

    const Result<Json> a = first.get();
    ASSERT_TRUE(a.ok()) << a.error().to_json().dump();
    EXPECT_EQ(second.get().error(), kept_missing(pair.path(pair.two), pair.path(pair.one)));
    EXPECT_TRUE(fs::is_regular_file(pair.path(pair.two)));
    EXPECT_EQ(pair.in_trash("files"), 1u);
}

// Once a copy moved, a press on the other is refused, naming the copy that went: at once, after the
// duplicates were found again (the group is gone from the list), and while a search runs.
TEST(TrashMoves, APressCarriesTheCopiesItsGroupWasFoundWith) {
    ScannedPair pair;
    ASSERT_TRUE(pair.host.call("trash", Json{{"node", pair.one}}).ok());
    const Message refused = kept_missing(pair.path(pair.two), pair.path(pair.one));
    EXPECT_EQ(pair.host.call("trash", Json{{"node", pair.two}}).error(), refused);

    EXPECT_TRUE(pair.host.call("find_duplicates").ok());
    for (int i = 0; i < 30000 && pair.host.events.count("duplicates_finished") < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pair.host.call("duplicates").value()["groups"].size(), 0u);
    EXPECT_EQ(pair.host.call("trash", Json{{"node", pair.two}}).error(), refused);
    EXPECT_TRUE(pair.host.call("cancel_duplicates").ok());
    EXPECT_EQ(pair.host.call("trash", Json{{"node", pair.two}}).error(), refused);

    EXPECT_TRUE(fs::is_regular_file(pair.path(pair.two)));
    EXPECT_TRUE(pair.attached(pair.two));
    EXPECT_EQ(pair.in_trash("files"), 1u);
}

// A kept copy written to while the compare reads it is refused as changed, whatever offset the
// write hit: nothing moves.
TEST(TrashMoves, AKeptCopyWrittenDuringTheCompareIsRefused) {
    ScannedPair pair;
    const std::string kept = pair.path(pair.two);
    pair.wrap_watch([kept](const platform::TrashWatch& real) {
        platform::TrashWatch out = real;
        out.progressed = [real, kept, written = std::make_shared<bool>(false)](std::uint64_t compared,
                                                                            std::uint64_t total) {
            // A byte the compare has passed already.
            if (total != 0 && !*written) {
                *written = true;
                std::fstream(kept, std::ios::in | std::ios::out | std::ios::binary) << 'x';
            }
            real.progressed(compared, total);
        };
        return out;
    });
    EXPECT_EQ(pair.host.call("trash", Json{{"node", pair.one}}).error(),
              Message("error.disk.trash_kept_changed").with("path", pair.path(pair.one)).with("kept", kept));
    EXPECT_TRUE(fs::is_regular_file(pair.path(pair.one)));
    EXPECT_EQ(pair.in_trash("files"), 0u);
    EXPECT_EQ(pair.in_trash("info"), 0u);
}

// A copy in the home trash is no copy: the parent folder, trash and all, shows the pair alone, and
// what could be freed counts one copy of it.
TEST(TrashMoves, ACopyInTheTrashIsNeitherOfferedNorCounted) {
    ScannedPair pair;
    fs::create_directories(pair.trash() / "files");
    fs::copy_file(pair.path(pair.one), pair.trash() / "files/three.bin");
    const Json status = pair.scan_and_find(pair.dir.path());
    ASSERT_EQ(status["groups"].size(), 1u) << status.dump();
    EXPECT_EQ(status["groups"][0]["files"].size(), 2u) << status.dump();
    for (const auto& f : status["groups"][0]["files"])
        EXPECT_TRUE(f["path"] == "tree/one.bin" || f["path"] == "tree/two.bin") << f.dump();
    EXPECT_EQ(status["total_wasted"], 3 * kMiB);
}

// A file whose only copies lie in the home trash, wherever the data folder puts it (in a folder the
// search skips or not), is shown with them as such: the figures count nothing of it, and a pair that
// lies in the trash alone is not shown at all.
TEST(TrashMoves, AFileWhoseCopiesAreAllInTheTrashIsShownAsSuch) {
    for (const char* data_home : {"data", ".local/share"}) {
        ScannedPair pair;
        const fs::path trash = pair.dir / data_home / "Trash";
        const ScopedEnv env{"XDG_DATA_HOME", (pair.dir / data_home).string()};
        fs::create_directories(trash / "files");
        const std::string lone(2 * kMiB, 'l');
        std::ofstream(pair.root / "lone.bin", std::ios::binary) << lone;
        std::ofstream(trash / "files/lone.bin", std::ios::binary) << lone;
        for (const char* name : {"old1.bin", "old2.bin"}) std::ofstream(trash / "files" / name, std::ios::binary) << std::string(4 * kMiB, 'o');

        const Json status = pair.scan_and_find(pair.dir.path());
        ASSERT_EQ(status["groups"].size(), 1u) << data_home << ": " << status.dump();
        EXPECT_EQ(status["total_groups"], 1) << data_home;
        EXPECT_EQ(status["total_wasted"], 3 * kMiB) << data_home;
        ASSERT_EQ(status["in_trash"].size(), 1u) << data_home << ": " << status.dump();
        const Json& shown = status["in_trash"][0];
        EXPECT_EQ(shown["length"], 2 * kMiB);
        EXPECT_EQ(shown["file"]["path"], "tree/lone.bin");
        ASSERT_EQ(shown["copies"].size(), 1u);
        EXPECT_EQ(shown["copies"][0]["path"], (fs::path(data_home) / "Trash/files/lone.bin").string());
        EXPECT_TRUE(shown["copies"][0]["protected"]) << "a copy in the trash offered to move";
    }
}

// A step of the move that takes longer than the no-progress window (a slow fsync of the info file)
// is waited for as long as a look at the drive answers; a drive that does not answer gives it up,
// and so does the drive of the records of moves, named as itself. Given up, nothing moves.
TEST(TrashMoves, ASlowStepIsWaitedForWhileItsDriveAnswersALook) {
    struct Case {
        const char* what;
        bool item_drive;
        bool records_drive;
    };
    for (const Case& c : {Case{"both answer", true, true}, Case{"the item's drive stopped", false, true},
                          Case{"the records' drive stopped", true, false}}) {
        SCOPED_TRACE(c.what);
        ScannedPair pair;
        const std::string data = platform::app_data_dir().native();
        auto looks = std::make_shared<std::atomic<int>>(0);
        auto gate = std::make_shared<Gate>();
        pair.shared->trash_no_progress = 20ms;
        // Both drives answer until the move is held right before its rename; the looks then answer
        // as the case says.
        pair.shared->drive_answers = [c, looks, data, gate](const std::string& path) {
            if (!gate->arrived()) return true;
            ++*looks;
            return path == data ? c.records_drive : c.item_drive;
        };
        // The step right before the rename waits until the drive was looked at a few times.
        pair.hold_at_rename(gate);
        auto press = pair.press(pair.one);
        gate->wait_arrived();
        while (looks->load() < 6 && press.wait_for(0s) != std::future_status::ready) std::this_thread::sleep_for(1ms);
        gate->open();
        const Result<Json> answer = press.get();
        if (c.item_drive && c.records_drive) {
            EXPECT_EQ(answer.value(), (Json{{"freed", 3 * kMiB}}));
            EXPECT_FALSE(fs::exists(pair.path(pair.one)));
            continue;
        }
        EXPECT_EQ(answer.error(), c.item_drive ? modules::disk_usage::not_answering(data)
                                               : modules::disk_usage::trash_not_answering(pair.path(pair.one)));
        pair.expect_stayed_after_let_go(pair.one, 0u);
    }
}

// A cancel of a move whose info file is written is answered once that file is gone again.
TEST(TrashMoves, CancelledIsAnsweredOnceTheInfoFileIsGone) {
    ScannedPair pair;
    auto gate = std::make_shared<Gate>();
    pair.shared->trash_no_progress = std::chrono::hours(1);
    pair.hold_at_rename(gate);
    auto press = pair.press(pair.one);
    gate->wait_arrived();
    ASSERT_EQ(pair.in_trash("info"), 1u);
    EXPECT_EQ(pair.host.call("cancel_trash", Json{{"node", pair.one}}).value(), (Json{{"cancelled", 1}}));
    // Not answered while the work still holds its info file (a slow machine only makes this pass).
    EXPECT_EQ(press.wait_for(200ms), std::future_status::timeout);
    gate->open();
    EXPECT_EQ(press.get().error(), Message("error.disk.trash_cancelled").with("path", pair.path(pair.one)));
    EXPECT_EQ(pair.in_trash("info"), 0u);
    EXPECT_EQ(pair.in_trash("files"), 0u);
    EXPECT_TRUE(fs::is_regular_file(pair.path(pair.one)));
}

}  // namespace
