#include "modules/search/run.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "core/content/content_search.h"
#include "core/disk/saved_folders.h"
#include "core/disk/targets.h"
#include "core/name_index/index_search.h"
#include "core/page_path.h"
#include "core/search/index_statement.h"
#include "core/text.h"
#include "modules/fast/fast_mode.h"
#include "platform/folder_walk.h"
#include "platform/ntfs_drives.h"
#include "platform/path_probe.h"
#include "platform/path_text.h"
#include "platform/removable_drive.h"

namespace brisklet::modules::search {
namespace {

using brisklet::search::kNameLimit;
using brisklet::search::kShownLimit;

std::size_t scalar_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// How deep the deepest of `volumes` holding `path` lies: its component count plus one; 0 when
// none holds it.
std::size_t holding_depth(std::string_view path, const std::vector<std::string>& volumes) {
    const auto parts = platform::path_components(path);
    std::size_t depth = 0;
    for (const std::string& volume : volumes) {
        const auto top = platform::path_components(volume);
        if (top.size() <= parts.size() && std::equal(top.begin(), top.end(), parts.begin()))
            depth = std::max(depth, top.size() + 1);
    }
    return depth;
}

std::string without_dot_components(std::string_view path) {
    std::string out = path.starts_with('/') ? "/" : "";
    for (std::string_view part : platform::path_components(path)) {
        if (part == ".") continue;
        if (!out.empty() && out.back() != '/') out += '/';
        out += part;
    }
    return out;
}

// The name phase: paths, or the failure to report; nothing at all when the run was cancelled.
struct NamePhase {
    bool cancelled = false;
    std::optional<Message> error;
    std::vector<std::string> paths;
    // What the desktop index said of itself, when it was asked.
    std::optional<brisklet::search::IndexState> index;
    // Drives the fast index left out because they did not answer, and how many more it left out
    // without naming them.
    std::vector<std::string> not_answering;
    std::uint32_t more_not_answering = 0;
    // Drives it left out because their look or index build had no place in time (not looked at
    // yet; the next search asks again), and how many more without their names.
    std::vector<std::string> not_looked_at;
    std::uint32_t more_not_looked_at = 0;
};

// What the fast index left out, taken into the phase.
void take_left_out(NamePhase& phase, fastmode::response::Found& fast) {
    phase.not_answering = std::move(fast.not_answering);
    phase.more_not_answering = fast.more_not_answering;
    phase.not_looked_at = std::move(fast.not_looked_at);
    phase.more_not_looked_at = fast.more_not_looked_at;
}

// The fast index's answer, or nothing when fast mode is off or fails (the desktop index answers
// then).
std::optional<fastmode::response::Found> fast_paths(const RunInputs& in, const RunDeps& deps,
                                                    const fastmode::FastModeClient::Link& link) {
    auto found = deps.fast_search(link, in.query, in.root, kNameLimit);
    if (!found.ok()) return std::nullopt;
    return found.take_value();
}

Result<fastmode::response::Found> fast_name_search(const fastmode::FastModeClient::Link& link,
                                                   const std::string& query, const std::optional<std::string>& root,
                                                   std::uint32_t limit) {
    if (!link.pipe) return fast::search_in_process_found(query, root, limit);
    return fastmode::search_index_found(*link.pipe, query, root, limit);
}

NamePhase desktop_phase(const RunInputs& in, const RunDeps& deps) {
    NamePhase phase;
    // The root's own bytes: the helper makes its URI from them, so a folder whose name is not
    // UTF-8 still scopes the search.
    const auto statement = brisklet::search::index_statement(in.query, in.contents, in.root);
    if (!statement) return phase;
    Result<std::string> reply = deps.slot->exchange(*statement, in.cancel.get());
    if (*in.cancel) {
        phase.cancelled = true;
        return phase;
    }
    if (!reply.ok()) {
        phase.error = reply.take_error();
        return phase;
    }
    phase.paths = brisklet::search::reply_paths(*reply, kNameLimit);
    phase.index = brisklet::search::reply_index_state(*reply);
    return phase;
}

// Names only: a root fast mode covers is answered by its index alone; everywhere, its volumes
// are answered by its index and the rest by the desktop index, whose failure then comes with
// the fast index's paths. A drive fast mode refuses to read has no index: the desktop index
// answers for it, scoped or everywhere.
NamePhase name_phase(const RunInputs& in, const RunDeps& deps) {
    if (in.contents || (in.root && !is_valid_utf8(*in.root))) return desktop_phase(in, deps);
    const auto link = deps.fast->connect_quietly();
    if (!link.linked) return desktop_phase(in, deps);
    if (in.root) {
        if (!deps.fast_covers(*in.root)) return desktop_phase(in, deps);
        auto fast = fast_paths(in, deps, link);
        if (!fast || holding_depth(*in.root, fast->refused) > 0) return desktop_phase(in, deps);
        NamePhase phase;
        phase.paths = std::move(fast->paths);
        take_left_out(phase, *fast);
        return phase;
    }
    const std::vector<std::string> volumes = deps.fast_volumes();
    if (volumes.empty()) return desktop_phase(in, deps);
    auto fast = fast_paths(in, deps, link);
    if (!fast) return desktop_phase(in, deps);
    NamePhase phase = desktop_phase(in, deps);
    if (phase.cancelled) return phase;
    phase.paths = merge_name_paths(in.query, fast->paths, phase.paths, volumes, kNameLimit, fast->refused);
    take_left_out(phase, *fast);
    return phase;
}

// Runs `body` and emits the event it gives, holding the current-search lock, when this run is
// still the current one and not cancelled; a stop or a newer search takes that lock to cancel,
// so no event follows either.
template <class Body>
bool emit_while_current(const RunInputs& in, std::string_view name, Body&& body) {
    SearchState& state = *in.state;
    std::lock_guard guard(state.current_lock);
    if (state.current_id != in.id || *in.cancel) return false;
    Json payload = body();
    state.context.emit(name, std::move(payload));
    return true;
}

// What the reading thread owns: the run lets that thread go when the search is cancelled or
// replaced, and a thread held in the kernel by a file system that stopped answering touches only
// this when it comes back.
struct Reading {
    Reading(const std::vector<std::string>& shown, std::uint64_t limit) : sink(shown, limit) {}

