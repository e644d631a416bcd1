/*
 * Serves the autostart module: a list scans the entries that start on their own and replies with
 * them at once, then checks their signatures on a worker thread and sends the verdicts later as a
 * "signatures" event. ListState sits behind a shared_ptr so that a deferred list and its thread
 * can work apart from the module object. It holds the items of the last stored list, which reveal
 * indexes into. It also holds a generation that each list and each stop advance, so only the
 * thread of the latest list emits, and a run count that start and stop bump, so a list begun
 * before either keeps nothing. Finished workers are joined at the next list, and all of them in
 * the destructor.
 */
#include "modules/autostart/autostart.h"

#include <cstdlib>

#include "core/autostart/check.h"
#include "core/autostart/scan.h"
#include "core/disk/path_services.h"
#include "modules/args.h"
#include "modules/autostart/manifest.h"

namespace brisklet::modules {

namespace fs = std::filesystem;

namespace {

// XDG_CONFIG_HOME is used only when it is an absolute path; otherwise the folder is
// HOME/.config/autostart, or the relative .config/autostart when HOME is unset.
fs::path user_autostart_folder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') return fs::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "") / ".config" / "autostart";
}

// Gives one entry per item: the verdict's JSON, or null where the verdict is empty or lies past
// the end of the vector. E.g. count 3 with an empty vector gives [null, null, null], which is how
// a failed spawn marks every verdict unknown.
Json verdicts_json(const std::vector<std::optional<signature::Signature>>& verdicts, std::size_t count) {
    Json out = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(i < verdicts.size() && verdicts[i] ? verdicts[i]->to_json() : Json(nullptr));
    }
    return out;
}

}  // namespace

// Each unset option gets its machine default here, so the rest of the module calls every option
// without checking it.
AutostartModule::AutostartModule(AutostartOptions options)
    : ModuleBase(read_embedded_manifest(autostart::kManifest, autostart::kStopText)), options_(std::move(options)) {
    if (!options_.scan) options_.scan = [] { return core_autostart::list_autostart_entries(); };
    if (!options_.check) options_.check = [](const auto& items) { return core_autostart::check_item_signatures(items); };
    if (!options_.reveal) options_.reveal = [](std::string_view path) { return disk::reveal_in_explorer(path); };
    if (!options_.starter) options_.starter = platform::start_detached;
    if (!options_.settings_folder) options_.settings_folder = user_autostart_folder;
    if (!options_.spawn) options_.spawn = platform::system_thread_starter();
}

