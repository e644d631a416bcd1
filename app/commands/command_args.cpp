/*
 * Reads a command's named arguments from its JSON object. get<T> looks a member up, checks its
 * JSON type through the ArgumentType table, and answers either the value or a refusal Message. The
 * refusal's text names the argument, the command and the reason, as in "invalid args `id` for
 * command `x`: missing required key id". mode and optional_text are built on text().
 */
#include "app/commands/command_args.h"

namespace brisklet::app {
namespace {

std::string_view type_name(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    // Every other type is named "a number", the integer, unsigned and floating kinds included.
    default: return "a number";
    }
}

// What each argument type accepts and how a refusal names it.
template <class T>
struct ArgumentType;
template <>
struct ArgumentType<std::string> {
    static bool accepts(const Json& v) { return v.is_string(); }
    static constexpr std::string_view kName = "a string";
};
template <>
struct ArgumentType<bool> {
    static bool accepts(const Json& v) { return v.is_boolean(); }
    static constexpr std::string_view kName = "a boolean";
};
template <>
struct ArgumentType<double> {
    // Any JSON number is accepted, integers included, and read as a double.
    static bool accepts(const Json& v) { return v.is_number(); }
    static constexpr std::string_view kName = "a number";
};
template <>
struct ArgumentType<Json> {
    static bool accepts(const Json& v) { return v.is_object(); }
    static constexpr std::string_view kName = "an object";
};

}  // namespace

Message CommandArgs::refusal(std::string_view name, std::string_view why) const {
    return Message(std::string(kArgumentRefusal))
        .with("text", "invalid args `" + std::string(name) + "` for command `" + command_ + "`: " + std::string(why));
}

const Json* CommandArgs::find(std::string_view name) const {
    // When the arguments are not an object, every key reads as missing.
    if (!args_.is_object()) return nullptr;
    const auto it = args_.find(name);
    return it == args_.end() ? nullptr : &*it;
}

template <class T>
Result<T> CommandArgs::get(std::string_view name) const {
    const Json* v = find(name);
    if (!v) return refusal(name, "missing required key " + std::string(name));
    if (!ArgumentType<T>::accepts(*v))
        return refusal(name, "invalid type: " + std::string(type_name(*v)) + ", expected " +
                                 std::string(ArgumentType<T>::kName));
    return v->get<T>();
}

// The template body lives here, so only these four types can be asked of get.
template Result<std::string> CommandArgs::get<std::string>(std::string_view) const;
template Result<bool> CommandArgs::get<bool>(std::string_view) const;
template Result<double> CommandArgs::get<double>(std::string_view) const;
template Result<Json> CommandArgs::get<Json>(std::string_view) const;

Result<Mode> CommandArgs::mode(std::string_view name) const {
    const std::string value = TRY(text(name));
    if (value == "companion") return Mode::companion;
    if (value == "pro") return Mode::pro;
    return refusal(name, "unknown variant `" + value + "`, expected `companion` or `pro`");
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view name) const {
    const Json* v = find(name);
    // A null value counts as absent; a present value that is not a string is refused through
    // text().
    if (!v || v->is_null()) return std::optional<std::string>();
    return std::optional<std::string>(TRY(text(name)));
}

Json CommandArgs::optional_json(std::string_view name) const {
    const Json* v = find(name);
    // No type check is made: the member is answered as it is, or null when absent.
    return v ? *v : Json(nullptr);
}

}  // namespace brisklet::app