    ContentSink sink;
    std::unique_ptr<ContentReader> reader;
    std::vector<std::string> roots;
    CancelFlag cancel;
};

// The roots that answer, and a message for each one left out.
std::vector<std::string> answering_roots(const std::vector<std::string>& roots, const RunInputs& in,
                                         const RunDeps& deps, Json& left_out) {
    const std::vector<bool> answers = deps.roots_answer(roots);
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (i < answers.size() && answers[i]) {
            kept.push_back(roots[i]);
            continue;
        }
        left_out.push_back(not_answering(roots[i], in.profile).to_json());
    }
    return kept;
}

void content_phase(const RunInputs& in, const RunDeps& deps, std::unique_ptr<ContentReader> reader,
                   const std::vector<std::string>& name_paths) {
    SearchState& state = *in.state;
    const auto began = deps.now();
    while (deps.now() - began < kContentDelay) {
        if (*in.cancel) return;
        deps.sleep(kContentDelayStep);
    }
    if (*in.cancel) return;

    Json left_out = Json::array();
    auto reading = std::make_shared<Reading>(name_paths, kShownLimit - std::min(kShownLimit, name_paths.size()));
    reading->reader = std::move(reader);
    const auto roots = in.root ? std::vector<std::string>{*in.root} : deps.fixed_roots();
    reading->roots = answering_roots(roots, in, deps, left_out);
    reading->cancel = in.cancel;
    if (*in.cancel) return;
    ContentSink& sink = reading->sink;
    std::optional<platform::BoundedWorkers::Ticket> ticket;
    if (!reading->roots.empty()) {
        static std::atomic<std::uint64_t> readings{0};
        ticket = deps.readings->submit("reading " + std::to_string(readings.fetch_add(1)),
                                       platform::BoundedWorkers::Admit::kRefuseWhenFull, [reading] {
                                           reading->reader->read(reading->roots, reading->cancel,
                                                                 std::shared_ptr<ContentSink>(reading, &reading->sink));
                                           reading->sink.done = true;
                                       });
        // Every thread is held by readings of drives that stopped answering: so are these roots.
        if (!ticket)
            for (const auto& root : reading->roots) left_out.push_back(held_up(root, in.profile).to_json());
    }
    if (!ticket) sink.done = true;
    // The reading owns what it touches; a run that ends for any reason lets it go.
    struct LetGo {
        std::optional<platform::BoundedWorkers::Ticket>& ticket;
        ~LetGo() {
            if (ticket) ticket->give_up();
        }
    } let_go{ticket};
    {
        // A stop from now on says at once that the reading is done.
        std::lock_guard guard(state.current_lock);
        if (state.current_id == in.id) {
            state.reading_id = in.id;
            state.reading_files = std::shared_ptr<const std::atomic<std::uint64_t>>(reading, &reading->sink.files_read);
        }
    }

    std::uint64_t last_steps = 0;
    std::uint64_t last_read = 0;
    auto last_step = deps.now();
    bool stalled = false;
    // When the reading was found stalled with a root that no longer answers: the readings of the
    // roots that answer are given the content search's own deadline to go on before it ends.
    std::optional<std::chrono::steady_clock::time_point> stalled_at;
    std::vector<std::string> named_silent;
    for (;;) {
        bool finished = sink.done;
        if (!finished && (sink.steps != last_steps || sink.files_read != last_read)) {
            last_steps = sink.steps;
            last_read = sink.files_read;
            last_step = deps.now();
            stalled_at.reset();
        } else if (!finished && stalled_at) {
            if (deps.now() - *stalled_at >= content::kContentReadDeadline) stalled = finished = true;
        } else if (!finished && deps.now() - last_step >= kReadingStall) {
            // Some thread may wait on a file system that stopped answering: a root that no longer
            // answers is named; one that answers is only slow.
            Json silent = Json::array();
            const std::vector<std::string> answering = answering_roots(reading->roots, in, deps, silent);
            for (std::size_t i = 0; i < reading->roots.size(); ++i) {
                const std::string& root = reading->roots[i];
                if (std::find(answering.begin(), answering.end(), root) != answering.end() ||
                    std::find(named_silent.begin(), named_silent.end(), root) != named_silent.end())
                    continue;
                named_silent.push_back(root);
                left_out.push_back(not_answering(root, in.profile).to_json());
            }
            if (answering.size() < reading->roots.size()) {
                stalled_at = deps.now();
                if (answering.empty()) stalled = finished = true;
            }
            last_step = deps.now();
        }
        // The reading ends for every root: those that answer say what they leave unread.
        if (stalled)
            for (const std::string& root : reading->roots)
                if (std::find(named_silent.begin(), named_silent.end(), root) == named_silent.end())
                    if (const std::uint64_t unread = sink.unread(root); unread > 0)
                        left_out.push_back(reading_cut_short(root, unread, in.profile).to_json());
        // Named before the reading says it is done: it leaves roots out before it ends.
        for (const auto& root : sink.take_left_out()) left_out.push_back(held_up(root, in.profile).to_json());
        for (const auto& drive : sink.take_drives_not_answering())
            if (std::find(named_silent.begin(), named_silent.end(), drive) == named_silent.end()) {
                named_silent.push_back(drive);
                left_out.push_back(not_answering(drive, in.profile).to_json());
            }
        for (const auto& root : sink.take_drives_gone()) left_out.push_back(drive_gone(root, in.profile).to_json());
        for (const auto& path : sink.take_not_read()) left_out.push_back(not_answering(path, in.profile).to_json());
        for (const auto& path : sink.take_cut_short()) left_out.push_back(cut_short(path, in.profile).to_json());
        Json notes = left_out;
        if (const std::uint64_t more = sink.unnamed_not_read())
            notes.push_back(Message("search.not_read_more").with("count", std::to_string(more)).to_json());
        if (const std::uint64_t more = sink.unnamed_cut_short())
            notes.push_back(Message("search.cut_short_more").with("count", std::to_string(more)).to_json());
        std::vector<std::string> taken = sink.hits.take_pending();
        if (*in.cancel) return;
        WrittenHits added = write_hits_off_thread(taken, in.profile, deps);
        const bool current = emit_while_current(in, "reading", [&] {
            {
                std::lock_guard shown(state.shown_lock);
                state.shown.insert(state.shown.end(), taken.begin(), taken.end());
            }
            Json payload{{"id", in.id},
                         {"added", std::move(added.hits)},
                         {"read", sink.files_read.load()},
                         {"more", sink.hits.more()},
                         {"done", finished}};
            if (!notes.empty()) payload["left_out"] = std::move(notes);
            if (!added.notes.empty()) payload["notes"] = std::move(added.notes);
            if (finished && state.reading_id == in.id) state.reading_files.reset();
            return payload;
        });
        if (!current) return;
        if (stalled) *reading->cancel = true;  // the threads still reading stop; a stuck one is let go
        if (finished) return;
        const auto round = deps.now();
        while (deps.now() - round < kReadingInterval && !sink.done && !*in.cancel) deps.sleep(kReadingStep);
    }
}

}  // namespace

