#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/content/document_text.h"
#include "core/content/job_heap.h"
#include "core/content/needles.h"
#include "platform/bounded_workers.h"
#include "platform/drive_answers.h"
#include "platform/folder_walk.h"
#include "platform/ntfs_drives.h"
#include "platform/worker_thread.h"

namespace brisklet::content {

// Counters the search run reads while a content search runs.
struct ContentStats {
    std::atomic<std::uint64_t> files_queued{0};
    std::atomic<std::uint64_t> files_read{0};
    std::atomic<std::uint64_t> bytes_read{0};
    std::atomic<std::uint64_t> matches{0};
    std::atomic<std::uint64_t> unreadable{0};
    std::atomic<std::uint64_t> documents_queued{0};
    std::atomic<std::uint64_t> documents_read{0};
    std::atomic<std::uint64_t> walkers_running{0};
    std::atomic<std::uint64_t> cut_short{0};  // documents left partly unread by a budget
    std::atomic<std::uint64_t> not_read{0};   // files left unread because their drive did not answer
};

// What the document readings of one search may hold at once, in bytes.
inline constexpr std::uint64_t kSearchDocumentBudget = 256ull << 20;
// What one reading is counted as holding besides its file's bytes: its reader's working room.
inline constexpr std::uint64_t kFileDocumentBudget = 48ull << 20;

// Bytes shared by the readings of one search: a reading takes its share before it starts and
// gives it back when it ends, and waits while the others hold too much.
class HoldBudget {
public:
    explicit HoldBudget(std::uint64_t total) : total_(total) {}
    // Takes `bytes` (at most the whole budget); false, taking nothing, once `stopped` says so.
    bool take(std::uint64_t bytes, const StopTest& stopped);
    void give(std::uint64_t bytes);
    std::uint64_t held() const;

private:
    const std::uint64_t total_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t held_ = 0;
};

// How long a reading waits for its drive's big-document turn: past it, the holder is taken as
// stuck and the reading goes on without the turn (the search's HoldBudget still bounds it).
inline constexpr std::chrono::seconds kBigDocumentWait{10};

// One holder per drive at a time: each drive's Office and PDF files over kSmallFile are read one
// after another, so that a reader stuck on one drive holds no other drive's readers.
class DriveTurns {
public:
    explicit DriveTurns(std::chrono::steady_clock::duration bound = kBigDocumentWait) : bound_(bound) {}

    // The turn of one drive, given back when it goes; an empty one holds nothing.
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)), drive_(other.drive_) {}
        Turn& operator=(Turn&&) = delete;
        ~Turn();
        bool held() const { return turns_ != nullptr; }

    private:
        friend class DriveTurns;
        Turn(DriveTurns* turns, std::uint64_t drive) : turns_(turns), drive_(drive) {}
        DriveTurns* turns_ = nullptr;
        std::uint64_t drive_ = 0;
    };

    // Waits for the drive's turn: held once free; empty once the bound has passed while another
    // holds it; nothing once `stopped` says so.
    std::optional<Turn> take(std::uint64_t drive, const StopTest& stopped);

private:
    const std::chrono::steady_clock::duration bound_;
    std::mutex lock_;
    std::condition_variable freed_;
    std::vector<std::uint64_t> held_;
};

// Content readings of all searches out on one drive at once, stuck ones included.
inline constexpr std::size_t kContentDriveShare = 8;
// A reading that reads nothing for this long while its thread neither runs nor waits for a
// processor (it is held in the file system), or that waits this long for its drive's pass while
// none of the drive's passes comes back, is let go: its file is named as not read, and its thread
// no longer counts as one of the search's readers. A reader starved of processor time on a busy
// machine is slow, not stuck, and is waited for.
inline constexpr std::chrono::seconds kContentReadDeadline{5};
// How often the thread of a reading that reads nothing is looked at.
inline constexpr std::chrono::milliseconds kContentThreadLook{500};
// Readings of one drive let go in a row (none coming back in between) after which the search
// takes the drive as not answering and reads none of its files any more.
inline constexpr unsigned kContentDriveMisses = 2;

// Receives each matching path; false stops the whole search.
using ContentSink = std::function<bool(const std::string& path)>;

