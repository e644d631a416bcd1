#include "app/invoke_handler.h"

#include "app/commands/command.h"
#include "app/peek.h"
#include "core/page_path.h"
#include "core/usage.h"
#include "platform/bounded_workers.h"

namespace brisklet::app {
namespace {

// Where a command's body runs: on the main loop (window work and small reads of memory), on the
// host worker (everything that locks the host or reads files; the page is answered from there),
// as a task on a thread of its own, as a task on the preview's bounded workers (it reads the
// preview's file), or as a task once the host worker found that a module showed the file named by
// its "path" (the file's system may not answer, so the file is never read on the host worker).
enum class Runs { main, host_worker, task, preview_task, shown_file };

struct CommandEntry {
    std::string_view name;
    Runs runs;
    CommandBody body;
};

// Whether the call starts a new search or scan, whose files replace the ones the window showed.
bool starts_new_listing(std::string_view id, std::string_view method) {
    return (id == "search.files" && method == "search") || (id == "disk.usage" && method == "start_scan");
}

// A successful call counted for the usage ping.
Result<Json> counted(const std::string& id, const std::string& method, Result<Json> result) {
    if (!result.ok()) return result;
    if (const auto key = usage::module_call_key(id, method)) usage::count(*key, 1);
    return result;
}

void answer(const shell::Invocation& call, Result<Json> result) {
    if (result.ok()) call.resolve(std::move(result.take_value()));
    else call.reject(result.error().to_json());
}

// What a call is answered when no thread could take it.
constexpr std::string_view kNoThread = "no thread could be started for the call";

// Where the rests of module calls wait: a bounded time each, off the host worker, so that the
// calls after them are answered meanwhile. A rest that runs past every bound its module keeps is
// let go and replaced; it still answers its call if it ever comes back.
platform::BoundedWorkers& call_rests() {
    static platform::BoundedWorkers rests(
        {.thread_name = "call-rest", .workers = 8, .cap = 16, .stuck_after = std::chrono::seconds(30)});
    return rests;
}

Result<Answer> module_call_body(App& app, const shell::Invocation& call, const CommandArgs& args) {
    std::string id = TRY(args.text("id"));
    std::string method = TRY(args.text("method"));
    if (starts_new_listing(id, method)) app.shell.end_asset_admissions(call.window_label);
    Json call_args = args.optional_json("args");
    CallAnswer begun = [&] {
        auto lock = app.lock_host();
        return app.host().begin_call(id, method, std::move(call_args));
    }();
    if (!begun.waits()) return Answer::json(TRY(counted(id, method, begun.finish())));
    static std::atomic<std::uint64_t> rests{0};
    const std::string key = "rest " + std::to_string(rests.fetch_add(1));
    auto rest = std::make_shared<CallAnswer>(std::move(begun));
    const auto queued = call_rests().submit(key, platform::BoundedWorkers::Admit::kAlways, [id, method, rest, call] {
        answer(call, counted(id, method, rest->finish()));
    });
    if (!queued) call.reject(Json(kNoThread));  // as a task that cannot start
    return Answer::later();
}

using namespace commands;
constexpr CommandEntry kCommands[] = {
    {"app_info", Runs::host_worker, app_info},
    {"list_modules", Runs::host_worker, list_modules},
    {"module_call", Runs::host_worker, module_call_body},
    {"set_module_enabled", Runs::host_worker, set_module_enabled},
    {"set_module_toggle", Runs::host_worker, set_module_toggle},
    {"set_module_choice", Runs::host_worker, set_module_choice},
    {"retry_permissions", Runs::host_worker, retry_permissions},
    {"set_language", Runs::host_worker, set_language},
    {"set_mode", Runs::host_worker, set_mode},
    {"finish_onboarding", Runs::host_worker, finish_onboarding},
    {"open_website", Runs::main, open_website},
    {"quit_app", Runs::main, quit_app},
    {"take_pending_view", Runs::main, take_pending_view},
    {"take_opened_ling", Runs::main, take_opened_ling},
    {"shortcut_state", Runs::main, shortcut_state},
    {"count_usage", Runs::main, count_usage},
    {"crash_records", Runs::host_worker, crash_records},
    {"clear_crash_records", Runs::host_worker, clear_crash_records},
    {"quick_hide", Runs::main, quick_hide},
    {"quick_hold", Runs::main, quick_hold},
    {"quick_focus", Runs::task, quick_focus},
    {"quick_resize", Runs::main, quick_resize},
    {"peek_open", Runs::shown_file, peek_open},
    {"peek_current", Runs::main, peek_current},
    {"peek_document", Runs::preview_task, peek_document},
    {"peek_thumbnail", Runs::preview_task, peek_thumbnail},
    {"peek_native", Runs::main, peek_native},
    {"peek_close", Runs::main, peek_close},
    {"peek_state", Runs::main, peek_state},
    {"allow_preview", Runs::shown_file, allow_preview},
};

const CommandEntry* find_command(std::string_view name) {
    for (const auto& entry : kCommands)
        if (entry.name == name) return &entry;
    return nullptr;
}

void run_command(App& app, const CommandEntry& entry, const shell::Invocation& call) {
    const CommandArgs args(entry.name, call.args);
    CommandResult result = entry.body(app, call, args);
    if (!result.ok()) {
        const Message& error = result.error();
        if (error.key() == kArgumentRefusal) call.reject(Json(*error.param("text")));
        else call.reject(error.to_json());
        return;
    }
    Answer answered = result.take_value();
    if (answered.answered_later) return;
    call.resolve(std::move(answered.value));
}

// Runs the command on the task workers, which answer through the invocation and need only the
// App, which lasts the whole run. Each call is a key of its own; with every thread held, the call
// is refused at once (as the file it names not answering, when it names one).
void start_task(App& app, const CommandEntry& entry, shell::Invocation&& invocation) {
    static std::atomic<std::uint64_t> calls{0};
    auto reject = invocation.reject;
    const auto path = invocation.args.is_object() ? invocation.args.find("path") : invocation.args.end();
    std::optional<std::string> named;
    if (path != invocation.args.end() && path->is_string()) named = path->get<std::string>();
    const auto submitted = app.state.tasks->submit(
        "task " + std::to_string(++calls), platform::BoundedWorkers::Admit::kRefuseWhenFull,
        [&app, entry = &entry, call = std::move(invocation)] { run_command(app, *entry, call); });
    if (submitted) return;
    if (named) reject(Message("error.disk.not_answering").with("path", page_path(*named)).to_json());
    else reject(Json(kNoThread));
}

// Runs the command on the preview's workers. Each call is a key of its own, so that a read stuck
// in the middle holds up no later call (those ask the drive first); with every thread held, the
// call is refused at once.
void start_preview_task(App& app, const CommandEntry& entry, shell::Invocation&& invocation) {
    static std::atomic<std::uint64_t> calls{0};
    auto reject = invocation.reject;
    const auto key = "preview task " + std::to_string(++calls);
    auto submitted = app.state.preview_tasks->submit(
        key, platform::BoundedWorkers::Admit::kRefuseWhenFull,
        [&app, entry = &entry, call = std::move(invocation)] { run_command(app, *entry, call); });
    if (submitted) return;
    const std::string shown = page_path(peek::current_path(app).value_or(""));
    reject(Message("error.disk.not_answering").with("path", shown).to_json());
}

}  // namespace

bool is_known_command(std::string_view name) { return find_command(name) != nullptr; }

bool runs_as_task(std::string_view name) {
    const CommandEntry* entry = find_command(name);
    return entry && (entry->runs == Runs::task || entry->runs == Runs::preview_task);
}

bool runs_on_preview_workers(std::string_view name) {
    const CommandEntry* entry = find_command(name);
    return entry && entry->runs == Runs::preview_task;
}

bool runs_after_shown_check(std::string_view name) {
    const CommandEntry* entry = find_command(name);
    return entry && entry->runs == Runs::shown_file;
}

bool runs_on_host_worker(std::string_view name) {
    const CommandEntry* entry = find_command(name);
    return entry && entry->runs == Runs::host_worker;
}

bool invoke_handler(App& app, shell::Invocation&& invocation) {
    const CommandEntry* entry = find_command(invocation.command);
    if (entry == nullptr) return false;
    switch (entry->runs) {
    case Runs::main:
        run_command(app, *entry, invocation);
        return true;
    case Runs::host_worker:
        // The reply is handed to the main loop by the shell; the App lasts the whole run.
        app.on_host_worker([&app, entry, call = std::move(invocation)] { run_command(app, *entry, call); });
        return true;
    case Runs::task:
        start_task(app, *entry, std::move(invocation));
        return true;
    case Runs::preview_task:
        start_preview_task(app, *entry, std::move(invocation));
        return true;
    case Runs::shown_file:
        app.on_host_worker([&app, entry, call = std::move(invocation)]() mutable {
            const auto path = call.args.is_object() ? call.args.find("path") : call.args.end();
            if (path != call.args.end() && path->is_string()) {
                if (Status shown = peek::check_shown(app, path->get<std::string>()); !shown.ok()) {
                    call.reject(shown.error().to_json());
                    return;
                }
            }
            // A missing or wrong "path" is refused by the body's own argument reading.
            start_task(app, *entry, std::move(call));
        });
        return true;
    }
    return true;
}

Result<Json> module_call(App& app, const std::string& id, const std::string& method, Json args) {
    CallAnswer begun = [&] {
        auto lock = app.lock_host();
        return app.host().begin_call(id, method, std::move(args));
    }();
    return counted(id, method, begun.finish());
}

}  // namespace brisklet::app
