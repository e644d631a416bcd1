#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fastmode/client.h"
#include "core/message.h"
#include "core/search/helper_slot.h"
#include "modules/search/content_phase.h"
#include "modules/fast/fast_seam.h"
#include "modules/search/state.h"
#include "platform/bounded_workers.h"
#include "platform/drive_answers.h"

// The name search run: what the search worker (worker.h) runs for each search it takes.
namespace brisklet::modules::search {

inline constexpr std::chrono::milliseconds kContentDelay{400};
inline constexpr std::chrono::milliseconds kContentDelayStep{20};
inline constexpr std::chrono::milliseconds kReadingInterval{300};
inline constexpr std::chrono::milliseconds kReadingStep{10};
// While the desktop index is still being built, a name search is asked again this often.
inline constexpr std::chrono::milliseconds kIndexFollowInterval{2000};
inline constexpr std::chrono::milliseconds kIndexFollowStep{100};
// A reading with no step for this long has its roots asked again; those that no longer answer
// end it.
inline constexpr std::chrono::milliseconds kReadingStall{2000};
inline constexpr std::size_t kMaxContentTerms = 16;
// Content readings at once, and threads for them with those let go.
inline constexpr std::size_t kReadingWorkers = 2;
inline constexpr std::size_t kReadingThreads = 6;
// The hits of a search are looked up on these, keyed by drive, and waited for this long together;
// a drive whose look-ups pass it does not answer.
inline constexpr std::size_t kHitStatWorkers = 4;
inline constexpr std::size_t kHitStatThreads = 12;
inline constexpr std::chrono::milliseconds kHitStatDeadline{1500};

// What a run reaches besides its inputs; tests give fakes.
struct RunDeps {
    std::shared_ptr<fast::FastSeam> fast;
    // Fast mode's name search over a link of `connect_quietly`: the helper's index through its
    // pipe, or this (elevated) process's own; an error means "use the desktop index". The helper
    // names the drives it left out because they did not answer, and those it refuses to read.
    std::function<Result<fastmode::response::Found>(const fastmode::FastModeClient::Link& link,
                                                    const std::string& query, const std::optional<std::string>& root,
                                                    std::uint32_t limit)>
        fast_search;
    std::shared_ptr<brisklet::search::HelperSlot> slot;
    std::shared_ptr<ContentSearch> content;
    // Whether fast mode's index covers a search scoped to this root.
    std::function<bool(const std::string& root)> fast_covers;
    // The mount points of the volumes fast mode's index holds: a search everywhere takes their
    // names from it and the rest from the desktop index.
    std::function<std::vector<std::string>()> fast_volumes;
    std::function<std::vector<std::string>()> fixed_roots;
    // Whether each root answers within the probe deadline; a root that does not is left out of
    // content reading. Asked on the run's thread.
    std::function<std::vector<bool>(const std::vector<std::string>& roots)> roots_answer;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Where content readings run; a reading its run no longer waits for is let go there.
    std::shared_ptr<platform::BoundedWorkers> readings;
    // Which drives answer, and where hits are looked up; the program's own when not given.
    platform::DriveAnswers* drives = nullptr;
    std::shared_ptr<platform::BoundedWorkers> hit_stats;
    // Looks up one hit (stat_search_hit when not given); may block on a drive that stopped.
    std::function<Json(const std::string& path, const std::optional<std::string>& profile)> stat_hit;
};

// The program's own: no fast mode or content search until given, the program's helper slot.
RunDeps system_run_deps(std::shared_ptr<fast::FastSeam> fast, std::shared_ptr<ContentSearch> content,
                        std::shared_ptr<brisklet::search::HelperSlot> slot);

struct RunInputs {
    std::string query;
    std::optional<std::string> root;
    std::optional<std::string> profile;
    CancelFlag cancel;
    std::shared_ptr<SearchState> state;
    std::uint64_t id = 0;
    bool contents = false;
};

void run_search(const RunInputs& in, const RunDeps& deps);

// One result: {path, name, folder, is_dir, size, modified}, the metadata read without
// following links; path is the page path (core/page_path.h), name and folder are lossy text;
// folder "~" or "~/..." inside the profile folder, "/" without a parent.
Json stat_search_hit(const std::string& path, const std::optional<std::string>& profile);
Json write_search_hits(const std::vector<std::string>& paths, const std::optional<std::string>& profile);
// The hit of a path without looking it up: no size or date.
Json bare_search_hit(const std::string& path, const std::optional<std::string>& profile);

// The hits of `paths` looked up off the calling thread, one job per drive, waited for at most
// kHitStatDeadline together. Hits on a drive that does not answer (known before, or whose
// look-ups pass the deadline) come last, without size and date and with "not_answering", and
// `notes` names each such drive ("search.drive_not_answering" {drive}). Look-ups beyond the
// pool's places wait their turn; those that found no place before the deadline say nothing of
// their drive: their hits come last without size and date (and without "not_answering"), and
// `notes` names the drive as not looked at yet ("search.drive_not_looked_at" {drive}).
struct WrittenHits {
    Json hits = Json::array();
    Json notes = Json::array();
};
WrittenHits write_hits_off_thread(const std::vector<std::string>& paths, const std::optional<std::string>& profile,
                                  const RunDeps& deps);

// The display folder of a path (as in stat_search_hit).
std::string display_folder(std::string_view path, const std::optional<std::string>& profile);
// A path as the person knows it: "~" or "~/..." inside the profile folder, else lossy text.
std::string display_path(std::string_view path, const std::optional<std::string>& profile);

// "search.not_answering" {path}: a root left out of content reading because it did not answer,
// a drive the reading took as not answering, or a file of one left unread ("search.not_read_more"
// {count} counts those past the ones named).
Message not_answering(std::string_view path, const std::optional<std::string>& profile);
// "search.reading_cut_short" {count, root}: a root that answered whose reading ended early, with the files
// it found and did not read.
Message reading_cut_short(std::string_view root, std::uint64_t unread, const std::optional<std::string>& profile);
// "search.drive_gone" {drive}: a root whose drive went away (was unmounted) while its files were
// read: what was left of them was not read.
Message drive_gone(std::string_view root, const std::optional<std::string>& profile);
// "search.held_up" {path}: a root left out of content reading because every reading thread is
// held by drives that stopped answering.
Message held_up(std::string_view path, const std::optional<std::string>& profile);
// "search.cut_short" {path}: a document read only in part (the rest lay beyond what one file's
// reading may hold or decode) in which the terms were not found.
Message cut_short(std::string_view path, const std::optional<std::string>& profile);

// The root folders of the fixed drives: the startup disk and the other local drives, without
// removable ones.
std::vector<std::string> fixed_drive_roots();

// Fast mode's name index covers only NTFS drives: a root on one.
bool fast_index_covers(const std::string& root);
// The volumes fast mode's index holds: the local NTFS drives, by mount point.
std::vector<std::string> fast_index_volumes();

// The name result of a search everywhere while fast mode is on: the fast index's paths, and the
// desktop index's except those on the volumes the fast index holds; each path once, at most
// `limit`, best match first as the fast index orders its own (the name is the first term, then
// starts with it, then holds it; shorter names first), the fast index's first among equals.
// The desktop index's paths on a `refused` drive (one fast mode does not read, so holds no index
// of) are taken unless a fast volume lies deeper on the path.
std::vector<std::string> merge_name_paths(std::string_view query, const std::vector<std::string>& fast,
                                          const std::vector<std::string>& desktop,
                                          const std::vector<std::string>& fast_volumes, std::size_t limit,
                                          const std::vector<std::string>& refused = {});

// Equal paths for the shown-path check: components compared one by one in exact case; doubled
// or trailing separators and "." components do not count.
bool same_shown_path(std::string_view a, std::string_view b);

// The content terms of a query: its first 16 terms, or none when no term has two letters.
std::vector<std::string> content_terms(std::string_view query);

}  // namespace brisklet::modules::search