struct ContentOptions {
    // Reading threads; 0 takes min(max(P / 2, 2), 4) for P processors.
    unsigned workers = 0;
    // Whether a root is the top of a fixed drive; empty asks the system.
    std::function<bool(const std::string& root)> is_drive_top;
    // Called before each folder is listed, on the thread that lists it.
    std::function<void(const std::string& folder)> before_folder;
    // Where the walkers and readers run; empty: content_threads().
    std::shared_ptr<platform::BoundedWorkers> threads;
    // Called on the calling thread for each root left unread because no thread could be had
    // for it. The other callbacks, like the sink, may still be called by a thread held on a drive
    // after search_contents has returned: what they capture must be owned by them.
    std::function<void(const std::string& root)> left_out;
    // Called on a reading thread for each document that did not match and whose text was read
    // only in part: the rest lay beyond its budget.
    std::function<void(const std::string& path)> cut_short;
    // Called with each listed folder's files queued for reading, and with each file read.
    std::function<void(const std::string& folder, std::size_t files)> queued;
    std::function<void(const std::string& path)> read;
    // The drives' record: each reading holds a pass of its file's drive (kContentDriveShare of
    // them per drive), waiting while they are all out, and a file whose drive does not answer is
    // left unread. A reading is then watched: past kContentReadDeadline it is let go, and a drive
    // whose readings keep missing it is recorded as not answering. None: readings take no pass
    // and are not watched.
    platform::DriveAnswers* drives = nullptr;
    // Called for each file left unread because its drive did not answer (its reading was let go,
    // or its drive was taken as not answering), and once for each drive taken as not answering,
    // by its mount point.
    std::function<void(const std::string& path)> not_read;
    std::function<void(const std::string& mount_point)> drive_not_answering;
    // Called on the calling thread, before the search returns, for each root whose drive went away
    // while it was read (it was unmounted, lazily too): what was left of its files was not read.
    std::function<void(const std::string& root)> drive_gone;
    // The mount table now; empty: the system's. Read as the search begins and before each root is
    // walked: a root that was a drive's mount point then and is no longer that drive's is named
    // as gone (drive_gone) and not walked, as its empty mount point would read as nothing found.
    std::function<std::vector<platform::MountEntry>()> mounts;
    // Reads an Office or PDF document; empty: match_office_file or match_pdf_file.
    std::function<DocumentMatch(const ContentJob& job, const CancelTest& cancelled)> read_document;
};

// One drive as one search reads it: its gate, found once, and whether the search still reads it.
struct SearchDrive {
    explicit SearchDrive(platform::DriveAnswers::Gate gate) : gate(std::move(gate)) {}
    const platform::DriveAnswers::Gate gate;
    std::atomic<unsigned> misses{0};     // readings let go since one came back
    std::atomic<bool> given_up{false};  // taken as not answering: its files are left unread
};

// What the walkers and workers of one content search share. It holds its terms, cancel flag and
// counters with the caller, so that a thread that comes back late from a drive still finds them.
struct ContentContext {
    ContentContext(std::shared_ptr<const NeedleSet> needles, std::shared_ptr<const std::atomic<bool>> cancel,
                   std::shared_ptr<ContentStats> stats, ContentOptions options = {})
        : held_needles(std::move(needles)),
          held_cancel(std::move(cancel)),
          held_stats(std::move(stats)),
          needles(*held_needles),
          cancel(*held_cancel),
          stats(*held_stats),
          options(std::move(options)),
          heap(this->stats.walkers_running) {}

    const std::shared_ptr<const NeedleSet> held_needles;
    const std::shared_ptr<const std::atomic<bool>> held_cancel;
    const std::shared_ptr<ContentStats> held_stats;
    const NeedleSet& needles;
    const std::atomic<bool>& cancel;  // the search run's; never cleared
    ContentStats& stats;
    ContentOptions options;
    std::atomic<std::size_t> open_folders{0};  // listed folders held open for their subfolders
    JobHeap heap;                              // after open_folders: its folders count down there
    DriveTurns big_documents;       // one Office or PDF file over 8 MiB per drive is read at a time
    HoldBudget documents{kSearchDocumentBudget};
    std::atomic<bool> stop{false};  // set when the sink refuses a hit
    std::mutex drives_lock;
    std::map<std::string, std::unique_ptr<SearchDrive>, std::less<>> drives;  // by the drive's key
    // Each walked root with the mount it was first seen through, held until the search ends; none
    // when another file system was at its place already as it was opened.
    std::vector<std::pair<std::string, std::shared_ptr<const platform::HeldMount>>> root_mounts;  // drives_lock
    // The drive (its device number) mounted at each root that was a mount point as the search began.
    std::map<std::string, std::string, std::less<>> root_drives;  // written before any walk
};

