#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/shell/shell.h"
#include "core/settings.h"

// The IPC command handler: picks a command by name, reads its arguments by name and answers the
// page exactly once.
namespace brisklet::app {

// Reads the named arguments of one invocation. A missing or ill-typed argument is the shell's
// plain-text refusal, which names the argument and the command.
class CommandArgs {
public:
    CommandArgs(std::string_view command, const Json& args) : command_(command), args_(args) {}

    Result<std::string> text(std::string_view name) const;
    Result<bool> boolean(std::string_view name) const;
    Result<double> number(std::string_view name) const;
    Result<Mode> mode(std::string_view name) const;
    Result<Json> object(std::string_view name) const;
    // Optional arguments: missing or null give nothing.
    Result<std::optional<std::string>> optional_text(std::string_view name) const;
    Json optional_json(std::string_view name) const;

private:
    Message refusal(std::string_view name, std::string_view why) const;
    const Json* find(std::string_view name) const;

    std::string command_;
    const Json& args_;
};

// A refusal that reaches the page as plain text (it has no key).
inline constexpr std::string_view kArgumentRefusal = "error.shell.argument";

// The eleven-to-nineteen-byte names of the 29 commands; true when the name is one of them.
bool is_known_command(std::string_view name);
// Whether the command runs as a task instead of inline on the main thread.
bool runs_as_task(std::string_view name);

// Answers whether the command was known. Inline commands reply before this returns.
bool invoke_handler(App& app, shell::Invocation&& invocation);

// `module_call`: the host call, then the usage count of a successful call.
Result<Json> module_call(App& app, const std::string& id, const std::string& method, Json args);

}  // namespace brisklet::app
