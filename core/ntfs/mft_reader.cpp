/*
 * Reads the whole master file table with several threads. read_volume_mft loads the layout through
 * the first reader, plans the pieces, sizes the entry table to total_records and shares one
 * ReadJob among the workers. Each worker claims pieces through an atomic counter, reads them under
 * the lock of its assigned reader and parses them into its own slice of the table, keeping the
 * resulting MftParts. After all threads join, the error of the lowest-numbered failed worker is
 * returned. Otherwise the parts are merged into the listing with timings and counters.
 */
#include "core/ntfs/mft_reader.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "core/ntfs/mft_layout.h"
#include "core/ntfs/mft_parse.h"
#include "core/ntfs/mft_plan.h"
#include "core/ntfs/ntfs_error.h"
#include "core/saturating.h"

namespace brisklet::ntfs {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::int64_t micros_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

// Lock-free maximum: compare_exchange_weak reloads seen on failure, so the loop ends once the
// stored value is at least candidate.
void raise_to(std::atomic<std::int64_t>& value, std::int64_t candidate) {
    std::int64_t seen = value.load(std::memory_order_relaxed);
    while (candidate > seen && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
    }
}

// An explicit option wins. An unknown processor count (0) counts as 2. For example, with 16
// processors and 1 reader, clamp(16, 2, 8) gives 8; with 12 readers, low and high are both 12.
unsigned worker_count(unsigned processors, std::size_t readers, const MftReadOptions& options) {
    if (options.workers != 0) return options.workers;
    if (processors == 0) processors = 2;
    const unsigned low = static_cast<unsigned>(std::max<std::size_t>(readers, 2));
    const unsigned high = static_cast<unsigned>(std::max<std::size_t>(readers, 8));
    return std::clamp(processors, low, high);
}

// Everything the workers share for one read.
struct ReadJob {
    const std::vector<std::unique_ptr<platform::ByteSource>>& readers;
    // One lock per reader: workers sharing a reader (worker % count) use it one at a time.
    std::vector<std::mutex> reader_locks;
    const MftLayout& layout;
    const std::vector<ReadPiece>& pieces;
    // Sizes each worker's single buffer, which is reused for every piece.
    std::uint64_t largest_piece = 0;
    // listing.records. Each piece writes only its own subspan, so workers never touch the same
    // entries.
    std::span<MftRecordInfo> table;
    const std::atomic<bool>& cancel;
    const MftProgress& progress;
    Clock::time_point start;

    // fetch_add hands each piece index to exactly one worker.
    std::atomic<std::size_t> next_piece{0};
    // Set by any failing worker; the others stop before claiming another piece.
    std::atomic<bool> failed{false};
    std::atomic<std::uint64_t> records_read{0};
    std::atomic<std::int64_t> read_micros{0};
    std::atomic<std::int64_t> parse_micros{0};

    ReadJob(const std::vector<std::unique_ptr<platform::ByteSource>>& r, const MftLayout& l,
            const std::vector<ReadPiece>& p, std::span<MftRecordInfo> t, const std::atomic<bool>& c,
            const MftProgress& g, Clock::time_point s)
        : readers(r), reader_locks(r.size()), layout(l), pieces(p), table(t), cancel(c), progress(g), start(s) {
        for (const ReadPiece& piece : pieces) largest_piece = std::max(largest_piece, piece.count);
    }
};

struct WorkerOutcome {
    std::vector<MftPart> parts;
    std::optional<Message> error;
};

// Reads the next piece under the worker's reader lock; false when none is left.
Result<bool> read_next_piece(ReadJob& job, std::size_t reader, std::vector<std::uint8_t>& buffer,
                             const ReadPiece*& piece) {
    // The claim and the read happen under one lock, so each reader reads its pieces in plan order
    // and sweeps forwards on disk.
    std::lock_guard lock(job.reader_locks[reader]);
    const std::size_t index = job.next_piece.fetch_add(1);
    if (index >= job.pieces.size()) return false;
    piece = &job.pieces[index];
    const std::uint32_t record_size = job.layout.geometry.record_size;
    TRY(job.layout.extents.read(*job.readers[reader], piece->first_record * record_size,
                                std::span(buffer).first(piece->count * record_size)));
    return true;
}

void run_worker(ReadJob& job, std::size_t worker, WorkerOutcome& out) {
    if (job.cancel.load(std::memory_order_relaxed)) return;
    const std::size_t reader = worker % job.readers.size();
    const std::uint32_t record_size = job.layout.geometry.record_size;
    // Parsing fixes records up inside this buffer, so it is refilled for each piece.
    std::vector<std::uint8_t> buffer(job.largest_piece * record_size);
    for (;;) {
        if (job.failed.load()) return;
        const ReadPiece* piece = nullptr;
        Result<bool> got = read_next_piece(job, reader, buffer, piece);
        if (!got.ok()) {
            job.failed = true;
            // Each worker keeps its own error; only failed is shared.
            out.error = got.take_error();
            return;
        }
        if (!got.value()) return;
        // The result is the time from start to the latest finished read, not a sum.
        raise_to(job.read_micros, micros_between(job.start, Clock::now()));

        const auto parse_start = Clock::now();
        MftPart& part = out.parts.emplace_back();
        parse_piece(std::span(buffer).first(piece->count * record_size), record_size, piece->first_record,
                    job.table.subspan(piece->first_record, piece->count), part);
        job.parse_micros.fetch_add(micros_between(parse_start, Clock::now()));

        // done is the running total after this piece. It is reported against total_records, so it
        // can end below that total when the bitmap led to groups being skipped.
        const std::uint64_t done = job.records_read.fetch_add(piece->count) + piece->count;
        if (job.progress) job.progress(done, job.layout.total_records);
        // A cancelled run stops without an error, and the listing comes back with fewer records
        // read.
        if (job.cancel.load(std::memory_order_relaxed)) return;
    }
}

// A worker that throws is turned into an error like a failed read.
void run_worker_guarded(ReadJob& job, std::size_t worker, WorkerOutcome& out) {
    try {
        run_worker(job, worker, out);
    } catch (const std::exception& e) {  // allocation failure: nothing else here throws
        job.failed = true;
        out.error = failure(e.what());
    }
}

// Runs the workers on threads; a thread that cannot be started leaves its share to the
// others, and with none started the calling thread does the work.
std::size_t run_workers(ReadJob& job, std::vector<WorkerOutcome>& outcomes) {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        try {
            threads.emplace_back(run_worker_guarded, std::ref(job), i, std::ref(outcomes[i]));
        } catch (const std::system_error&) {
            // Later workers are not started, and their outcomes stay empty.
            break;
        }
    }
    // With no thread started, worker 0 runs on the calling thread.
    if (threads.empty()) run_worker_guarded(job, 0, outcomes[0]);
    for (std::thread& thread : threads) thread.join();
    return std::max<std::size_t>(threads.size(), 1);
}

