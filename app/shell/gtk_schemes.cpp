// The custom schemes: the pages' own (the embedded front end), the asset scheme (files admitted
// at run time) and the schemes the program registers (ling). The pages' own answer from memory on
// the main loop; the others read files, so they answer from the answer pool and the main loop only
// finishes the request, with an error once the answer is overdue. A whole file goes out as a stream
// whose pieces are read on the pool too.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>

#include "app/shell/answer_pool.h"
#include "app/shell/asset_file.h"
#include "app/shell/asset_range.h"
#include "app/shell/gtk_records.h"
#include "app/shell/piece_stream.h"

namespace brisklet::shell {
namespace {

// A whole-file answer first reads this much, so that a file that does not answer is told apart
// before the answer starts; smaller files go out from memory.
constexpr std::uint64_t kFirstRead = 64 * 1024;

struct SchemeBinding {
    GtkShell* shell;
    std::string scheme;
};

// An answer made on a worker: a response, or for a whole file its first bytes (in the body) and
// the file the rest is read from.
struct SchemeAnswer {
    SchemeResponse response;
    std::shared_ptr<AssetFile> file{};  // let go of on a worker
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

// Finishes the request with the answer, on the main loop; a whole file stops going out once `dropped`.
void finish_answer(const std::shared_ptr<AnswerPool>& pool, const std::string& key, WebKitURISchemeRequest* request,
                   SchemeAnswer& answer, std::function<bool()> dropped) {
    const SchemeResponse& r = answer.response;
    if (!answer.file) return finish(request, r);
    PieceReader reader = [file = answer.file](std::uint64_t offset, std::uint64_t length) -> std::optional<std::string> {
        std::string bytes;
        if (!read_asset_range(*file, offset, length, bytes)) return std::nullopt;
        return bytes;
    };
    GInputStream* stream = piece_stream_new(pool, key, std::move(reader), 0, answer.stream_length, r.body,
                                            kAnswerDeadline, std::move(dropped));
    respond(request, stream, static_cast<gint64>(answer.stream_length), r.status, r.mime_type, r.headers);
    g_object_unref(stream);
}

// Makes the answer on the pool (its work keyed by `key`, reading on the drive of `reads`) and
// finishes the request on the main loop: with the answer, with 504 once it is overdue (a late
// answer is dropped) or at once when the drive is known not to answer, or with 503 at once when
// the pool is full.
void answer_later(const std::shared_ptr<AnswerPool>& pool, WebKitURISchemeRequest* asked, const std::string& key,
                  const std::string& reads, std::function<SchemeAnswer()> work,
                  std::map<std::string, std::string> failure_headers, std::function<bool()> dropped = {}) {
    if (!reads.empty() && !pool->drive_answers(reads))
        return finish(asked, SchemeResponse{504, "text/plain", std::move(failure_headers), "the file does not answer"});
    // Held by the overdue answer until the answer is settled: the delivery, made on a worker,
    // names the request without holding it, so that it is never let go of there.
    std::shared_ptr<WebKitURISchemeRequest> request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(asked)), g_object_unref);
    auto deliver = [pool, key, asked, work = std::move(work), dropped = std::move(dropped)]() -> AnswerPool::Delivery {
        return [pool, key, asked, answer = work(), dropped]() mutable { finish_answer(pool, key, asked, answer, dropped); };
    };
    auto overdue = [request, failure_headers] {
        finish(request.get(), SchemeResponse{504, "text/plain", failure_headers, "the file does not answer"});
    };
    if (!pool->answer(nullptr, key, AnswerPool::Admit::kRefuseWhenFull, kAnswerDeadline, std::move(deliver),
                      std::move(overdue), reads))
        finish(asked, SchemeResponse{503, "text/plain", std::move(failure_headers), "too many files are being read"});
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

// The answer to an asset request for an admitted file, made on a worker of `pool`. May wait on the file.
SchemeAnswer answer_asset(const std::shared_ptr<AnswerPool>& pool, const std::string& key, const AdmittedFile& admitted,
                          const std::optional<std::string>& range) {
    auto opened = open_asset_file(admitted);
    if (!opened.ok()) return asset_failure(opened.error().key() == "error.asset.changed" ? 403 : 404, "cannot be read");
    AssetFile file = opened.take_value();
    const std::uint64_t size = file.size();
    // The PDF reader asks for the pieces it needs at once: several ranges in one answer.
    if (const auto parts = asset_ranges(range ? std::optional<std::string_view>(*range) : std::nullopt, size)) {
        SchemeAnswer answer{SchemeResponse{416, file.mime_type, asset_headers(file.mime_type), {}}};
        answer.response.headers["Accept-Ranges"] = "bytes";
        if (parts->empty()) {
            answer.response.headers["Content-Range"] = "bytes */" + std::to_string(size);
            return answer;
        }
        auto read = read_asset_parts(file, *parts);
        if (!read) return asset_failure(500, "the file cannot be read");
        answer.response.status = 206;
        answer.response.mime_type = std::move(read->type);
        answer.response.body = std::move(read->body);
        return answer;
    }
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
            return asset_failure(changed_since_admission(file) ? 403 : 500, "the file cannot be read");
        return answer;
    }
    if (!read_asset_range(file, 0, std::min(size, kFirstRead), answer.response.body))
        return asset_failure(500, "the file cannot be read");
    if (size <= kFirstRead) return answer;
    answer.file = held_by_workers(pool, key, std::move(file));
    answer.stream_length = size;
    return answer;
}

// The first segment of a request path, percent-decoded ("/tabby%2Fwalk%2F3" gives "tabby"): what
// a registered scheme's files come from (a ling form's folder), so that one page's many requests
// to one source share a slot of the pool instead of filling it.
std::string first_segment(const std::string& path) {
    gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr);
    std::string text = decoded ? decoded : path;
    g_free(decoded);
    const auto start = text.find_first_not_of('/');
    if (start == std::string::npos) return {};
    return text.substr(start, text.find('/', start) - start);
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
    // Only the window's own admissions, looked up in memory here; the file is opened on the pool.
    const std::string label = label_of_request(request);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    auto admitted = asset_scope_->resolve(label, path);
    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
    const char* range_header = asked ? soup_message_headers_get_one(asked, "Range") : nullptr;
    std::optional<std::string> range;
    if (range_header) range = range_header;
    if (!admitted) return finish(request, asset_failure(403, "not admitted").response);
    const std::string key = admitted->path.string();
    answer_later(
        answer_pool_, request, key, key,
        [pool = answer_pool_, key, admitted = *admitted, range = std::move(range)] { return answer_asset(pool, key, admitted, range); },
        asset_headers(), [dropped = watch_asset_stream(label, path)] { return *dropped; });
}