// What one reader keeps between readings, and where its reading is watched.
struct ReaderState {
    // The reading in hand, looked at by the search's watch; set and cleared by the reader.
    struct Watch {
        std::mutex lock;
        const ContentJob* job = nullptr;
        SearchDrive* drive = nullptr;
        std::chrono::steady_clock::time_point since;  // of the reading's start or its last progress
        std::uint64_t seen = 0;                       // progress when last looked at
        std::atomic<std::uint64_t> progress{0};       // bytes the reading has read
        std::atomic<bool> let_go{false};              // the reading passed its deadline
        long thread = 0;                              // the reader's, set when it starts
        // Its thread's activity when last looked at, and when that was; none since the reading
        // started or progressed.
        std::optional<platform::ThreadActivity> activity;
        std::chrono::steady_clock::time_point looked;
    };

    std::vector<char> buffer;
    std::vector<std::pair<std::uint64_t, SearchDrive*>> drives;  // by device, found once
    std::shared_ptr<Watch> watch;  // none: the readings are not watched
};

inline constexpr std::size_t kContentThreadStack = 2u << 20;
// Walkers and readers of every content search at once, those held by a drive that stopped
// answering included, whatever the number of searches or roots. Room for six searches of four
// roots with four readers each, so that searches that merely overlap leave no root out.
inline constexpr std::size_t kContentWorkers = 48;
// Those threads and the ones let go (held on a drive after their search stopped waiting for them).
inline constexpr std::size_t kContentThreads = 64;
// A search that is stopped or cancelled waits this long for its threads to end, then lets those
// still out go (their slots are taken by new workers) and returns.
inline constexpr std::chrono::seconds kContentLetGo{2};

// The threads content searches share: kContentWorkers working, kContentThreads at most with those
// let go, named "search-content".
std::shared_ptr<platform::BoundedWorkers> content_threads();

// Reading threads for a processor count (0: unknown).
unsigned content_worker_count(unsigned processors);

// Runs one content search over the roots from the calling thread: one walker per root and a few
// workers, each on a thread of `options.threads` at background priority; returns when every one
// of them has ended, or kContentLetGo after the search was stopped or cancelled with those still
// out let go (they stop touching anything but what the search holds), after setting `done`.
// Matches go to `sink`. A root whose walker gets no thread at once (all are held), or every root
// when no worker gets one, is not read and goes to `options.left_out`. Nothing is thrown: a file
// that fails counts as unreadable.
void search_contents(const std::vector<std::string>& roots, std::shared_ptr<const NeedleSet> needles,
                     std::shared_ptr<const std::atomic<bool>> cancel, std::shared_ptr<ContentStats> stats,
                     ContentSink sink, std::atomic<bool>& done, ContentOptions options = {});

// Walker body for one root: lists folders depth first on the root's file system, pruning caches,
// package stores and system folders, and queues the files worth reading; returns once every folder
// of the root has been listed (idle workers list some of them), or the search is stopped.
void walk_search_folders(ContentContext& context, const std::string& root);

// Worker body: reads queued files, and lists waiting folders while there is no file it may read,
// until nothing is left and every walker has ended, the search is stopped or cancelled, or its
// reading was let go.
void search_file_contents(ContentContext& context, const ContentSink& sink, ReaderState& reader);

// Reads one job the way its kind asks, holding a pass of its drive when the context has a drives'
// record: nothing when the job was left unread (its drive does not answer, its reading was let
// go, or the search ended while the drive's passes were out).
std::optional<MatchResult> read_content_job(ContentContext& context, const ContentJob& job, ReaderState& reader);

bool content_cancelled(const ContentContext& context);

}  // namespace brisklet::content
