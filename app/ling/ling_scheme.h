#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/pet/form.h"

namespace brisklet::app {

using modules::pet::FormFile;

// The answer to one `ling` request: the status, the headers in the order they are sent, and
// the body (none for a 404).
struct LingResponse {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<FormFile> body;

    std::string_view bytes() const { return body ? body->bytes() : std::string_view(); }
    const std::string* header(std::string_view name) const;
};

// Where the scheme's files come from: (form id, file) -> bytes or nothing.
using FormFileSource = std::function<std::optional<FormFile>(std::string_view form_id, std::string_view file)>;

// The program's own forms: the compiled-in one and the installed lings in `lings_dir`.
FormFileSource form_file_source(std::filesystem::path lings_dir);

// Whether a decoded request names something a form can hold: the form id is the built-in one or
// a valid ling id, and the file is "form.json" or a clip slot, "/" and a frame number. Nothing
// else is ever handed to the store, so no "..", separator or absolute path reaches a file name.
bool is_form_file_request(std::string_view form_id, std::string_view file);

// The form id and file a request path names (still percent-encoded, as the web view gives it):
// leading slashes removed, decoded, split at the first slash. Nothing without a slash.
struct FormFileRequest {
    std::string form_id;
    std::string file;
};
std::optional<FormFileRequest> form_file_request(std::string_view path);

// Answers the request path: 200 with the file it names, or 404.
LingResponse serve_ling_path(std::string_view path, const FormFileSource& source);

// The folder a request path reads from, in `lings_dir`: nothing for the built-in form's files,
// which come from memory, and for a path that names no form file.
std::optional<std::filesystem::path> ling_path_reads(std::string_view path, const std::filesystem::path& lings_dir);

}  // namespace brisklet::app
