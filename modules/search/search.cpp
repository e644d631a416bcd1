/*
 * Answers the `search.files` module's method calls, and hands name searches to the SearchWorker,
 * which runs them off the calling thread. start creates the SearchState that search, places,
 * shown_action and the folder picker then read under its locks; stop marks it stopped and drops
 * it, and every call that asks `running()` then fails with "error.module.not_running". Scopes
 * become a root folder before a search is queued, and an unknown or missing place becomes
 * "error.search.place_gone". Open, reveal and preview act only on a path that matches an entry of
 * the state's `shown` list.
 */
#include "modules/search/search.h"

#include <filesystem>

#include "core/disk/path_services.h"
#include "core/external/open_with_shell.h"
#include "core/page_path.h"
#include "core/text.h"
#include "modules/args.h"
#include "modules/fast/fast_seam.h"
#include "modules/search/manifest.h"
#include "modules/search/worker.h"
#include "platform/path_probe.h"
#include "platform/worker_thread.h"

namespace brisklet::modules {

namespace search {

// `env` treats an unset and an empty variable alike, so an empty HOME counts as no home.
// `is_directory` gives nothing when the probe has no facts, and each caller picks its own default
// for that case.
SearchDeps system_search_deps(std::shared_ptr<fast::FastSeam> fast, std::shared_ptr<ContentSearch> content) {
    SearchDeps deps;
    deps.run = system_run_deps(std::move(fast), std::move(content), brisklet::search::program_helper_slot());
    deps.runs = search_run_workers();
    deps.start_thread = platform::system_thread_starter();
    deps.places = [] { return disk::special_roots(); };
    deps.env = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr || *value == '\0') return std::nullopt;
        return std::string(value);
    };
    deps.is_directory = [](const std::string& path) -> std::optional<bool> {
        const auto facts = platform::system_path_probe().ask(path);
        if (!facts) return std::nullopt;
        return facts->directory;
    };
    deps.open = [](const std::string& path) { return open_with_shell(path); };
    deps.reveal = [](const std::string& path) { return disk::reveal_in_explorer(path); };
    return deps;
}

}  // namespace search

namespace {

using namespace search;

Message not_running() { return Message("error.module.not_running").with("id", "search.files"); }
Message place_gone() { return Message("error.search.place_gone"); }

// Page form of a folder, or null when none is chosen. The name is the last component, or the whole
// path when that is empty: "/home/a/Docs" gives name "Docs", and "/" gives name "/".
Json folder_json(const std::optional<std::string>& folder) {
    if (!folder) return nullptr;
    std::string name = utf8_lossy(std::filesystem::path(*folder).filename().native());
    if (name.empty()) name = utf8_lossy(*folder);
    return Json{{"name", std::move(name)}, {"root", utf8_lossy(*folder)}};
}

// A cancelled pick leaves the earlier choice in place, but still emits "folder_chosen", with a
// null folder.
void choose_folder_done(const std::shared_ptr<SearchState>& state, const std::optional<std::string>& picked) {
    if (picked) {
        std::lock_guard guard(state->chosen_lock);
        state->chosen = *picked;
    }
    state->context.emit("folder_chosen", Json{{"folder", folder_json(picked)}});
}

}  // namespace

SearchModule::SearchModule()
    : SearchModule(system_search_deps(fast::process_fast_seam(), linked_content_search())) {}

SearchModule::SearchModule(SearchDeps deps)
    : ModuleBase(read_embedded_manifest(search::kManifest, search::kStopText)),
      deps_(std::move(deps)),
      worker_(std::make_shared<search::SearchWorker>(deps_.runs, deps_.run)) {}

// Each start makes a fresh state; runs that outlive an earlier stop keep the old one, and only the
// worker is shared. A warm-up thread that fails to start is not an error.
Status SearchModule::start(const ModuleContext& context) {
    auto state = std::make_shared<SearchState>();
    state->context = context;
    state_ = std::move(state);
    auto warm = deps_.start_thread("search-warm", [slot = deps_.run.slot] { slot->warm(); });
    if (warm.ok()) warm->detach();  // it holds its slot and ends on its own; without it nothing is warmed
    return {};
}