// Joins the parts in record order: names with their text, then the contributions of
// extension records to owners elsewhere. Owners beyond the volume's capacity are dropped.
void merge_parts(std::vector<MftPart> parts, std::uint64_t capacity, MftListing& listing) {
    // Sorting by first record puts names in record order. Each name offset is shifted by the text
    // already joined; for example, a name at 0 after 2 bytes of text becomes 2.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const MftPart& a, const MftPart& b) { return a.first_record < b.first_record; });
    for (MftPart& part : parts) {
        const std::uint64_t shift = listing.name_text.size();
        // Stops adding names once offsets or the name count would pass 32 bits. Contributions from
        // every part are still applied below.
        if (shift + part.text.size() > kU32Max || listing.names.size() + part.names.size() >= kU32Max) break;
        listing.name_text += part.text;
        for (NameEntry entry : part.names) {
            entry.name_offset += static_cast<std::uint32_t>(shift);
            listing.names.push_back(entry);
        }
    }
    for (const MftPart& part : parts) {
        for (const ExtensionContribution& c : part.contributions) {
            // capacity is volume bytes / record size. Owners below it but past total_records grow
            // the table.
            if (c.base_record >= capacity) continue;
            if (c.base_record >= listing.records.size()) listing.records.resize(c.base_record + std::size_t{1});
            MftRecordInfo& info = listing.records[c.base_record];
            info.size = saturating_add(info.size, c.size);
            // Parts are in record order, so the last part with a time sets the owner's time.
            if (c.has_time) info.modified = c.modified;
        }
    }
}

}  // namespace

Result<MftListing> read_volume_mft(const std::vector<std::unique_ptr<platform::ByteSource>>& readers,
                                   const std::atomic<bool>& cancel, const MftProgress& progress,
                                   MftReadOptions options) {
    const auto start = Clock::now();
    // hardware_concurrency may return 0, which worker_count handles.
    const unsigned processors = options.processors ? options.processors : std::thread::hardware_concurrency();
    if (readers.empty()) return volume_error("nothing to read with");

    try {
        // The layout comes from the first reader alone, and its size also sets the merge capacity.
        const MftLayout layout = TRY(load_mft_layout(*readers[0]));
        const std::vector<ReadPiece> pieces = plan_reads(layout);

        MftListing listing;
        listing.records.resize(layout.total_records);
        ReadJob job(readers, layout, pieces, listing.records, cancel, progress, start);
        std::vector<WorkerOutcome> outcomes(worker_count(processors, readers.size(), options));
        run_workers(job, outcomes);

        for (WorkerOutcome& outcome : outcomes)
            if (outcome.error) return std::move(*outcome.error);

        std::vector<MftPart> parts;
        for (WorkerOutcome& outcome : outcomes)
            for (MftPart& part : outcome.parts) parts.push_back(std::move(part));
        merge_parts(std::move(parts), readers[0]->size() / layout.geometry.record_size, listing);

        listing.read_time = std::chrono::microseconds(job.read_micros.load());
        listing.parse_time = std::chrono::microseconds(job.parse_micros.load());
        listing.record_count = layout.total_records;
        listing.records_read = job.records_read.load();
        listing.extent_count = layout.extents.extents().size();
        listing.reader_count = readers.size();
        listing.worker_count = outcomes.size();
        listing.bitmap_used = layout.has_bitmap;
        return listing;
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    }
}

}  // namespace brisklet::ntfs
