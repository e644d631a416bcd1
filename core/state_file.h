#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_record.h"

// The state files of the data folder, written pretty with their members in declared order.
namespace brisklet::state_file {

// The file parsed strictly; nothing when it is missing, unreadable or not one JSON value.
std::optional<ParsedJson> read(const std::filesystem::path& path);

// The record a reader makes of the file; the empty record when the file does not read.
template <class T>
T read_record(const std::filesystem::path& path, Result<T> (*reader)(const ParsedJson&)) {
    std::optional<ParsedJson> parsed = read(path);
    if (!parsed) return T{};
    Result<T> record = reader(*parsed);
    return record ? record.take_value() : T{};
}

// Two-space indentation and ": " after keys, invalid UTF-8 replaced, no newline at the end.
std::string pretty_text(const nlohmann::ordered_json& value);

// Writes through a temporary sibling renamed over the file (platform::write_file_atomically;
// folders made as needed); errors are ignored.
void write(const std::filesystem::path& path, const std::string& text);

}  // namespace brisklet::state_file