// stop() sets the current cancel flag and `stopped` under current_lock before the state is
// dropped. A run still holding the state then sends nothing more, and search refuses new runs on
// it.
void SearchModule::stop() {
    if (!state_) return;
    state_->stop();
    state_.reset();
}

Result<std::shared_ptr<SearchState>> SearchModule::running() const {
    if (!state_) return not_running();
    return state_;
}

std::optional<std::string> SearchModule::home() const { return deps_.env("HOME"); }

// XDG_CONFIG_HOME wins, else HOME/.config. With neither set this is the relative ".config", so
// callers check both variables before they use it.
std::string SearchModule::app_data() const {
    if (auto config = deps_.env("XDG_CONFIG_HOME")) return *config;
    return (std::filesystem::path(home().value_or("")) / ".config").native();
}

// No scope or "all" gives no root, a search everywhere. "home" with HOME unset gives no root too.
// Any other id is matched against the place list, with home and cloud places skipped.
Result<std::optional<std::string>> SearchModule::resolve_scope(const std::optional<std::string>& scope) {
    if (!scope || *scope == "all") return std::optional<std::string>();
    if (*scope == "home") return home();
    if (*scope == "folder") {
        const auto state = TRY(running());
        std::optional<std::string> chosen;
        {
            std::lock_guard guard(state->chosen_lock);
            chosen = state->chosen;
        }
        // A folder that does not answer is searched all the same: the run leaves it out and says so.
        if (!chosen || !deps_.is_directory(*chosen).value_or(true)) return place_gone();
        return chosen;
    }
    if (*scope == "app_data") {
        const std::string folder = app_data();
        if (!home() && !deps_.env("XDG_CONFIG_HOME")) return place_gone();
        // value_or(true): a file system that does not answer in time still lets the search go
        // ahead. Only a definite "not a folder" is place_gone.
        if (!deps_.is_directory(folder).value_or(true)) return place_gone();
        return std::optional<std::string>(folder);
    }
    for (const disk::ScanTarget& place : deps_.places()) {
        if (place.id == "home" || place.cloud) continue;
        if (place.id == *scope) return std::optional<std::string>(place.root);
    }
    return place_gone();
}

// The arguments and scope are checked before the running state. A bad scope fails the call before
// any id is used or any earlier search is cancelled.
Result<Json> SearchModule::search(const std::string& method, const Json& args) {
    const SearchArgs read = TRY(read_args<SearchArgs>(method, args));
    const std::optional<std::string> root = TRY(resolve_scope(read.scope));
    const auto state = TRY(running());

    check_fast_mode(state->context);

    // fetch_add returns the old count, so the first search gets id 1, and current_id's 0 keeps
    // meaning "no search yet".
    const std::uint64_t id = state->id_counter.fetch_add(1) + 1;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard guard(state->current_lock);
        // Checked under the same lock that stop() takes, so no search becomes current on a state
        // that was already stopped.
        if (state->stopped) return not_running();
        // The search this one replaces sees its flag set before the new run is even queued.
        if (state->current_cancel) *state->current_cancel = true;
        state->current_cancel = cancel;
        state->current_id = id;
    }
    const auto link = deps_.run.fast->connect_quietly();
    // "indexing" goes out before the run is queued, when the helper's pipe is linked but its index
    // is still being built.
    if (link.pipe && !link.pipe->index_ready()) state->context.emit("indexing", Json{{"id", id}});

    // The run's profile folder is HOME, which the hit paths are shown against ("~/...").
    TRY(worker_->submit(RunInputs{read.query, root, home(), cancel, state, id, read.contents}));
    return Json{{"id", id}};
}

void SearchModule::check_fast_mode(const ModuleContext& context) {
    // One check at a time: while one waits (on the helper's start), searches start no more.
    if (fast_checking_->exchange(true)) return;
    // The thread captures the shared flag and not `this`, so it can still clear the flag if the
    // module is gone by then.
    auto check = deps_.start_thread("fast-mode-check", [fast = deps_.run.fast, context, checking = fast_checking_] {
        fast->resume_remembered(context);
        *checking = false;
    });
    // A check that could not start clears the flag at once, so the next search tries again.
    if (!check.ok()) {
        *fast_checking_ = false;
        return;
    }
    check->detach();  // it clears fast_checking_ when it ends; the next search may then check again
}

