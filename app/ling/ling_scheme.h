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

// Answers the request path (still percent-encoded, as the web view gives it): leading slashes
// removed, decoded, split at the first slash into form id and file. 200 with the file, or 404.
LingResponse serve_ling_path(std::string_view path, const FormFileSource& source);

}  // namespace brisklet::app
