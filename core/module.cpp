/*
 * Supplies the host's fallback event sink and main-thread runner, the event send path, status
 * names, and this build's data folder. Each fallback is built once in a function-local static and
 * shared by every caller.
 */
#include "core/module.h"

#include "platform/data_dir.h"

namespace brisklet {

namespace host {

EventSink default_sink() {
    static const EventSink sink =
        std::make_shared<const std::function<void(std::string, std::string, Json)>>([](std::string, std::string, Json) {});
    return sink;
}

MainThreadRunner default_runner() {
    static const MainThreadRunner runner =
        std::make_shared<const std::function<void(MainThreadJob)>>([](MainThreadJob job) {
            if (job) job();
        });
    return runner;
}

}  // namespace host

void emit_event(const EventSink& sink, std::string_view module_id, std::string_view name, Json payload) {
    // An empty pointer or an empty function drops the event instead of calling it.
    if (sink && *sink) (*sink)(std::string(module_id), std::string(name), std::move(payload));
}

void ModuleContext::emit(std::string_view name, Json payload) const {
    emit_event(sink, module_id, name, std::move(payload));
}

std::string_view ModuleStatus::name() const {
    switch (kind) {
    case Kind::running: return "running";
    case Kind::stopped: return "stopped";
    case Kind::unsupported: return "unsupported";
    case Kind::needs_permission: return "needs_permission";
    case Kind::failed: return "failed";
    }
    // Reached only for a kind value outside the listed enumerators.
    return "stopped";
}

std::filesystem::path SystemPlatformProvider::data_dir() const { return platform::app_data_dir(); }

}  // namespace brisklet
