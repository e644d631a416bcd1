// The custom schemes: the pages' own (the embedded front end), the asset scheme (files admitted
// at run time) and the schemes the program registers (ling). The pages' own answer from memory on
// the main loop; the others read files, so they answer from a thread of their own and the main
// loop only finishes the request, with an error once the answer is overdue.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>

#include "app/shell/asset_file.h"
#include "app/shell/asset_range.h"
#include "app/shell/gtk_records.h"
#include "platform/worker_thread.h"

namespace brisklet::shell {
namespace {

// How long a request waits for a file before it is answered with an error.
constexpr guint kAnswerDeadlineSeconds = 10;
// A whole-file answer first reads this much, so that a file that does not answer is told apart
// before the answer starts; smaller files go out from memory.
constexpr std::uint64_t kFirstRead = 64 * 1024;

struct SchemeBinding {
    GtkShell* shell;
    std::string scheme;
};

// An answer made away from the main loop: a response, or for a whole file a stream of it.
struct SchemeAnswer {
    SchemeResponse response;
    GInputStream* stream = nullptr;  // owned until finished
    std::uint64_t stream_length = 0;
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

// One request answered later. Main loop only, but for the worker's hand-over.
struct Pending {
    explicit Pending(WebKitURISchemeRequest* asked) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(asked))) {}
    ~Pending() { g_object_unref(request); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    WebKitURISchemeRequest* request;  // held until this goes, also when its view went first
    bool finished = false;
    guint deadline = 0;
    std::map<std::string, std::string> overdue_headers;  // the overdue answer's, as any other's
};

struct Delivery {
    std::shared_ptr<Pending> pending;
    SchemeAnswer answer;
};

void finish_answer(Pending& pending, SchemeAnswer& answer) {
    if (pending.finished) return;
    pending.finished = true;
    if (pending.deadline) g_source_remove(pending.deadline);
    pending.deadline = 0;
    if (answer.stream) {
        const SchemeResponse& r = answer.response;
        respond(pending.request, answer.stream, static_cast<gint64>(answer.stream_length), r.status, r.mime_type, r.headers);
    } else {
        finish(pending.request, answer.response);
    }
}

gboolean deliver(gpointer data) {
    auto* delivery = static_cast<Delivery*>(data);
    finish_answer(*delivery->pending, delivery->answer);
    return G_SOURCE_REMOVE;
}

void free_delivery(gpointer data) {
    auto* delivery = static_cast<Delivery*>(data);
    if (delivery->answer.stream) g_object_unref(delivery->answer.stream);
    delete delivery;
}

gboolean on_deadline(gpointer data) {
    Pending& pending = **static_cast<std::shared_ptr<Pending>*>(data);
    pending.deadline = 0;
    SchemeAnswer overdue{SchemeResponse{504, "text/plain", pending.overdue_headers, "the file does not answer"}};
    finish_answer(pending, overdue);
    return G_SOURCE_REMOVE;
}

void free_pending(gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); }

// Makes the answer on a thread of its own and finishes the request on the main loop; a thread
// that does not come back is let go, and its answer, if it ever comes, is dropped.
void answer_later(WebKitURISchemeRequest* request, std::function<SchemeAnswer()> work,
                  std::map<std::string, std::string> overdue_headers) {
    auto pending = std::make_shared<Pending>(request);
    pending->overdue_headers = std::move(overdue_headers);
    pending->deadline = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kAnswerDeadlineSeconds, on_deadline,
                                                   new std::shared_ptr<Pending>(pending), free_pending);
    auto thread = platform::start_thread("scheme answer", [pending, work = std::move(work)]() mutable {
        auto* delivery = new Delivery{std::move(pending), work()};
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver, delivery, free_delivery);
    });
    if (!thread.ok()) {
        SchemeAnswer failed{SchemeResponse{500, "text/plain", {}, "no thread for the answer"}};
        return finish_answer(*pending, failed);
    }
    thread.value().detach();  // it owns what it uses; the main loop finishes the request
}