RunDeps system_run_deps(std::shared_ptr<fast::FastSeam> fast, std::shared_ptr<ContentSearch> content,
                        std::shared_ptr<brisklet::search::HelperSlot> slot) {
    RunDeps deps;
    deps.fast = std::move(fast);
    deps.fast_search = fast_name_search;
    deps.slot = std::move(slot);
    deps.content = std::move(content);
    deps.fast_covers = fast_index_covers;
    deps.fast_volumes = fast_index_volumes;
    deps.fixed_roots = fixed_drive_roots;
    // A root on a drive known not to answer is left out at once; the others are probed together.
    deps.roots_answer = [](const std::vector<std::string>& roots) { return platform::system_drive_answers().check(roots); };
    deps.now = [] { return std::chrono::steady_clock::now(); };
    deps.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    deps.readings = std::make_shared<platform::BoundedWorkers>(platform::BoundedWorkers::Limits{
        .thread_name = "search-read", .workers = kReadingWorkers, .cap = kReadingThreads});
    deps.hit_stats = std::make_shared<platform::BoundedWorkers>(platform::BoundedWorkers::Limits{
        .thread_name = "search-stat", .workers = kHitStatWorkers, .cap = kHitStatThreads});
    return deps;
}

std::vector<std::string> content_terms(std::string_view query) {
    std::vector<std::string> terms = brisklet::search::split_query_terms(query);
    if (terms.size() > kMaxContentTerms) terms.resize(kMaxContentTerms);
    const bool usable = std::any_of(terms.begin(), terms.end(), [](const std::string& t) { return scalar_count(t) >= 2; });
    if (!usable) terms.clear();
    return terms;
}

