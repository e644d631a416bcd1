#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/message.h"
#include "core/result.h"
#include "core/settings.h"

namespace brisklet::app {

// A refusal that reaches the page as plain text (it has no key).
inline constexpr std::string_view kArgumentRefusal = "error.shell.argument";

// Reads the named arguments of one invocation. A missing or ill-typed argument is the shell's
// plain-text refusal, which names the argument and the command.
class CommandArgs {
public:
    CommandArgs(std::string_view command, const Json& args) : command_(command), args_(args) {}

    // The required argument `name` as T: std::string, bool, double, or Json holding an object.
    template <class T>
    Result<T> get(std::string_view name) const;

    Result<std::string> text(std::string_view name) const { return get<std::string>(name); }
    Result<bool> boolean(std::string_view name) const { return get<bool>(name); }
    Result<double> number(std::string_view name) const { return get<double>(name); }
    Result<Json> object(std::string_view name) const { return get<Json>(name); }
    Result<Mode> mode(std::string_view name) const;
    // Optional arguments: missing or null give nothing.
    Result<std::optional<std::string>> optional_text(std::string_view name) const;
    Json optional_json(std::string_view name) const;

    // The refusal of the argument `name`, saying `why`.
    Message refusal(std::string_view name, std::string_view why) const;

private:
    const Json* find(std::string_view name) const;

    std::string command_;
    const Json& args_;
};

}  // namespace brisklet::app
