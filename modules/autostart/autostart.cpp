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

fs::path user_autostart_folder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') return fs::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "") / ".config" / "autostart";
}

Json verdicts_json(const std::vector<std::optional<signature::Signature>>& verdicts, std::size_t count) {
    Json out = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(i < verdicts.size() && verdicts[i] ? verdicts[i]->to_json() : Json(nullptr));
    }
    return out;
}

}  // namespace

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
AutostartModule::~AutostartModule() { join_finished_workers(true); }

void AutostartModule::join_finished_workers(bool all) {
    std::erase_if(workers_, [all](Worker& w) {
        if (!all && !w.done->load()) return false;
        w.thread.join();
        return true;
    });
}

Status AutostartModule::start(const ModuleContext& context) {
    context_ = context;
    return {};
}

void AutostartModule::stop() {
    context_.reset();
    state_->generation.fetch_add(1);
    std::lock_guard lock(state_->mutex);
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

Result<Json> AutostartModule::list(const std::string&, const Json&) {
    join_finished_workers(false);
    std::vector<core_autostart::AutostartItem> items = options_.scan();
    Json reply = Json::array();
    for (const auto& item : items) reply.push_back(core_autostart::item_json(item));
    std::uint64_t generation = state_->generation.fetch_add(1) + 1;
    {
        std::lock_guard lock(state_->mutex);
        state_->items = items;
    }
    if (context_) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto work = [items = std::move(items), id = context_->module_id, sink = context_->sink, state = state_,
                     check = options_.check, generation, done]() mutable {
            auto verdicts = check(items);
            if (state->generation.load() == generation) {
                emit_event(sink, id, "signatures", verdicts_json(verdicts, items.size()));
            }
            done->store(true);
        };
        if (auto thread = options_.spawn("", work); thread.ok()) {
            workers_.push_back(Worker{thread.take_value(), done});
        } else {
            // Without a thread the pane would wait forever: every verdict is unknown.
            emit_event(context_->sink, context_->module_id, "signatures", verdicts_json({}, reply.size()));
        }
    }
    return reply;
}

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
    fs::path folder = options_.settings_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    auto outcome = platform::open_with_default_app(folder.string(), options_.starter);
    if (!outcome.ok()) return Message("error.autostart.open_settings").with("detail", outcome.error().text);
    return Json::object();
}

}  // namespace brisklet::modules