namespace {

std::vector<std::string> shown_names(const NamePhase& phase) {
    const std::size_t n = std::min(phase.paths.size(), kShownLimit);
    return {phase.paths.begin(), phase.paths.begin() + static_cast<long>(n)};
}

// Drives the fast index left out are named, those not answering apart from those not looked at
// yet; their hits could not be checked, so none are shown.
void name_left_out(const NamePhase& phase, const std::optional<std::string>& profile, Json& notes) {
    const auto name = [&](const std::vector<std::string>& drives, std::string_view key) {
        for (const std::string& drive : drives) {
            Json note = Message(std::string(key)).with("drive", display_path(drive, profile)).to_json();
            if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
        }
    };
    const auto count = [&](std::uint32_t more, std::string_view key) {
        if (more > 0) notes.push_back(Message(std::string(key)).with("count", std::to_string(more)).to_json());
    };
    name(phase.not_answering, "search.drive_left_out");
    count(phase.more_not_answering, "search.drives_left_out_more");
    name(phase.not_looked_at, "search.drive_left_out_not_looked_at");
    count(phase.more_not_looked_at, "search.drives_not_looked_at_more");
}

// The "results" of a name phase that found paths; false when the run is no longer current.
bool emit_names(const RunInputs& in, const RunDeps& deps, const NamePhase& phase, bool reading, bool indexing) {
    SearchState& state = *in.state;
    const bool more = phase.paths.size() >= kNameLimit;
    std::vector<std::string> shown = shown_names(phase);
    WrittenHits hits = write_hits_off_thread(shown, in.profile, deps);
    name_left_out(phase, in.profile, hits.notes);
    return emit_while_current(in, "results", [&] {
        {
            std::lock_guard guard(state.shown_lock);
            state.shown = std::move(shown);
        }
        Json payload{{"id", in.id}, {"hits", std::move(hits.hits)}, {"more", more}, {"reading", reading}};
        if (phase.error) payload["error"] = phase.error->to_json();
        if (!hits.notes.empty()) payload["notes"] = std::move(hits.notes);
        if (indexing) payload["indexing"] = true;
        return payload;
    });
}

// While the desktop index is being built: every kIndexFollowInterval the search is asked again,
// and its results sent again when they changed or the index is done, until it is done, gone, or
// the search is replaced or stopped.
void follow_index(const RunInputs& in, const RunDeps& deps, std::vector<std::string> paths) {
    for (;;) {
        const auto began = deps.now();
        while (deps.now() - began < kIndexFollowInterval) {
            if (*in.cancel) return;
            deps.sleep(kIndexFollowStep);
        }
        if (*in.cancel) return;
        NamePhase phase = name_phase(in, deps);
        if (phase.cancelled || *in.cancel) return;
        // An index that no longer answers, or says nothing of itself, is waited for no more.
        const bool busy = !phase.error && phase.index && phase.index->busy;
        if (busy && phase.paths == paths) continue;
        if (phase.error && phase.paths.empty()) phase.paths = paths;
        if (!emit_names(in, deps, phase, false, busy) || !busy) return;
        paths = std::move(phase.paths);
    }
}

}  // namespace

