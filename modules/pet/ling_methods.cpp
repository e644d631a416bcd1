/*
 * Serves the pet module's ling methods by name: call_ling_method looks the name up in a fixed
 * table and runs the matching handler with the module's lasting state and the current call.
 * Listing and removal answer at once. Import, store and download only start work and return an
 * empty object; their outcome arrives later as events emitted from a picker callback or a detached
 * thread. Handlers that start work refuse when the context is null. A finished import, or a
 * removal made while running, sets the shared reload flag so the pet picks up the change.
 */
#include "modules/pet/ling_methods.h"

#include "core/usage.h"
#include "modules/args.h"
#include "modules/method_table.h"
#include "platform/file_picker.h"
#include "platform/worker_thread.h"

namespace brisklet::modules::pet {
namespace {

// The answer of every handler that needs a running module when the call arrives with a null
// context.
Message not_running() {
    return Message("error.module.not_running").with("id", "pet.desktop");
}

Message thread_failed(const SysError& error) { return Message("error.pet.thread").with("detail", error.text); }

// Copies what a store or download thread needs out of the module and the call, so the thread holds
// its own path and shared pointers rather than references into LingMethods.
store::StoreJob job_for(const LingMethods& methods, const LingCall& call) {
    return store::StoreJob{call.context->module_id, call.context->sink, methods.lings_dir, methods.cache,
                           methods.endpoints, call.reload};
}

// Runs on a worker thread after the dialog closes; an empty `picked` means the dialog was
// cancelled, and each path ends in exactly one event.
void import_thread(const ModuleContext& context, std::filesystem::path lings_dir,
                   std::shared_ptr<std::atomic<bool>> reload, std::optional<std::string> picked) {
    if (!picked) {
        context.emit("import_cancelled", Json::object());
        return;
    }
    auto ling = import_file(lings_dir, *picked);
    if (!ling) {
        context.emit("import_failed", Json{{"error", ling.error().to_json()}});
        return;
    }
    // Only a successful import is counted and raises the reload flag, and both happen before the
    // event is sent.
    usage::count("pet.imported", 1);
    reload->store(true);
    context.emit("imported", Json{{"ling", ling->to_json()}});
}

}  // namespace

void import_job(const ModuleContext& context, const std::filesystem::path& lings_dir,
                std::shared_ptr<std::atomic<bool>> reload, const std::string& kind) {
    // The callback copies the context, folder and flag by value because it may run after this call
    // returns; a thread that cannot start is reported as import_failed.
    platform::installed_file_picker()->pick(
        {kind, "ling"}, [context, lings_dir, reload](std::optional<std::string> picked) {
            auto thread = platform::start_thread("", [context, lings_dir, reload, picked = std::move(picked)] {
                import_thread(context, lings_dir, reload, picked);
            });
            if (!thread.ok()) {
                context.emit("import_failed", Json{{"error", thread_failed(thread.error()).to_json()}});
                return;
            }
            thread->detach();  // an import may outlast the module; it holds its own copies
        });
}

namespace {

Result<Json> forms(LingMethods& methods, const LingCall&, const std::string&, const Json&) {
    Json imported = Json::array();
    for (const auto& ling : store::installed_lings(methods.lings_dir)) imported.push_back(ling.to_json());
    return Json{{"imported", std::move(imported)}};
}

Result<Json> remove_installed(LingMethods& methods, const LingCall& call, const std::string& method, const Json& args) {
    const std::string id = TRY(read_args<IdArgs>(method, args)).id;
    TRY(remove_ling(methods.lings_dir, id));
    // With no context the module is stopped, so there is no pet to reload.
    if (call.context != nullptr) call.reload->store(true);
    return Json::object();
}

Result<Json> import_picked(LingMethods& methods, const LingCall& call, const std::string& method, const Json& args) {
    if (call.context == nullptr) return not_running();
    std::string name = TRY(read_args<ImportArgs>(method, args)).kind;
    // The context, folder and flag are copied so the main-thread task owns them; the method
    // returns before the dialog opens.
    ModuleContext context = *call.context;
    auto lings_dir = methods.lings_dir;
    auto reload = call.reload;
    context.run_on_main([context, lings_dir, reload, name] { import_job(context, lings_dir, reload, name); });
    return Json::object();
}

Result<Json> store_offers(LingMethods& methods, const LingCall& call, const std::string& method, const Json& args) {
    if (call.context == nullptr) return not_running();
    const bool refresh = TRY(read_args<StoreArgs>(method, args)).refresh;
    TRY(store::request_store(job_for(methods, call), refresh, platform::system_thread_starter()));
    return Json::object();
}

Result<Json> download(LingMethods& methods, const LingCall& call, const std::string& method, const Json& args) {
    if (call.context == nullptr) return not_running();
    const std::string id = TRY(read_args<IdArgs>(method, args)).id;
    auto thread = platform::start_thread("ling-download", [job = job_for(methods, call), id] {
        store::download_thread(job, id);
    });
    if (!thread.ok()) return thread_failed(thread.error());
    thread->detach();  // as the store thread
    return Json::object();
}

using LingHandler = Result<Json> (*)(LingMethods&, const LingCall&, const std::string& method, const Json& args);

constexpr Method<LingHandler> kLingMethods[] = {
    {"forms", forms},
    {"remove", remove_installed},
    {"import", import_picked},
    {"store", store_offers},
    {"download", download},
};

}  // namespace

// Unknown names give nullopt rather than an error, leaving the next step to the caller.
std::optional<Result<Json>> call_ling_method(LingMethods& methods, const LingCall& call, const std::string& method,
                                             const Json& args) {
    const auto* row = find_method(kLingMethods, method);
    if (!row) return std::nullopt;
    return row->run(methods, call, method, args);
}

}  // namespace brisklet::modules::pet
