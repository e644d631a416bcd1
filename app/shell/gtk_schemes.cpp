// The custom schemes: the pages' own (the embedded front end), the asset scheme (files admitted
// at run time) and the schemes the program registers (ling).
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "app/shell/asset_file.h"
#include "app/shell/asset_range.h"
#include "app/shell/gtk_records.h"

namespace brisklet::shell {
namespace {

struct SchemeBinding {
    GtkShell* shell;
    std::string scheme;
};

// Answers with `length` bytes of `body` (which stays the caller's), the status, type and headers.
void respond(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, int status,
             const std::string& mime_type, const std::map<std::string, std::string>& headers) {
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(body, length);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(status), nullptr);
    if (!mime_type.empty()) webkit_uri_scheme_response_set_content_type(answer, mime_type.c_str());
    SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(fields, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, fields);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
}

void finish(WebKitURISchemeRequest* request, const SchemeResponse& response) {
    const gsize size = response.body.size();
    GInputStream* stream =
        g_memory_input_stream_new_from_data(g_memdup2(response.body.data(), size), static_cast<gssize>(size), g_free);
    respond(request, stream, static_cast<gint64>(size), response.status, response.mime_type, response.headers);
    g_object_unref(stream);
}

SchemeResponse not_found() { return SchemeResponse{404, "text/plain", {}, "not found"}; }

void on_page_scheme(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkShell*>(data)->on_page_request(request);
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkShell*>(data)->on_asset_request(request);
}

void on_custom_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* binding = static_cast<SchemeBinding*>(data);
    binding->shell->on_custom_request(binding->scheme, request);
}

void free_binding(gpointer data) { delete static_cast<SchemeBinding*>(data); }

}  // namespace

void GtkShell::register_schemes() {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    const std::string pages(kPageScheme);
    webkit_web_context_register_uri_scheme(web_context_, pages.c_str(), on_page_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context_, "asset", on_asset_scheme, this, nullptr);
    for (const auto& [scheme, handler] : handlers_.schemes)
        webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_custom_scheme,
                                               new SchemeBinding{this, scheme}, free_binding);
    for (const char* scheme : {pages.c_str(), "asset"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    for (const auto& [scheme, handler] : handlers_.schemes) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
}

std::string GtkShell::label_of_request(WebKitURISchemeRequest* request) const {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    for (const auto& [label, record] : windows_)
        if (record->view == view) return label;
    return {};
}

void GtkShell::on_page_request(WebKitURISchemeRequest* request) {
    const config::AssetTable& table = *context_.assets;
    const auto key = config::page_key_for_path(table, webkit_uri_scheme_request_get_path(request));
    if (!key) return finish(request, not_found());
    auto bytes = table.read(*key);
    if (!bytes.ok() || !bytes->has_value())
        return finish(request, SchemeResponse{500, "text/plain", {}, "the page cannot be read"});
    SchemeResponse response;
    response.mime_type = std::string(config::mime_type_for(*key));
    response.body = std::move(**bytes);
    if (response.mime_type == "text/html")
        response.headers["Content-Security-Policy"] = context_.content_security_policy;
    finish(request, response);
}

void GtkShell::on_asset_request(WebKitURISchemeRequest* request) {
    // The pages read files from their own origin: a ranged read is a cross-origin request with a
    // header of its own, so its preflight is answered here.
    const std::map<std::string, std::string> cors = {{"Access-Control-Allow-Origin", std::string(kPageOrigin)},
                                                     {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges"}};
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "OPTIONS") {
        auto headers = cors;
        headers["Access-Control-Allow-Methods"] = "GET";
        headers["Access-Control-Allow-Headers"] = "Range";
        return finish(request, SchemeResponse{204, "text/plain", headers, {}});
    }
    const auto path = asset_scope_.resolve(webkit_uri_scheme_request_get_path(request));
    if (!path) return finish(request, SchemeResponse{403, "text/plain", {}, "not admitted"});
    AssetFile file;
    open_asset_file(*path, file);
    if (file.stream == nullptr) return finish(request, not_found());
    const std::uint64_t size = file.size;
    const std::string& mime_type = file.mime_type;

    // A text preview reads the first 256 KiB of a file of any size, and media seek: one byte range
    // is answered with just those bytes.
    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
    const char* range_header = asked ? soup_message_headers_get_one(asked, "Range") : nullptr;
    const AssetRange plan =
        asset_range(range_header ? std::optional<std::string_view>(range_header) : std::nullopt, size);
    auto headers = cors;
    headers["Accept-Ranges"] = "bytes";
    if (plan.status != 200) {
        headers["Content-Range"] = plan.content_range;
        SchemeResponse response{plan.status, mime_type, std::move(headers), {}};
        if (plan.status == 206 && !read_asset_range(file, plan.start, plan.length, response.body))
            return finish(request, SchemeResponse{500, "text/plain", {}, "the file cannot be read"});
        return finish(request, response);
    }
    respond(request, file.stream, static_cast<gint64>(size), 200, mime_type, headers);
}

void GtkShell::on_custom_request(const std::string& scheme, WebKitURISchemeRequest* request) {
    const auto it = handlers_.schemes.find(scheme);
    if (it == handlers_.schemes.end()) return finish(request, not_found());
    SchemeRequest asked;
    asked.uri = webkit_uri_scheme_request_get_uri(request);
    asked.path = webkit_uri_scheme_request_get_path(request);
    asked.window_label = label_of_request(request);
    finish(request, it->second(asked));
}

}  // namespace brisklet::shell