void run_search(const RunInputs& in, const RunDeps& deps) {
    if (*in.cancel) return;
    NamePhase phase = name_phase(in, deps);
    if (phase.cancelled || *in.cancel) return;

    std::unique_ptr<ContentReader> reader;
    if (in.contents) {
        const auto terms = content_terms(in.query);
        if (!terms.empty()) reader = deps.content->plan(terms);
    }
    SearchState& state = *in.state;

    if (phase.error && phase.paths.empty()) {
        const bool current = emit_while_current(in, "results", [&] {
            {
                std::lock_guard shown(state.shown_lock);
                state.shown.clear();
            }
            Json payload{{"id", in.id}, {"error", phase.error->to_json()}, {"reading", reader != nullptr}};
            Json notes = Json::array();
            name_left_out(phase, in.profile, notes);
            if (!notes.empty()) payload["notes"] = std::move(notes);
            return payload;
        });
        if (!current) return;
        if (reader) content_phase(in, deps, std::move(reader), {});
        return;
    }

    const bool reading = reader != nullptr && phase.paths.size() < kNameLimit;
    // A name search the desktop index answers while it is still being built is asked again as it
    // grows: a file that is there is found without typing again.
    const bool indexing = !in.contents && phase.index && phase.index->busy;
    if (!emit_names(in, deps, phase, reading, indexing)) return;
    if (reading) content_phase(in, deps, std::move(reader), shown_names(phase));
    else if (indexing) follow_index(in, deps, phase.paths);
}

std::string display_folder(std::string_view path, const std::optional<std::string>& profile) {
    const std::filesystem::path parent = std::filesystem::path(std::string(path)).parent_path();
    const std::string trimmed = without_dot_components(path);
    if (trimmed == "/" || trimmed.empty() || parent.empty()) return "/";
    return display_path(parent.native(), profile);
}

std::string display_path(std::string_view path, const std::optional<std::string>& profile) {
    if (profile) {
        if (auto shown = platform::home_relative_path(path, *profile)) return utf8_lossy(*shown);
    }
    return utf8_lossy(path);
}

Message not_answering(std::string_view path, const std::optional<std::string>& profile) {
    return Message("search.not_answering").with("path", display_path(path, profile));
}

Message reading_cut_short(std::string_view root, std::uint64_t unread, const std::optional<std::string>& profile) {
    return Message("search.reading_cut_short").with("count", std::to_string(unread)).with("root", display_path(root, profile));
}

Message drive_gone(std::string_view root, const std::optional<std::string>& profile) {
    return Message("search.drive_gone").with("drive", display_path(root, profile));
}

Message held_up(std::string_view path, const std::optional<std::string>& profile) {
    return Message("search.held_up").with("path", display_path(path, profile));
}

Message cut_short(std::string_view path, const std::optional<std::string>& profile) {
    return Message("search.cut_short").with("path", display_path(path, profile));
}

Json bare_search_hit(const std::string& path, const std::optional<std::string>& profile) {
    const std::filesystem::path p(path);
    std::string name = utf8_lossy(p.filename().native());
    if (name.empty()) name = utf8_lossy(path);
    return {{"path", page_path(path)}, {"name", std::move(name)}, {"folder", display_folder(path, profile)},
            {"is_dir", false},          {"size", nullptr},          {"modified", nullptr}};
}

