#include "app/shell/media_server.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/shell/asset_file.h"
#include "app/shell/asset_range.h"
#include "base/text.h"
#include "platform/random.h"
#include "platform/worker_thread.h"

namespace brisklet::shell {

// Shared by the owner and the server's thread, which may outlive the owner when a file holds it.
struct MediaServer::State {
    std::shared_ptr<const AssetScope> scope;
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::string> windows;  // token -> window label
    int port = 0;        // once listening
    bool ended = false;  // the thread has finished
    std::optional<Message> failure;
    GMainContext* context = nullptr;  // the thread's; held by the thread until it ends
    GMainLoop* loop = nullptr;
    platform::WorkerThread thread;
};

namespace {

using State = MediaServer::State;

constexpr gsize kPiece = 256 * 1024;  // bytes read and queued at a time for a whole-file answer
constexpr auto kStopWait = std::chrono::seconds(2);

void plain(SoupServerMessage* message, guint status) {
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "", 0);
}

// A whole file going out piece by piece: the next piece is read when the last one was written.
struct Streaming {
    AssetFile file;
    std::uint64_t offset = 0;
    std::uint64_t left = 0;
};

void append_piece(SoupServerMessage* message, Streaming* streaming) {
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    if (streaming->left == 0) {
        soup_message_body_complete(body);
        return;
    }
    std::string piece;
    if (!read_asset_range(streaming->file, streaming->offset, std::min<std::uint64_t>(kPiece, streaming->left), piece) ||
        piece.empty()) {
        // The file shrank or cannot be read: the promised length cannot be met, so the
        // connection ends short and the player sees the error.
        streaming->left = 0;
        soup_message_body_complete(body);
        return;
    }
    streaming->offset += piece.size();
    streaming->left -= piece.size();
    soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(), piece.size());
}

void on_wrote_chunk(SoupServerMessage* message, gpointer data) {
    append_piece(message, static_cast<Streaming*>(data));
}

void on_finished(SoupServerMessage*, gpointer data) { delete static_cast<Streaming*>(data); }

// Whether the request names this server as it is reached: a page elsewhere that a name resolves
// to the loopback address (DNS rebinding) sends its own host.
bool own_host(SoupServerMessage* message, int port) {
    const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Host");
    if (host == nullptr) return false;
    const std::string suffix = ":" + std::to_string(port);
    const std::string_view asked(host);
    return asked == "127.0.0.1" + suffix || asked == "localhost" + suffix;
}

void answer(State& state, SoupServerMessage* message) {
    if (!own_host(message, state.port)) return plain(message, 421);
    const std::string_view method = soup_server_message_get_method(message);
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) return plain(message, SOUP_STATUS_METHOD_NOT_ALLOWED);
    // The path as it was sent, still percent-encoded: "/<token>/<encoded absolute path>".
    const std::string_view path = g_uri_get_path(soup_server_message_get_uri(message));
    if (path.size() < 2 || path.front() != '/') return plain(message, SOUP_STATUS_NOT_FOUND);
    const auto slash = path.find('/', 1);
    if (slash == std::string_view::npos) return plain(message, SOUP_STATUS_NOT_FOUND);
    std::string window;
    {
        std::lock_guard guard(state.lock);
        const auto it = state.windows.find(std::string(path.substr(1, slash - 1)));
        if (it == state.windows.end()) return plain(message, SOUP_STATUS_NOT_FOUND);
        window = it->second;
    }
    const auto admitted = state.scope->resolve(window, path.substr(slash));
    if (!admitted) return plain(message, SOUP_STATUS_NOT_FOUND);
    auto opened = open_asset_file(*admitted);
    if (!opened.ok()) return plain(message, SOUP_STATUS_NOT_FOUND);
    auto streaming = std::make_unique<Streaming>(Streaming{opened.take_value()});
    AssetFile& file = streaming->file;

    SoupMessageHeaders* asked = soup_server_message_get_request_headers(message);
    const char* range_header = soup_message_headers_get_one(asked, "Range");
    const AssetRange plan =
        asset_range(range_header ? std::optional<std::string_view>(range_header) : std::nullopt, file.size());
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    for (const auto& [name, value] : asset_policy_headers(file.mime_type)) soup_message_headers_append(headers, name.c_str(), value.c_str());
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    if (!plan.content_range.empty()) soup_message_headers_append(headers, "Content-Range", plan.content_range.c_str());
    const char* type = file.mime_type.c_str();
    soup_server_message_set_status(message, static_cast<guint>(plan.status), nullptr);
    if (plan.status == 416) return soup_server_message_set_response(message, type, SOUP_MEMORY_STATIC, "", 0);
    if (method == SOUP_METHOD_HEAD) {
        soup_message_headers_set_content_type(headers, type, nullptr);
        soup_message_headers_set_content_length(headers, static_cast<goffset>(plan.length));
        return;
    }
    if (plan.status == 206) {
        std::string bytes;
        if (!read_asset_range(file, plan.start, plan.length, bytes)) return plain(message, SOUP_STATUS_INTERNAL_SERVER_ERROR);
        return soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, bytes.data(), bytes.size());
    }
    soup_message_headers_set_content_type(headers, type, nullptr);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CONTENT_LENGTH);
    soup_message_headers_set_content_length(headers, static_cast<goffset>(file.size()));
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
    streaming->left = file.size();
    Streaming* owned = streaming.release();
    g_signal_connect(message, "wrote-chunk", G_CALLBACK(on_wrote_chunk), owned);
    g_signal_connect(message, "finished", G_CALLBACK(on_finished), owned);
    append_piece(message, owned);
}

