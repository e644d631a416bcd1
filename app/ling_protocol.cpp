#include "app/ling_protocol.h"

#include "app/ling/ling_scheme.h"
#include "app/shell/asset_range.h"
#include "modules/pet/pet.h"

namespace brisklet::app {

shell::SchemeResponse serve_ling_protocol(const shell::SchemeRequest& request) {
    // The lings folder follows the data folder, which is worked out anew on every request.
    LingResponse answer = serve_ling_path(request.path, form_file_source(modules::pet::lings_dir()));
    shell::SchemeResponse response;
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) {
        if (name == "Content-Type")
            response.mime_type = value;
        else
            response.headers[name] = value;
    }
    // Form files are files like any other answer: no script runs in one and no type is guessed.
    for (const auto& [name, value] : shell::asset_policy_headers(response.mime_type)) response.headers[name] = value;
    // Our pages read the files from their own origin, and no other origin may.
    response.headers["Access-Control-Allow-Origin"] = std::string(shell::kPageOrigin);
    response.body = std::string(answer.bytes());
    return response;
}

std::optional<std::string> ling_protocol_reads(const shell::SchemeRequest& request) {
    const auto folder = ling_path_reads(request.path, modules::pet::lings_dir());
    if (!folder) return std::nullopt;
    return folder->string();
}

}  // namespace brisklet::app