Json stat_search_hit(const std::string& path, const std::optional<std::string>& profile) {
    Json hit = bare_search_hit(path, profile);
    const auto stat = platform::stat_path(std::filesystem::path(path));
    if (!stat.ok()) return hit;
    const platform::WalkEntry& entry = *stat;
    hit["is_dir"] = entry.type == platform::WalkEntry::Type::folder;
    if (entry.type == platform::WalkEntry::Type::file) hit["size"] = entry.size;
    if (entry.modified >= 0) hit["modified"] = static_cast<std::uint64_t>(entry.modified);
    return hit;
}

Json write_search_hits(const std::vector<std::string>& paths, const std::optional<std::string>& profile) {
    Json out = Json::array();
    for (const std::string& path : paths) out.push_back(stat_search_hit(path, profile));
    return out;
}

namespace {

// The hits of one drive: looked up by one job, which fills them in as it goes and may come back
// long after the run stopped waiting for it.
struct DriveHits {
    platform::Drive drive;
    std::vector<std::size_t> items;  // indexes into the run's paths
    std::mutex lock;
    std::vector<std::optional<Json>> found;  // for each item, once looked up
    std::optional<platform::BoundedWorkers::Ticket> ticket;
    // Whether its look-ups began; one given up before then never begins. Look-ups that never
    // began say nothing of the drive: they found no place in time.
    enum : int { kWaiting, kBegan, kNeverBegins };
    std::atomic<int> stage{kWaiting};
    bool not_looked_at = false;  // a place was wanted and none came in time
};

platform::BoundedWorkers& program_hit_stats() {
    static platform::BoundedWorkers pool(platform::BoundedWorkers::Limits{
        .thread_name = "search-stat", .workers = kHitStatWorkers, .cap = kHitStatThreads});
    return pool;
}

}  // namespace

WrittenHits write_hits_off_thread(const std::vector<std::string>& paths, const std::optional<std::string>& profile,
                                  const RunDeps& deps) {
    platform::DriveAnswers& drives = deps.drives ? *deps.drives : platform::system_drive_answers();
    platform::BoundedWorkers& pool = deps.hit_stats ? *deps.hit_stats : program_hit_stats();
    const auto stat_hit = deps.stat_hit ? deps.stat_hit : decltype(deps.stat_hit)(stat_search_hit);
    const auto now = deps.now ? deps.now : [] { return std::chrono::steady_clock::now(); };

    // A drive mounted where one that stopped was is another, with its own record.
    if (!paths.empty()) drives.read_mounts();
    std::vector<std::shared_ptr<DriveHits>> batches;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        platform::Drive drive = drives.drive_of(paths[i]);
        auto it = std::find_if(batches.begin(), batches.end(),
                               [&](const auto& batch) { return batch->drive.key == drive.key; });
        if (it == batches.end()) {
            batches.push_back(std::make_shared<DriveHits>());
            batches.back()->drive = std::move(drive);
            it = std::prev(batches.end());
        }
        (*it)->items.push_back(i);
    }
    for (const auto& batch : batches) {
        batch->found.resize(batch->items.size());
        auto pass = drives.enter(batch->drive.mount_point);
        if (!pass) {
            // The drive does not answer, or its share is held by look-ups still out on it.
            batch->not_looked_at = drives.answers(batch->drive.mount_point);
            continue;
        }
        std::vector<std::string> own;
        for (std::size_t i : batch->items) own.push_back(paths[i]);
        const std::string key = pass->key();  // the pass moves into the job
        // Past the pool's places a drive's look-ups wait their turn within the deadline.
        batch->ticket = pool.submit(
            key, platform::BoundedWorkers::Admit::kAlways,
            [batch, own = std::move(own), profile, stat_hit, pass = std::make_shared<platform::DriveAnswers::Pass>(
                                                              std::move(*pass))] {
                int waiting = DriveHits::kWaiting;
                if (!batch->stage.compare_exchange_strong(waiting, DriveHits::kBegan)) return;
                for (std::size_t j = 0; j < own.size(); ++j) {
                    Json hit = stat_hit(own[j], profile);
                    std::lock_guard guard(batch->lock);
                    batch->found[j] = std::move(hit);
                }
                pass->came_back();
            });
        if (!batch->ticket) batch->not_looked_at = true;
    }
    // Waited for together: each drive gets what is left of one deadline.
    const auto until = now() + kHitStatDeadline;
    for (const auto& batch : batches) {
        if (!batch->ticket) continue;
        const auto left = std::max(until - now(), std::chrono::steady_clock::duration::zero());
        if (batch->ticket->wait_for(left)) continue;
        int waiting = DriveHits::kWaiting;
        if (batch->stage.compare_exchange_strong(waiting, DriveHits::kNeverBegins)) {
            batch->not_looked_at = true;
        } else {
            drives.not_answering(batch->drive.mount_point);
        }
    }

    WrittenHits out;
    std::vector<std::optional<Json>> hits(paths.size());
    for (const auto& batch : batches) {
        std::lock_guard guard(batch->lock);
        for (std::size_t j = 0; j < batch->items.size(); ++j) hits[batch->items[j]] = std::move(batch->found[j]);
    }
    std::vector<std::string> silent;
    std::vector<std::string> unlooked;
    Json last = Json::array();
    std::vector<const DriveHits*> batch_of(paths.size());
    for (const auto& batch : batches)
        for (const std::size_t i : batch->items) batch_of[i] = batch.get();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (hits[i]) {
            out.hits.push_back(std::move(*hits[i]));
            continue;
        }
        const bool not_looked_at = batch_of[i]->not_looked_at;
        Json hit = bare_search_hit(paths[i], profile);
        if (!not_looked_at) hit["not_answering"] = true;
        last.push_back(std::move(hit));
        const std::string& mount_point = batch_of[i]->drive.mount_point;
        auto& named = not_looked_at ? unlooked : silent;
        if (std::find(named.begin(), named.end(), mount_point) == named.end()) named.push_back(mount_point);
    }
    for (Json& hit : last) out.hits.push_back(std::move(hit));
    for (const std::string& mount_point : silent)
        out.notes.push_back(
            Message("search.drive_not_answering").with("drive", display_path(mount_point, profile)).to_json());
    for (const std::string& mount_point : unlooked)
        out.notes.push_back(
            Message("search.drive_not_looked_at").with("drive", display_path(mount_point, profile)).to_json());
    return out;
}

