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

// Two-space indentation and ": " after keys, invalid UTF-8 replaced, no newline at the end.
std::string pretty_text(const nlohmann::ordered_json& value);

// Writes through the sibling whose extension is "tmp", then renames it over the file (folders
// made as needed); errors are ignored.
void write(const std::filesystem::path& path, const std::string& text);

}  // namespace brisklet::state_file
