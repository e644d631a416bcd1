/*
 * Reads state files as strictly parsed JSON and writes them pretty-printed through an atomic
 * replace; both directions swallow failures, so callers get nothing or silence instead of errors.
 */
#include "core/state_file.h"

#include "platform/file_io.h"

namespace brisklet::state_file {

std::optional<ParsedJson> read(const std::filesystem::path& path) {
    std::optional<std::string> text = platform::read_file(path);
    if (!text) return std::nullopt;
    Result<ParsedJson> parsed = parse_json_text(*text);
    if (!parsed) return std::nullopt;
    return parsed.take_value();
}

std::string pretty_text(const nlohmann::ordered_json& value) {
    // The arguments mean a two-space indent, non-ASCII kept as raw UTF-8, and invalid bytes
    // replaced instead of throwing.
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void write(const std::filesystem::path& path, const std::string& text) {
    (void)platform::write_file_atomically(path, text);
}

}  // namespace brisklet::state_file