std::vector<std::string> fixed_drive_roots() {
    std::vector<std::string> roots;
    for (const disk::ScanTarget& target : disk::special_roots()) {
        if (target.cloud || target.id == "home") continue;
        if (target.id != "startup_disk" && platform::is_removable_mount(target.root)) continue;
        roots.push_back(target.root);
    }
    return roots;
}

// A drive whose look did not answer here is asked of the helper, which names it when it does
// not answer there either.
bool fast_index_covers(const std::string& root) {
    return platform::look_for_ntfs_drive(root).look != platform::Look::no;
}

std::vector<std::string> fast_index_volumes() { return platform::local_ntfs_drives(); }

std::vector<std::string> merge_name_paths(std::string_view query, const std::vector<std::string>& fast,
                                          const std::vector<std::string>& desktop,
                                          const std::vector<std::string>& fast_volumes, std::size_t limit,
                                          const std::vector<std::string>& refused) {
    const std::vector<std::string> terms = names::split_query_terms(query);
    const std::string first = terms.empty() ? std::string() : terms.front();
    struct Ranked {
        std::uint8_t rank;
        std::size_t length;
        const std::string* path;
    };
    std::vector<Ranked> ranked;
    std::set<std::string> seen;
    const auto add = [&](const std::string& path) {
        if (!seen.insert(without_dot_components(path)).second) return;
        const std::string name = names::fold_ascii(std::filesystem::path(path).filename().native());
        ranked.push_back({names::rank_of(name, first), name.size(), &path});
    };
    const auto on_fast_volume = [&](const std::string& path) {
        const std::size_t depth = holding_depth(path, fast_volumes);
        return depth > 0 && depth > holding_depth(path, refused);
    };
    for (const std::string& path : fast) add(path);
    for (const std::string& path : desktop)
        if (!on_fast_volume(path)) add(path);
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.length < b.length;
    });
    std::vector<std::string> out;
    for (const Ranked& r : ranked) {
        if (out.size() >= limit) break;
        out.push_back(*r.path);
    }
    return out;
}

bool same_shown_path(std::string_view a, std::string_view b) {
    return disk::same_path(without_dot_components(a), without_dot_components(b));
}

}  // namespace brisklet::modules::search