std::map<std::string, std::string> asset_headers(std::string_view mime_type = "text/plain") {
    const auto policy = asset_policy_headers(mime_type);
    std::map<std::string, std::string> headers(policy.begin(), policy.end());
    // The pages read files from their own origin: a ranged read is a cross-origin request.
    headers["Access-Control-Allow-Origin"] = std::string(kPageOrigin);
    headers["Access-Control-Expose-Headers"] = "Content-Range, Accept-Ranges";
    return headers;
}

SchemeAnswer asset_failure(int status, std::string text) {
    return SchemeAnswer{SchemeResponse{status, "text/plain", asset_headers(), std::move(text)}};
}

// The answer to an asset request for an admitted file (none: refused). May wait on the file.
SchemeAnswer answer_asset(const std::optional<AdmittedFile>& admitted, const std::optional<std::string>& range) {
    if (!admitted) return asset_failure(403, "not admitted");
    auto opened = open_asset_file(*admitted);
    if (!opened.ok()) return asset_failure(opened.error().key() == "error.asset.changed" ? 403 : 404, "cannot be read");
    AssetFile file = opened.take_value();
    const std::uint64_t size = file.size();
    // A text preview reads the first 256 KiB of a file of any size, and media seek: one byte range
    // is answered with just those bytes.
    const AssetRange plan = asset_range(range ? std::optional<std::string_view>(*range) : std::nullopt, size);
    SchemeAnswer answer{SchemeResponse{plan.status, file.mime_type, asset_headers(file.mime_type), {}}};
    answer.response.headers["Accept-Ranges"] = "bytes";
    if (plan.status == 416) {
        answer.response.headers["Content-Range"] = plan.content_range;
        return answer;
    }
    if (plan.status == 206) {
        answer.response.headers["Content-Range"] = plan.content_range;
        if (!read_asset_range(file, plan.start, plan.length, answer.response.body))
            return asset_failure(500, "the file cannot be read");
        return answer;
    }
    if (!read_asset_range(file, 0, std::min(size, kFirstRead), answer.response.body))
        return asset_failure(500, "the file cannot be read");
    if (size <= kFirstRead) return answer;
    answer.response.body.clear();
    answer.stream = file.release_stream();
    answer.stream_length = size;
    return answer;
}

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
    // On scripts too: a worker (the PDF reader's) runs under the policy its own answer carries.
    response.headers["Content-Security-Policy"] = context_.content_security_policy;
    finish(request, response);
}

void GtkShell::on_asset_request(WebKitURISchemeRequest* request) {
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "OPTIONS") {
        auto headers = asset_headers();
        headers["Access-Control-Allow-Methods"] = "GET";
        headers["Access-Control-Allow-Headers"] = "Range";
        return finish(request, SchemeResponse{204, "text/plain", headers, {}});
    }
    // Only the window's own admissions, looked up in memory here; the file is opened elsewhere.
    auto admitted = asset_scope_->resolve(label_of_request(request), webkit_uri_scheme_request_get_path(request));
    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
    const char* range_header = asked ? soup_message_headers_get_one(asked, "Range") : nullptr;
    std::optional<std::string> range;
    if (range_header) range = range_header;
    answer_later(request, [admitted = std::move(admitted), range = std::move(range)] { return answer_asset(admitted, range); },
                 asset_headers());
}

void GtkShell::on_custom_request(const std::string& scheme, WebKitURISchemeRequest* request) {
    const auto it = handlers_.schemes.find(scheme);
    if (it == handlers_.schemes.end()) return finish(request, not_found());
    SchemeRequest asked;
    asked.uri = webkit_uri_scheme_request_get_uri(request);
    asked.path = webkit_uri_scheme_request_get_path(request);
    asked.window_label = label_of_request(request);
    answer_later(request, [handler = it->second, asked = std::move(asked)] { return SchemeAnswer{handler(asked)}; }, {});
}

}  // namespace brisklet::shell
