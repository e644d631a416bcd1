#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.h"
#include "core/result.h"

namespace brisklet {

// Where each value of a parsed text stands, and which members were given twice.
// Keys are JSON pointers ("" for the root, "/toggles/0/id" for a member).
struct JsonSourceMap {
    struct Position {
        std::size_t line = 1;
        std::size_t column = 0;
    };
    std::map<std::string, Position> values;
    std::map<std::string, Position> duplicates;  // pointer of the repeated member -> its second place
};

struct ParsedJson {
    Json value;
    JsonSourceMap source;
};

// Parses one JSON text strictly: any non-white text after the value, an empty text or nesting
// deeper than 128 levels is refused. Repeated members are kept (the last value) and listed in
// the source map, so that a record reader can refuse a repeated field. Errors are
// "error.json.read" with `detail` naming line and column.
Result<ParsedJson> parse_json_text(std::string_view text);

// Reads the members of one JSON object into a record. Unknown members are skipped; a missing
// required member, a member given twice (when read from text) and a value of the wrong type are
// errors whose `detail` is the reader's description (with line and column when read from text).
class JsonRecordReader {
public:
    // An in-memory value: errors name no line or column.
    explicit JsonRecordReader(const Json& value) : JsonRecordReader(value, nullptr, "") {}
    JsonRecordReader(const Json& value, const JsonSourceMap* source, std::string pointer)
        : value_(value), source_(source), pointer_(std::move(pointer)) {}

    // Fails unless the value is an object ("invalid type: ..., expected <what>").
    Status expect_object(std::string_view what) const;

    Result<std::string> required_string(std::string_view name) const;
    Result<bool> required_bool(std::string_view name) const;
    Result<std::uint64_t> required_u64(std::string_view name) const;
    Result<std::int64_t> required_i64(std::string_view name) const;
    Result<double> required_number(std::string_view name) const;

    // Absent or null gives nullopt.
    Result<std::optional<std::string>> optional_string(std::string_view name) const;
    Result<std::optional<bool>> optional_bool(std::string_view name) const;
    Result<std::optional<std::uint64_t>> optional_u64(std::string_view name) const;
    Result<std::optional<std::int64_t>> optional_i64(std::string_view name) const;
    Result<std::optional<double>> optional_number(std::string_view name) const;

    // Absent gives the fallback; null is a wrong type (a field with a default is not nullable).
    Result<bool> bool_or(std::string_view name, bool fallback) const;
    Result<std::string> string_or(std::string_view name, std::string fallback) const;

    // One of the listed lower-case texts; anything else is "unknown variant".
    Result<std::string> required_enum(std::string_view name, const std::vector<std::string_view>& allowed) const;
    Result<std::optional<std::string>> optional_enum(std::string_view name,
                                                     const std::vector<std::string_view>& allowed) const;

    // The member's raw value (nullptr when absent); fails only when the member was given twice.
    Result<const Json*> member(std::string_view name) const;

    // A reader for a nested object or each element of an array member.
    JsonRecordReader child(std::string_view name) const;
    Result<std::vector<JsonRecordReader>> array_of(std::string_view name, bool required) const;
    Result<std::vector<std::string>> string_array(std::string_view name, bool required) const;

    const Json& value() const { return value_; }
    const std::string& pointer() const { return pointer_; }

    // An error about this value, with its position when known.
    Message error(std::string detail) const;
    Message error_at(const std::string& pointer, std::string detail) const;

private:
    Result<const Json*> present(std::string_view name, std::string_view expected) const;
    std::string member_pointer(std::string_view name) const;

    const Json& value_;
    const JsonSourceMap* source_;
    std::string pointer_;
};

// "invalid type: integer `5`, expected a string"-style description of a value.
std::string describe_json_value(const Json& value);

// Appends RFC 6901 escaping of one reference token.
std::string json_pointer_token(std::string_view name);

}  // namespace brisklet
