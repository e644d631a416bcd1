// Name index figures on a large volume beside plocate's: build time, memory per name and the
// latency of each keystroke of typed queries.
// Usage: bench_ntfs_names IMAGE MOUNT_POINT WORK_FOLDER   (run.sh-style wrapper: run_names.sh)

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/common/timing.h"
#include "core/name_index/change_follower.h"
#include "core/name_index/index_search.h"
#include "core/name_index/volume_index.h"
#include "core/ntfs/mft_reader.h"
#include "core/ntfs/ntfs_error.h"
#include "platform/byte_source.h"

using namespace brisklet;
using bench::Clock;
using bench::ms_since;
using bench::percentile;
using bench::timed_run;

namespace {

// Resident memory of this process: the second field of /proc/self/statm counts resident pages,
// multiplied here by the page size, and the first field is read only to skip past it. If the file
// cannot be read, both stay 0 and the result is 0.
std::uint64_t rss_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Reads the volume's MFT from the image, then builds the name index from that listing, timing the
// two phases into read_ms and index_ms. A failed read ends the process with status 1. When keep is
// given, the listing is moved into it so the caller can pass it on, as main does for
// ChangeFollower::start.
std::shared_ptr<names::VolumeIndex> build(const std::string& image, const std::string& mount, unsigned workers,
                                          double& read_ms, double& index_ms, ntfs::MftListing* keep = nullptr) {
    const auto start = Clock::now();
    platform::OpenedReaders opened = platform::open_volume_readers(image);
    // With one worker, only the first opened reader is kept.
    if (workers == 1) opened.readers.resize(1);
    // This cancel flag never turns true and the progress callback ignores its counts, so the read
    // always runs to completion.
    const std::atomic<bool> never{false};
    ntfs::MftReadOptions options;
    options.workers = workers;
    auto listing = ntfs::read_volume_mft(opened.readers, never, [](std::uint64_t, std::uint64_t) {}, options);
    if (!listing) {
        std::fprintf(stderr, "read failed: %s\n", listing.error().display().c_str());
        std::exit(1);
    }
    read_ms = ms_since(start);
    const auto made = Clock::now();
    auto index = names::index_from_listing(*listing, mount, names::kRootRecord);
    index_ms = ms_since(made);
    // The listing is moved out after index_ms is taken, so the move counts in neither time.
    if (keep) *keep = listing.take_value();
    return index;
}

// Words a person might type: leading runs of letters of names sampled from the volume.
std::vector<std::string> sample_words(const names::VolumeIndex& index, std::size_t count) {
    // The fixed seed gives the same words, and so the same queries, on every run over the same
    // volume.
    std::mt19937 random(42);
    std::vector<std::string> words;
    // Entries are drawn at random, and repeats are possible. Records below kFirstUserRecord are
    // skipped. The word is the leading run of a to z in the folded name, kept only at 4 to 12
    // letters: "report2023.pdf" gives "report", while "a.txt" gives "a" and is dropped.
    while (words.size() < count) {
        const auto& e = index.entries[random() % index.entries.size()];
        if (e.record < names::kFirstUserRecord) continue;
        std::string word;
        for (const char c : index.folded_name_of(e)) {
            if (c < 'a' || c > 'z') break;
            word += c;
        }
        if (word.size() >= 4 && word.size() <= 12) words.push_back(word);
    }
    return words;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IMAGE MOUNT_POINT WORK_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string image = argv[1], mount = argv[2], work = argv[3];
    const std::string db = work + "/names.plocate.db";

    // Build: the first run warms the page cache of the image.
    double read_ms = 0, index_ms = 0;
    // This result is discarded; the run only warms the page cache so that the timed builds read
    // the image from memory.
    build(image, mount, 4, read_ms, index_ms);
    double one_read = 0, one_index = 0, four_read = 0, four_index = 0;
    build(image, mount, 1, one_read, one_index);
    // Returns freed heap to the system before the baseline, so the growth measured next is what
    // the index and the follower keep.
    malloc_trim(0);
    const std::uint64_t rss_before = rss_bytes();
    ntfs::MftListing listing;
    // The listing is kept because the follower below starts from it.
    auto index = build(image, mount, 4, four_read, four_index, &listing);
    const auto follow_start = Clock::now();
    // Only starting the follower is timed; the report calls this watching every folder.
    auto follower = names::ChangeFollower::start(index, listing, 0x7fffffff);
    const double follow_ms = ms_since(follow_start);
    // Dropping the listing and trimming again keeps the MFT listing out of rss_after.
    listing = {};
    malloc_trim(0);
    const std::uint64_t rss_after = rss_bytes();

    // Nothing is pruned and -l no is given, so updatedb indexes the whole mount into db; the
    // plocate queries below read that database.
    const double updatedb_ms = timed_run({"updatedb", "-U", mount, "-o", db, "--prunepaths", "", "--prunefs", "",
                                          "--prunenames", "", "-l", "no"});

    // first_entry has one slot per MFT record.
    std::uint64_t records = index->first_entry.size();
    const std::uint64_t entries = index->entries.size();
    // Estimate of 16 bytes per entry, 2 per byte of name text and 4 per record: 1,000,000 names,
    // 20 MB of text and 1,200,000 records give 16e6 + 40e6 + 4.8e6, which is 60.8 bytes per name.
    const double model = 16.0 * static_cast<double>(entries) + 2.0 * static_cast<double>(index->names.size()) +
                         4.0 * static_cast<double>(records);
    std::printf("volume: %llu records, %llu names, %.1f MB of name text\n", static_cast<unsigned long long>(records),
                static_cast<unsigned long long>(entries), static_cast<double>(index->names.size()) / 1e6);
    std::printf("build, 1 worker: %.0f ms (table %.0f + index %.0f); 4 workers: %.0f ms (table %.0f + index %.0f)\n",
                one_read + one_index, one_read, one_index, four_read + four_index, four_read, four_index);
    std::printf("updatedb on the mount: %.0f ms = %.1fx the 4-worker build, %.1fx the 1-worker build\n", updatedb_ms,
                updatedb_ms / (four_read + four_index), updatedb_ms / (one_read + one_index));
    std::printf("watching every folder through the mount: %.0f ms (%s)\n", follow_ms,
                follower ? "followed" : ntfs::failure_text(follower.error()).c_str());
    const names::NameOrder& order = index->order;
    // Capacities are counted rather than sizes, because reserved space is held memory too; the
    // element widths are taken as 4 and 2 bytes.
    const std::uint64_t lists = (order.by_length.capacity() + order.by_first.capacity()) * 4 +
                                order.next_bytes.capacity() * 2 + index->block_entry.capacity() * 4;
    std::uint64_t held = index->entries.capacity() * sizeof(names::NameEntry) + index->names.capacity() +
                         index->folded_names.capacity() + index->first_entry.capacity() * 4 + lists;
    // Each record with extra entries adds its key and 4 bytes per slot.
    for (const auto& [record, more] : index->more_entries) held += sizeof(record) + more.capacity() * 4;
    const auto per_name = [&](double bytes) { return bytes / static_cast<double>(entries); };
    std::printf("memory: %.1f bytes per name measured (RSS growth %.1f MB), %.1f held by the index's arrays "
                "(%.1f of them the name order and text blocks), %.1f by 16 + 2 x name + 4 per record\n",
                per_name(static_cast<double>(rss_after - rss_before)), static_cast<double>(rss_after - rss_before) / 1e6,
                per_name(static_cast<double>(held)), per_name(static_cast<double>(lists)), per_name(model));

    // Keystrokes: words typed letter by letter, then a second word after a first one.
    std::vector<std::string> queries;
    const std::vector<std::string> words = sample_words(*index, 40);
    // Each word is typed letter by letter: "file" gives "f", "fi", "fil" and "file".
    for (const std::string& w : words)
        for (std::size_t n = 1; n <= w.size(); ++n) queries.push_back(w.substr(0, n));
    // Every fourth word is paired with the word after it: "alpha beta" gives "alpha b" through
    // "alpha beta".
    for (std::size_t i = 0; i + 1 < words.size(); i += 4)
        for (std::size_t n = 1; n <= words[i + 1].size(); ++n) queries.push_back(words[i] + " " + words[i + 1].substr(0, n));

    std::vector<double> ours, theirs;
    std::vector<double> by_kind[4];  // one letter, two letters, longer, two words
    std::size_t found = 0;
    for (const std::string& q : queries) {
        const auto start = Clock::now();
        // The limit of 301 matches plocate's -l 301 below.
        found += names::search_indexes({index}, q, std::nullopt, 301).size();
        ours.push_back(ms_since(start));
        // A query with a space goes to bucket 3; otherwise length 1 goes to 0, length 2 to 1, and
        // 3 or more to 2.
        by_kind[q.find(' ') != std::string::npos ? 3 : std::min<std::size_t>(q.size(), 3) - 1].push_back(ours.back());
    }
    for (const std::string& q : queries) {
        std::vector<std::string> argv{"plocate", "-d", db, "-b", "-i", "-l", "301"};
        std::size_t at = 0;
        // Each space-separated part becomes its own plocate argument: "alpha be" gives "alpha" and
        // "be".
        while (at < q.size()) {
            const std::size_t space = q.find(' ', at);
            argv.push_back(q.substr(at, space == std::string::npos ? std::string::npos : space - at));
            at = space == std::string::npos ? q.size() : space + 1;
        }
        // Each time includes starting the plocate process.
        theirs.push_back(timed_run(argv));
    }
    std::printf("keystrokes: %zu queries (%zu words), %zu paths found\n", queries.size(), words.size(), found);
    std::printf("index search: p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", percentile(ours, 0.5), percentile(ours, 0.95),
                percentile(ours, 1.0));
    const char* kinds[] = {"one letter", "two letters", "three or more", "two words"};
    for (int k = 0; k < 4; ++k)
        if (!by_kind[k].empty())
            std::printf("  %s: %zu queries, p50 %.2f ms, p95 %.2f ms\n", kinds[k], by_kind[k].size(),
                        percentile(by_kind[k], 0.5), percentile(by_kind[k], 0.95));
    std::printf("plocate -b -i -l 301 (a process per query): p50 %.2f ms, p95 %.2f ms\n", percentile(theirs, 0.5),
                percentile(theirs, 0.95));
    return 0;
}