void GtkShell::on_custom_request(const std::string& scheme, WebKitURISchemeRequest* request) {
    const auto it = handlers_.schemes.find(scheme);
    if (it == handlers_.schemes.end()) return finish(request, not_found());
    SchemeRequest asked;
    asked.uri = webkit_uri_scheme_request_get_uri(request);
    asked.path = webkit_uri_scheme_request_get_path(request);
    asked.window_label = label_of_request(request);
    // A request that reads no file is answered here and now, whatever the workers are held by.
    const auto reads_of = handlers_.scheme_reads.find(scheme);
    std::string reads;
    if (reads_of != handlers_.scheme_reads.end()) {
        const auto read = reads_of->second(asked);
        if (!read) return finish(request, it->second(asked));
        reads = *read;
    }
    const std::string key = scheme + ":" + first_segment(asked.path);
    const auto policy = asset_policy_headers("text/plain");
    // Our pages read a failure as they read the files, so that they see why a file did not come.
    std::map<std::string, std::string> failure_headers(policy.begin(), policy.end());
    failure_headers["Access-Control-Allow-Origin"] = std::string(kPageOrigin);
    answer_later(answer_pool_, request, key, reads, [handler = it->second, asked = std::move(asked)] { return SchemeAnswer{handler(asked)}; },
                 std::move(failure_headers));
}

}  // namespace brisklet::shell
