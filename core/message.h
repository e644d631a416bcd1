#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brisklet {

using Json = nlohmann::json;

// The one error value: an i18n key and named text parameters, ordered by name.
class Message {
public:
    Message() = default;
    explicit Message(std::string key) : key_(std::move(key)) {}

    // Adds or replaces a parameter (copies the name and value).
    Message&& with(std::string_view name, std::string_view value) &&;
    Message& with(std::string_view name, std::string_view value) &;
    // As `with`, but takes over a value the caller has built.
    Message&& with_value(std::string_view name, std::string&& value) &&;

    const std::string& key() const { return key_; }
    const std::map<std::string, std::string>& params() const { return params_; }
    const std::string* param(std::string_view name) const;

    // "key name=value name=value", nothing quoted.
    std::string display() const;
    // Message { key: "...", params: { "name": "value" } } with escaped strings.
    std::string debug() const;
    // {"key": ..., "params": {...}}; no params member when there are none.
    Json to_json() const;
    // Reads the JSON form back; anything without a string `key` is "error.unknown" with `detail`.
    static Message from_json(const Json& value);

    bool operator==(const Message&) const = default;

private:
    std::string key_;
    std::map<std::string, std::string> params_;
};

// The error value of an IPC command: exactly the JSON form.
Json message_to_invoke_error(Message message);

// "error.module.bad_args" with `method` and the reader's error as `detail`.
Message bad_args(std::string_view method, const Message& read_error);

}  // namespace brisklet