// Signature threads run to their end; none outlives the module.
AutostartModule::~AutostartModule() {
    {
        // Setting closed under the mutex means any list that takes the lock afterwards starts no
        // thread, so the join below meets every worker there will be.
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    join_finished_workers(*state_, true);
}

// The chosen workers are moved out under the lock and joined after it is released, so a slow join
// never blocks other users of the mutex. With all false, only threads whose done flag is set are
// taken; the rest wait for a later call.
void AutostartModule::join_finished_workers(ListState& state, bool all) {
    std::vector<Worker> ended;
    {
        std::lock_guard lock(state.mutex);
        for (auto it = state.workers.begin(); it != state.workers.end();) {
            if (all || it->done->load()) {
                ended.push_back(std::move(*it));
                it = state.workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& worker : ended) worker.thread.join();
}

// Bumping runs marks any list begun before this start as stale, so it will not store its items.
Status AutostartModule::start(const ModuleContext& context) {
    context_ = context;
    std::lock_guard lock(state_->mutex);
    ++state_->runs;
    return {};
}

// Advancing generation keeps any running signature thread from emitting, and bumping runs stops a
// list in progress from storing its items. Clearing the items makes reveal answer unknown_item
// until the next list.
void AutostartModule::stop() {
    context_.reset();
    state_->generation.fetch_add(1);
    std::lock_guard lock(state_->mutex);
    ++state_->runs;
    state_->items.clear();
}

Result<Json> AutostartModule::call(const std::string& method, Json args) {
    static constexpr MethodOf<AutostartModule> kMethods[] = {
        {"list", &AutostartModule::list},
        {"reveal", &AutostartModule::reveal},
        {"open_settings", &AutostartModule::open_settings},
    };
    return call_method(kMethods, method, args);
}

// Only list is deferred. The closure copies the options, the shared state, the context and the run
// count, so it never touches the module object.
CallAnswer AutostartModule::begin_call(const std::string& method, Json args) {
    if (method != "list") return call(method, std::move(args));
    return CallAnswer::later([options = options_, state = state_, context = context_, run = current_run()] {
        return run_list(options, state, context, run);
    });
}

Result<Json> AutostartModule::list(const std::string&, const Json&) {
    return run_list(options_, state_, context_, current_run());
}

std::uint64_t AutostartModule::current_run() const {
    std::lock_guard lock(state_->mutex);
    return state_->runs;
}

// Scans and builds the reply outside the lock, then stores the items only if no start or stop came
// after run was read. The thread compares the generation taken here before it emits. E.g. lists A
// and B take generations 1 and 2; if A's check ends after B began, A reads 2 and sends nothing.
Result<Json> AutostartModule::run_list(const AutostartOptions& options, const std::shared_ptr<ListState>& state,
                                       const std::optional<ModuleContext>& context, std::uint64_t run) {
    // Reaps the threads that have already ended before another may be added.
    join_finished_workers(*state, false);
    std::vector<core_autostart::AutostartItem> items = options.scan();
    Json reply = Json::array();
    for (const auto& item : items) reply.push_back(core_autostart::item_json(item));
    std::uint64_t generation = state->generation.fetch_add(1) + 1;
    std::lock_guard lock(state->mutex);
    if (state->runs != run) return reply;  // stopped (or restarted) meanwhile: its list is not kept
    state->items = items;
    // With no context (never started or stopped) or once the module is closing, the reply is
    // returned with no thread and no event.
    if (context && !state->closed) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The thread holds the state only through a weak_ptr and takes the scanned items by move,
        // since the stored copy was made above.
        auto work = [items = std::move(items), id = context->module_id, sink = context->sink, state_ref = std::weak_ptr(state),
                     check = options.check, generation, done]() mutable {
            auto verdicts = check(items);
            if (auto held = state_ref.lock(); held && held->generation.load() == generation) {
                emit_event(sink, id, "signatures", verdicts_json(verdicts, items.size()));
            }
            // Set last, so join_finished_workers takes the thread only once its work is over.
            done->store(true);
        };
        // The worker is recorded under the same lock that checked closed, so the destructor's join
        // cannot miss it.
        if (auto thread = options.spawn("", work); thread.ok()) {
            state->workers.push_back(Worker{thread.take_value(), done});
        } else {
            // Without a thread the pane would wait forever: every verdict is unknown.
            emit_event(context->sink, context->module_id, "signatures", verdicts_json({}, reply.size()));
        }
    }
    return reply;
}

// Looks the index up in the items of the last stored list. An index past that list, or any index
// after stop cleared it, gives error.autostart.unknown_item. The path is copied out so that the
// reveal runs without the lock.
Result<Json> AutostartModule::reveal(const std::string& method, const Json& args) {
    auto index = read_args<IndexArgs>(method, args);
    if (!index.ok()) return index.take_error();
    std::optional<std::string> path;
    {
        std::lock_guard lock(state_->mutex);
        if (index->index < state_->items.size()) path = state_->items[index->index].reveal;
    }
    if (!path) return Message("error.autostart.unknown_item");
    TRY(options_.reveal(*path));
    return Json::object();
}

Result<Json> AutostartModule::open_settings(const std::string&, const Json&) {
    // Creates the folder first, ignoring any error, so there is something to open; a failure to
    // open is reported with the error's text as detail.
    fs::path folder = options_.settings_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    auto outcome = platform::open_with_default_app(folder.string(), options_.starter);
    if (!outcome.ok()) return Message("error.autostart.open_settings").with("detail", outcome.error().text);
    return Json::object();
}

}  // namespace brisklet::modules
