#include "modules/pet/ling_methods.h"

#include "core/usage.h"
#include "modules/args.h"
#include "platform/file_picker.h"
#include "platform/worker_thread.h"

namespace brisklet::modules::pet {
namespace {

Message not_running() {
    return Message("error.module.not_running").with("id", "pet.desktop");
}

Message thread_failed(const SysError& error) { return Message("error.pet.thread").with("detail", error.text); }

Result<std::string> id_argument(const std::string& method, const Json& args) {
    const Json* id = args.is_object() && args.contains("id") ? &args["id"] : nullptr;
    if (id == nullptr || !id->is_string())
        return Message("error.module.bad_args").with("method", method).with("detail", "id: string");
    return id->get<std::string>();
}

Json forms(const LingMethods& methods) {
    Json imported = Json::array();
    for (const auto& ling : store::installed_lings(methods.lings_dir)) imported.push_back(ling.to_json());
    return Json{{"imported", std::move(imported)}};
}

store::StoreJob job_for(const LingMethods& methods, const LingCall& call) {
    return store::StoreJob{call.context->module_id, call.context->sink, methods.lings_dir, methods.cache,
                           methods.endpoints, call.reload};
}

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
    usage::count("pet.imported", 1);
    reload->store(true);
    context.emit("imported", Json{{"ling", ling->to_json()}});
}

}  // namespace

void import_job(const ModuleContext& context, const std::filesystem::path& lings_dir,
                std::shared_ptr<std::atomic<bool>> reload, const std::string& kind) {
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

std::optional<Result<Json>> call_ling_method(LingMethods& methods, const LingCall& call, const std::string& method,
                                             const Json& args) {
    if (method == "forms") return Result<Json>(forms(methods));
    if (method == "remove") {
        auto id = id_argument(method, args);
        if (!id) return Result<Json>(id.take_error());
        if (Status removed = remove_ling(methods.lings_dir, *id); !removed) return Result<Json>(removed.take_error());
        if (call.context != nullptr) call.reload->store(true);
        return Result<Json>(Json::object());
    }
    if (method != "import" && method != "store" && method != "download") return std::nullopt;
    if (call.context == nullptr) return Result<Json>(not_running());

    if (method == "import") {
        const Json* kind = args.is_object() && args.contains("kind") ? &args["kind"] : nullptr;
        std::string name = kind != nullptr && kind->is_string() ? kind->get<std::string>() : "Ling";
        ModuleContext context = *call.context;
        auto lings_dir = methods.lings_dir;
        auto reload = call.reload;
        context.run_on_main([context, lings_dir, reload, name] { import_job(context, lings_dir, reload, name); });
        return Result<Json>(Json::object());
    }
    if (method == "store") {
        const bool refresh = args.is_object() && args.contains("refresh") && args["refresh"].is_boolean() &&
                             args["refresh"].get<bool>();
        auto thread = platform::start_thread("ling-store", [job = job_for(methods, call), refresh] {
            store::store_thread(job, refresh);
        });
        if (!thread.ok()) return Result<Json>(thread_failed(thread.error()));
        thread->detach();  // it owns its handles; a stopped module is never touched
        return Result<Json>(Json::object());
    }
    auto id = id_argument(method, args);
    if (!id) return Result<Json>(id.take_error());
    auto thread = platform::start_thread("ling-download", [job = job_for(methods, call), id = *id] {
        store::download_thread(job, id);
    });
    if (!thread.ok()) return Result<Json>(thread_failed(thread.error()));
    thread->detach();  // as the store thread
    return Result<Json>(Json::object());
}

}  // namespace brisklet::modules::pet