void on_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    answer(*static_cast<State*>(data), message);
}

// The server's thread: listens, says on which port, and turns its own context until told to stop.
void serve(const std::shared_ptr<State>& state) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    SoupServer* server = soup_server_new("server-header", nullptr, nullptr);
    soup_server_add_handler(server, nullptr, on_request, state.get(), nullptr);
    GError* error = nullptr;
    int port = -1;
    if (soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        GSList* uris = soup_server_get_uris(server);
        port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    {
        std::lock_guard guard(state->lock);
        if (port > 0) {
            state->port = port;
            state->context = g_main_context_ref(context);
            state->loop = g_main_loop_ref(loop);
        } else {
            state->failure = Message("error.window.create")
                                 .with("detail", error ? error->message : "the media server cannot listen");
        }
    }
    if (error) g_error_free(error);
    state->changed.notify_all();
    if (port > 0) g_main_loop_run(loop);
    soup_server_disconnect(server);
    g_object_unref(server);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    {
        std::lock_guard guard(state->lock);
        state->ended = true;
    }
    state->changed.notify_all();
}

gboolean quit_loop(gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
}

}  // namespace

MediaServer::MediaServer(std::shared_ptr<const AssetScope> scope) : state_(std::make_shared<State>()) {
    state_->scope = std::move(scope);
}

MediaServer::~MediaServer() {
    std::unique_lock guard(state_->lock);
    if (state_->loop == nullptr) return;
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, quit_loop, g_main_loop_ref(state_->loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
    g_source_attach(source, state_->context);
    g_source_unref(source);
    const bool ended = state_->changed.wait_for(guard, kStopWait, [&] { return state_->ended; });
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    state_->loop = nullptr;
    state_->context = nullptr;
    platform::WorkerThread thread = std::move(state_->thread);
    guard.unlock();
    if (ended) thread.join();
    // A read that does not come back holds the thread: it owns its state and ends on its own.
    else thread.detach();
}

Result<int> MediaServer::start() {
    std::unique_lock guard(state_->lock);
    if (state_->port > 0) return state_->port;
    if (state_->failure) return *state_->failure;
    if (!state_->thread.joinable()) {
        auto thread = platform::start_thread("media server", [state = state_] { serve(state); });
        if (!thread.ok())
            return Message("error.window.create").with("detail", "the media server has no thread");
        state_->thread = std::move(thread.value());
    }
    state_->changed.wait(guard, [&] { return state_->port > 0 || state_->failure.has_value(); });
    if (state_->failure) return *state_->failure;
    return state_->port;
}

Result<std::string> MediaServer::base_for(const std::string& window) {
    const int port = TRY(start());
    std::lock_guard guard(state_->lock);
    for (const auto& [token, label] : state_->windows)
        if (label == window) return "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/";
    std::array<std::uint8_t, 16> random{};
    if (!platform::fill_random(random))
        return Message("error.window.create").with("detail", "no random source for the media server");
    const std::string token = lower_hex(random);
    state_->windows[token] = window;
    return "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/";
}

void MediaServer::forget(const std::string& window) {
    std::lock_guard guard(state_->lock);
    std::erase_if(state_->windows, [&](const auto& entry) { return entry.second == window; });
}

}  // namespace brisklet::shell
