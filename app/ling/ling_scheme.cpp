/*
 * Turns a ling request path into a response. form_file_request strips leading slashes,
 * percent-decodes the path and splits it at the first slash. is_form_file_request then admits only
 * the built-in id or a valid ling id, paired with "form.json" or a slot and frame number. Only
 * after that is the FormFileSource asked for bytes. A rejected path and a missing file both give a
 * bare 404, and a found file gives a 200 with type and caching headers. ling_path_reads runs the
 * same checks to name the installed ling folder a path reads.
 */
#include "app/ling/ling_scheme.h"

#include "core/text.h"

namespace brisklet::app {
namespace {

using modules::pet::kBuiltinFormId;
using modules::pet::kClipSlots;
using modules::pet::kFormManifestName;

constexpr std::string_view kJsonSuffix = ".json";

// Digits with one optional leading '+': "007" and "+7" pass, while "+", "", "-1" and "7a" do not.
bool is_frame_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Splits at the first slash only, so "walk/1/2" fails because "1/2" holds a non-digit. The slot
// must equal one of kClipSlots exactly.
bool is_frame_file(std::string_view file) {
    std::size_t slash = file.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view slot = file.substr(0, slash);
    for (std::string_view known : kClipSlots)
        if (slot == known) return is_frame_number(file.substr(slash + 1));
    return false;
}

LingResponse not_found() {
    LingResponse response;
    response.status = 404;
    return response;
}

}  // namespace

// Returns the first header whose name matches exactly, letter case included. The pointer is into
// `headers` and stays valid while that vector is unchanged.
const std::string* LingResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return &value;
    return nullptr;
}

FormFileSource form_file_source(std::filesystem::path lings_dir) {
    return [dir = std::move(lings_dir)](std::string_view form_id, std::string_view file) {
        return modules::pet::read_form_file(dir, form_id, file);
    };
}

bool is_form_file_request(std::string_view form_id, std::string_view file) {
    if (form_id != kBuiltinFormId && !modules::pet::is_valid_ling_id(form_id)) return false;
    return file == kFormManifestName || is_frame_file(file);
}

std::optional<FormFileRequest> form_file_request(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    std::string decoded = percent_decode(path);
    std::size_t slash = decoded.find('/');
    if (slash == std::string::npos) return std::nullopt;
    return FormFileRequest{decoded.substr(0, slash), decoded.substr(slash + 1)};
}

std::optional<std::filesystem::path> ling_path_reads(std::string_view path, const std::filesystem::path& lings_dir) {
    const auto asked = form_file_request(path);
    if (!asked || !is_form_file_request(asked->form_id, asked->file) || asked->form_id == kBuiltinFormId)
        return std::nullopt;
    return lings_dir / asked->form_id;
}

LingResponse serve_ling_path(std::string_view path, const FormFileSource& source) {
    const auto asked = form_file_request(path);
    if (!asked) return not_found();
    const std::string_view form_id = asked->form_id;
    const std::string_view file = asked->file;
    if (!is_form_file_request(form_id, file)) return not_found();

    std::optional<FormFile> bytes = source(form_id, file);
    if (!bytes) return not_found();
    LingResponse response;
    response.status = 200;
    // Only "form.json" can pass the request check with a ".json" ending, since frame files end in
    // digits; everything else is labelled WebP.
    response.headers = {
        {"Content-Type", file.ends_with(kJsonSuffix) ? "application/json" : "image/webp"},
        {"Cache-Control", "max-age=31536000, immutable"},
    };
    response.body = std::move(bytes);
    return response;
}

}  // namespace brisklet::app