Result<Json> SearchModule::places(const std::string&, const Json&) {
    Json disks = Json::array();
    for (const disk::ScanTarget& place : deps_.places()) {
        if (place.id == "home" || place.cloud) continue;
        disks.push_back({{"id", place.id}, {"label", place.label ? Json(*place.label) : Json(nullptr)}, {"root", place.root}});
    }
    // value_or(false), unlike resolve_scope: app data is only offered when its folder surely
    // answers as a folder.
    const bool app_data =
        (home() || deps_.env("XDG_CONFIG_HOME")) && deps_.is_directory(this->app_data()).value_or(false);
    const auto state = TRY(running());
    std::optional<std::string> chosen;
    {
        std::lock_guard guard(state->chosen_lock);
        chosen = state->chosen;
    }
    return Json{{"disks", std::move(disks)}, {"app_data", app_data}, {"folder", folder_json(chosen)}};
}

// Matching uses same_shown_path, so "/a//b/" matches a shown "/a/b". The shown_lock is released
// before open or reveal, so a slow shell call does not hold it. "check_shown" only answers {} for
// a shown path, or "error.search.not_shown".
Result<Json> SearchModule::shown_action(const std::string& method, const Json& args) {
    const PathArgs read = TRY(read_args<PathArgs>(method, args));
    const auto state = TRY(running());
    // The page sends back the page path of a hit; the actions take the path's own bytes.
    const std::string path = path_from_page(read.path);
    {
        std::lock_guard guard(state->shown_lock);
        const bool found = std::any_of(state->shown.begin(), state->shown.end(),
                                       [&](const std::string& shown) { return same_shown_path(shown, path); });
        if (!found) return Message("error.search.not_shown");
    }
    if (method == "open") {
        TRY(deps_.open(path));
        return Json::object();
    }
    if (method == "reveal") {
        TRY(deps_.reveal(path));
        return Json::object();
    }
    // There is no preview of its own here: the preview window shows files. A caller holding
    // its window for one is told at once that it is over.
    if (method == "preview") state->context.emit("preview_closed", Json::object());
    return Json::object();
}

// cancel_current also ends a content reading under way at once, with its final "reading" event.
Result<Json> SearchModule::stop_reading(const std::string&, const Json&) {
    const auto state = TRY(running());
    state->cancel_current();
    return Json::object();
}

Result<Json> SearchModule::choose_folder(const std::string&, const Json&) {
    const auto state = TRY(running());
    // The call returns before anything is picked; the choice comes later as a "folder_chosen"
    // event. The captured state lives until the picker answers, even past a stop.
    const auto picker = deps_.picker ? deps_.picker : disk::installed_folder_picker();
    state->context.run_on_main([state, picker] {
        picker->pick({}, [state](std::optional<std::string> picked) { choose_folder_done(state, picked); });
    });
    return Json::object();
}

// The only fast-mode call that works without a running module.
Result<Json> SearchModule::fast_status(const std::string&, const Json&) { return deps_.run.fast->fast_status(); }

Result<Json> SearchModule::enable_fast(const std::string&, const Json&) {
    const auto state = TRY(running());
    return deps_.run.fast->enable_fast(state->context);
}

Result<Json> SearchModule::disable_fast(const std::string&, const Json&) {
    const auto state = TRY(running());
    return deps_.run.fast->disable_fast(state->context);
}

Result<Json> SearchModule::call(const std::string& method, Json args) {
    // open, reveal, preview and check_shown share shown_action, which tells them apart by
    // `method`.
    static constexpr MethodOf<SearchModule> kMethods[] = {
        {"search", &SearchModule::search},
        {"places", &SearchModule::places},
        {"open", &SearchModule::shown_action},
        {"reveal", &SearchModule::shown_action},
        {"preview", &SearchModule::shown_action},
        {"check_shown", &SearchModule::shown_action},
        {"stop_reading", &SearchModule::stop_reading},
        {"choose_folder", &SearchModule::choose_folder},
        {"fast_status", &SearchModule::fast_status},
        {"enable_fast", &SearchModule::enable_fast},
        {"disable_fast", &SearchModule::disable_fast},
    };
    return call_method(kMethods, method, args);
}

}  // namespace brisklet::modules
