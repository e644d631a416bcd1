// Any request path: the form store is only ever asked for a form id and a file name that
// cannot leave the form's folder.
#include <cstdlib>
#include <string_view>

#include "app/ling/ling_scheme.h"

namespace {

using namespace brisklet::app;

bool safe_name(std::string_view text) {
    if (text.empty() || text.find("..") != std::string_view::npos) return false;
    for (char c : text)
        if (c == '\\' || c == '\0' || static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view path(reinterpret_cast<const char*>(data), size);
    bool asked = false;
    FormFileSource source = [&](std::string_view form_id, std::string_view file) -> std::optional<FormFile> {
        asked = true;
        if (!safe_name(form_id) || form_id.find('/') != std::string_view::npos) std::abort();
        if (!safe_name(file) || file.starts_with('/') || file.find("//") != std::string_view::npos) std::abort();
        if (!is_form_file_request(form_id, file)) std::abort();
        return FormFile(std::string_view("x"));
    };
    LingResponse response = serve_ling_path(path, source);
    if (response.status == 200 && !asked) std::abort();
    // The origins allowed are the caller's to give, never a wildcard here.
    if (response.header("Access-Control-Allow-Origin") != nullptr) std::abort();
    return 0;
}
