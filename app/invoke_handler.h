#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/commands/command_args.h"
#include "app/shell/shell.h"
#include "core/settings.h"

// The IPC command handler: picks a command by name, reads its arguments by name and answers the
// page exactly once.
namespace brisklet::app {

// True when the name is one of the commands.
bool is_known_command(std::string_view name);
// Whether the command runs as a task instead of inline on the main thread.
bool runs_as_task(std::string_view name);
// Whether the command runs as a task on the preview's bounded workers.
bool runs_on_preview_workers(std::string_view name);
// Whether the command runs on the host worker (it locks the host or reads files).
bool runs_on_host_worker(std::string_view name);
// Whether the command runs as a task once the host worker found that a module showed its file.
bool runs_after_shown_check(std::string_view name);

// Answers whether the command was known. Main-loop commands reply before this returns; host
// worker commands reply when the worker has run them (at once with the inline worker).
bool invoke_handler(App& app, shell::Invocation&& invocation);

// `module_call`: the host call, then the usage count of a successful call.
Result<Json> module_call(App& app, const std::string& id, const std::string& method, Json args);

}  // namespace brisklet::app
