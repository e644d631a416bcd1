#include "app/invoke_handler.h"

#include <thread>

#include "app/commands/command.h"
#include "core/usage.h"

namespace brisklet::app {
namespace {

struct CommandEntry {
    std::string_view name;
    bool task;
    CommandBody body;
};

Result<Answer> module_call_body(App& app, const shell::Invocation&, const CommandArgs& args) {
    std::string id = TRY(args.text("id"));
    std::string method = TRY(args.text("method"));
    Json call_args = args.optional_json("args");
    return Answer::json(TRY(module_call(app, id, method, std::move(call_args))));
}

using namespace commands;
constexpr CommandEntry kCommands[] = {
    {"app_info", false, app_info},
    {"list_modules", false, list_modules},
    {"module_call", false, module_call_body},
    {"set_module_enabled", false, set_module_enabled},
    {"set_module_toggle", false, set_module_toggle},
    {"set_module_choice", false, set_module_choice},
    {"retry_permissions", false, retry_permissions},
    {"set_language", false, set_language},
    {"set_mode", false, set_mode},
    {"finish_onboarding", false, finish_onboarding},
    {"open_website", false, open_website},
    {"quit_app", false, quit_app},
    {"take_pending_view", false, take_pending_view},
    {"take_opened_ling", false, take_opened_ling},
    {"count_usage", false, count_usage},
    {"crash_records", false, crash_records},
    {"clear_crash_records", false, clear_crash_records},
    {"dev_note_from_page", false, dev_note_from_page},
    {"quick_hide", false, quick_hide},
    {"quick_hold", false, quick_hold},
    {"quick_focus", true, quick_focus},
    {"quick_resize", false, quick_resize},
    {"peek_open", true, peek_open},
    {"peek_current", false, peek_current},
    {"peek_document", true, peek_document},
    {"peek_thumbnail", true, peek_thumbnail},
    {"peek_native", false, peek_native},
    {"peek_close", false, peek_close},
    {"allow_preview", false, allow_preview},
};

const CommandEntry* find_command(std::string_view name) {
    if (name.size() < 8 || name.size() > 19) return nullptr;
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
    Answer answer = result.take_value();
    if (answer.value) call.resolve(std::move(*answer.value));
    else call.resolve_text(std::move(answer.text));
}

}  // namespace

bool is_known_command(std::string_view name) { return find_command(name) != nullptr; }

bool runs_as_task(std::string_view name) {
    const CommandEntry* entry = find_command(name);
    return entry && entry->task;
}

bool invoke_handler(App& app, shell::Invocation&& invocation) {
    const CommandEntry* entry = find_command(invocation.command);
    if (entry == nullptr) return false;
    if (!entry->task) {
        run_command(app, *entry, invocation);
        return true;
    }
    // Detached: the task answers through its own invocation and needs only the App, which lasts the whole run.
    std::thread([&app, entry, call = std::move(invocation)] { run_command(app, *entry, call); }).detach();
    return true;
}

Result<Json> module_call(App& app, const std::string& id, const std::string& method, Json args) {
    Result<Json> result = [&] {
        auto lock = app.lock_host();
        return app.host().call(id, method, std::move(args));
    }();
    if (!result.ok()) return result;
    if (const auto key = usage::module_call_key(id, method)) usage::count(*key, 1);
    return result;
}

}  // namespace brisklet::app
