#include "app/shell/media_server.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/asset_file.h"
#include "app/shell/asset_range.h"
#include "app/shell/piece_stream.h"
#include "app/shell/shell.h"
#include "base/text.h"
#include "platform/random.h"
#include "platform/worker_thread.h"

namespace brisklet::shell {

namespace {
struct MediaRequest;
}  // namespace

// Shared by the owner and the server's thread, which may outlive the owner when a file holds it.
struct MediaServer::State {
    std::shared_ptr<const AssetScope> scope;
    std::shared_ptr<AnswerPool> pool;
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::string> windows;  // token -> window label
    int port = 0;        // once listening
    bool ended = false;  // the thread has finished
    std::optional<Message> failure;
    GMainContext* context = nullptr;  // the thread's; held by the thread until it ends
    GMainLoop* loop = nullptr;
    platform::WorkerThread thread;
    std::vector<std::weak_ptr<MediaRequest>> answers;  // in flight; on the server's thread only
};

namespace {

using State = MediaServer::State;

constexpr auto kStopWait = std::chrono::seconds(2);

// One read of a whole file going out gathers this much at most, piece by piece, and hands back
// what it has after kBatchTime: few trips between the server and the workers for a file that
// reads fast, and a worker never held long by one that reads slowly.
constexpr std::uint64_t kBatchBytes = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kBatchTime{100};
// Reads made ahead of the socket: the next read starts while fewer chunks than this wait to be sent.
constexpr int kChunksAhead = 2;

void plain(SoupServerMessage* message, guint status) {
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "", 0);
}

// One request being answered, on the server's thread only (but `dropped`). The message is touched
// only while it is not finished; the file is read on the pool.
struct MediaRequest {
    enum class Phase { waiting, answered, streaming };

    SoupServerMessage* message = nullptr;
    std::shared_ptr<AnswerPool> pool;
    std::string key;     // the file's path: work for it shares a slot
    std::string window;  // the window asking, and the path it named
    std::string path;
    Phase phase = Phase::waiting;
    bool gone = false;   // finished, or the client left
    // Its window no longer admits the file: set on the server's thread, read by its workers.
    std::atomic<bool> dropped = false;
    std::shared_ptr<AssetFile> file;  // for a whole file still going out
    std::uint64_t offset = 0;
    std::uint64_t left = 0;
    bool reading = false;
    bool complete = false;  // the body has its end
    int queued = 0;         // chunks appended, not yet sent
};

using Request = std::shared_ptr<MediaRequest>;

// What a worker found for the request: the status, the headers and the body or its first piece.
struct MediaReply {
    guint status = SOUP_STATUS_NOT_FOUND;
    std::string type;
    bool bare = false;  // a plain failure, no file's headers
    std::vector<std::pair<std::string, std::string>> headers{};
    std::optional<std::uint64_t> head_length{};  // a HEAD answer's length
    std::string body{};
    std::shared_ptr<AssetFile> file{};  // the rest of a whole file is read from it
    std::uint64_t size = 0;
};

MediaReply plain_reply(guint status) { return MediaReply{status, "text/plain", true}; }

// Opens the file and reads what the answer starts with. On a worker: may wait on the file.
MediaReply make_reply(const std::shared_ptr<AnswerPool>& pool, const std::string& key, const AdmittedFile& admitted,
                      const std::optional<std::string>& range, bool head) {
    auto opened = open_asset_file(admitted);
    if (!opened.ok()) return plain_reply(SOUP_STATUS_NOT_FOUND);
    AssetFile file = opened.take_value();
    const std::optional<std::string_view> asked = range ? std::optional<std::string_view>(*range) : std::nullopt;
    // A HEAD request is answered as for one range: what several would hold is not read to say it.
    const auto parts = head ? std::nullopt : asset_ranges(asked, file.size());
    AssetRange plan;
    if (parts) plan.status = parts->empty() ? 416 : 206;
    else plan = asset_range(asked, file.size());
    MediaReply reply{static_cast<guint>(plan.status), file.mime_type, false};
    for (const auto& [name, value] : asset_policy_headers(file.mime_type)) reply.headers.emplace_back(name, value);
    // The pages read a whole large file from here, from their own origin, as they read it by the asset scheme.
    reply.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
    reply.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    // A file is read where it lies: the web view's disk cache would write and hash every byte again.
    reply.headers.emplace_back("Cache-Control", "no-store");
    // The PDF reader asks for the pieces it needs at once: several ranges in one answer.
    if (parts) {
        if (parts->empty()) {
            reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file.size()));
            return reply;
        }
        auto read = read_asset_parts(file, *parts);
        if (!read) return plain_reply(SOUP_STATUS_INTERNAL_SERVER_ERROR);
        reply.type = std::move(read->type);
        reply.body = std::move(read->body);
        return reply;
    }
    if (!plan.content_range.empty()) reply.headers.emplace_back("Content-Range", plan.content_range);
    if (plan.status == 416) return reply;
    if (head) {
        reply.head_length = plan.length;
        return reply;
    }
    if (plan.status == 206) {
        if (!read_asset_range(file, plan.start, plan.length, reply.body)) return plain_reply(SOUP_STATUS_INTERNAL_SERVER_ERROR);
        return reply;
    }
    reply.size = file.size();
    if (!read_asset_range(file, 0, std::min(kStreamPiece, reply.size), reply.body))
        return plain_reply(SOUP_STATUS_INTERNAL_SERVER_ERROR);
    if (reply.body.size() < reply.size) reply.file = held_by_workers(pool, key, std::move(file));
    return reply;
}

// Ends a whole-file answer: short of its length when bytes are left, so the player sees the error.
void end_body(MediaRequest& request) {
    const bool short_of_length = request.left > 0;
    request.left = 0;
    request.file.reset();
    if (std::exchange(request.complete, true)) return;
    soup_message_body_complete(soup_server_message_get_response_body(request.message));
    soup_server_message_unpause(request.message);
    // The answer's end goes out as the end of the connection: kept open, it leaves the client
    // waiting for the promised rest for ever.
    if (short_of_length)
        if (GSocket* socket = soup_server_message_get_socket(request.message))
            g_socket_shutdown(socket, FALSE, TRUE, nullptr);
}

// Reads the next bytes of a whole-file answer on the pool while few chunks wait to be sent; the
// answer waits, paused, when nothing is left to send.
void read_next_piece(const Request& request) {
    if (request->gone || request->reading || request->complete) return;
    if (request->left == 0) return end_body(*request);
    if (request->queued >= kChunksAhead) return;
    request->reading = true;
    const std::uint64_t at = request->offset;
    const std::uint64_t length = std::min(kBatchBytes, request->left);
    auto work = [request, file = request->file, at, length]() -> AnswerPool::Delivery {
        std::string piece;
        const auto start = std::chrono::steady_clock::now();
        while (piece.size() < length && !request->dropped) {
            std::string more;
            if (!read_asset_range(*file, at + piece.size(), std::min<std::uint64_t>(kStreamPiece, length - piece.size()), more) ||
                more.empty())
                break;
            piece += more;
            if (std::chrono::steady_clock::now() - start >= kBatchTime) break;
        }
        return [request, piece = std::move(piece)] {
            request->reading = false;
            if (request->gone || request->dropped) return;
            // The file shrank or cannot be read: the promised length cannot be met.
            if (piece.empty()) return end_body(*request);
            request->offset += piece.size();
            request->left -= std::min<std::uint64_t>(request->left, piece.size());
            auto* held = new std::string(std::move(piece));
            GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                                       [](gpointer data) { delete static_cast<std::string*>(data); }, held);
            soup_message_body_append_bytes(soup_server_message_get_response_body(request->message), bytes);
            g_bytes_unref(bytes);
            ++request->queued;
            soup_server_message_unpause(request->message);
            read_next_piece(request);
        };
    };
    auto overdue = [request] {
        request->reading = false;
        if (!request->gone && !request->dropped) end_body(*request);
    };
    if (!request->pool->answer(g_main_context_get_thread_default(), request->key, AnswerPool::Admit::kAlways,
                               kAnswerDeadline, std::move(work), std::move(overdue), request->key)) {
        request->reading = false;
        end_body(*request);
    }
}

void on_wrote_chunk(SoupServerMessage*, gpointer data) {
    const Request& request = *static_cast<Request*>(data);
    if (request->queued > 0) --request->queued;
    read_next_piece(request);
}

void on_finished(SoupServerMessage*, gpointer data) {
    MediaRequest& request = **static_cast<Request*>(data);
    request.gone = true;
    request.file.reset();
}

void free_request(gpointer data, GClosure*) { delete static_cast<Request*>(data); }

// Starts the answer the worker made; on the server's thread.
void start_answer(const Request& request, MediaReply& reply) {
    if (request->gone || request->dropped) return;
    request->phase = MediaRequest::Phase::answered;
    SoupServerMessage* message = request->message;
    soup_server_message_unpause(message);
    if (reply.bare) return plain(message, reply.status);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    const char* type = reply.type.c_str();
    soup_server_message_set_status(message, reply.status, nullptr);
    if (reply.head_length) {
        soup_message_headers_set_content_type(headers, type, nullptr);
        soup_message_headers_set_content_length(headers, static_cast<goffset>(*reply.head_length));
        return;
    }
    if (reply.status != SOUP_STATUS_OK)
        return soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, reply.body.data(), reply.body.size());
    soup_message_headers_set_content_type(headers, type, nullptr);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CONTENT_LENGTH);
    soup_message_headers_set_content_length(headers, static_cast<goffset>(reply.size));
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    soup_message_body_set_accumulate(body, FALSE);
    soup_message_body_append(body, SOUP_MEMORY_COPY, reply.body.data(), reply.body.size());
    request->queued = 1;
    request->offset = reply.body.size();
    request->left = reply.size - std::min<std::uint64_t>(reply.size, reply.body.size());
    request->file = std::move(reply.file);
    if (request->left == 0) {
        request->complete = true;
        return soup_message_body_complete(body);
    }
    request->phase = MediaRequest::Phase::streaming;
    g_signal_connect_data(message, "wrote-chunk", G_CALLBACK(on_wrote_chunk), new Request(request), free_request,
                          GConnectFlags(0));
    read_next_piece(request);
}

// Ends an answer for a file its window no longer admits, as a request made now would be: one not
// yet begun with 404, a whole file going out short, its connection closed, a read in hand stopping
// at its next piece.
void drop(const Request& request) {
    if (request->gone || request->dropped) return;
    request->dropped = true;
    switch (request->phase) {
    case MediaRequest::Phase::waiting:
        soup_server_message_unpause(request->message);
        return plain(request->message, SOUP_STATUS_NOT_FOUND);
    case MediaRequest::Phase::streaming:
        return end_body(*request);
    case MediaRequest::Phase::answered:
        return;  // its body is in memory already
    }
}

// Whether the request names this server as it is reached: a page elsewhere that a name resolves
// to the loopback address (DNS rebinding) sends its own host.
bool own_host(SoupServerMessage* message, int port) {
    const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Host");
    if (host == nullptr) return false;
    const std::string suffix = ":" + std::to_string(port);
    const std::string_view asked(host);
    return asked == "127.0.0.1" + suffix || asked == "localhost" + suffix;
}

// The pages' ranged reads of an admitted file: a Range header that asks for several ranges makes
// the pages' request one the web view asks leave for first. Only the pages' origin is let read.
void allow_ranges(SoupServerMessage* message) {
    SoupMessageHeaders* asked = soup_server_message_get_request_headers(message);
    const char* origin = soup_message_headers_get_one(asked, "Origin");
    if (origin == nullptr || std::string_view(origin) != kPageOrigin) return plain(message, SOUP_STATUS_FORBIDDEN);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "GET, HEAD");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Range");
    soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
    soup_server_message_set_status(message, SOUP_STATUS_NO_CONTENT, nullptr);
}

// Checks the request from memory on the server's thread; the file is opened and read on the pool,
// the message paused meanwhile, so that a file that does not answer holds up only its own answer.
void answer(State& state, SoupServerMessage* message) {
    if (!own_host(message, state.port)) return plain(message, 421);
    const std::string_view method = soup_server_message_get_method(message);
    const bool preflight = method == SOUP_METHOD_OPTIONS;
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD && !preflight)
        return plain(message, SOUP_STATUS_METHOD_NOT_ALLOWED);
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
    if (preflight) return allow_ranges(message);
    if (!state.pool->drive_answers(admitted->path.string())) return plain(message, SOUP_STATUS_GATEWAY_TIMEOUT);

    const char* range_header = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Range");
    std::optional<std::string> range;
    if (range_header) range = range_header;
    auto request = std::make_shared<MediaRequest>();
    request->message = message;
    request->pool = state.pool;
    request->key = admitted->path.string();
    request->window = window;
    request->path = path.substr(slash);
    g_signal_connect_data(message, "finished", G_CALLBACK(on_finished), new Request(request), free_request,
                          GConnectFlags(0));
    auto work = [request, admitted = *admitted, range = std::move(range),
                 head = method == SOUP_METHOD_HEAD]() -> AnswerPool::Delivery {
        if (request->dropped) return nullptr;
        auto reply = make_reply(request->pool, request->key, admitted, range, head);
        return [request, reply = std::move(reply)]() mutable { start_answer(request, reply); };
    };
    auto overdue = [request] {
        if (request->gone || request->dropped) return;
        request->phase = MediaRequest::Phase::answered;
        soup_server_message_unpause(request->message);
        plain(request->message, SOUP_STATUS_GATEWAY_TIMEOUT);
    };
    if (!state.pool->answer(g_main_context_get_thread_default(), request->key, AnswerPool::Admit::kRefuseWhenFull,
                            kAnswerDeadline, std::move(work), std::move(overdue), request->key))
        return plain(message, SOUP_STATUS_SERVICE_UNAVAILABLE);
    soup_server_message_pause(message);
    std::erase_if(state.answers, [](const auto& held) { return held.expired(); });
    state.answers.push_back(request);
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

struct DropJob {
    std::shared_ptr<State> state;
    std::string window;
};

gboolean drop_answers(gpointer data) {
    const DropJob& job = *static_cast<DropJob*>(data);
    std::vector<Request> dropped;
    for (const auto& held : job.state->answers)
        if (auto request = held.lock(); request && request->window == job.window &&
                                        !job.state->scope->resolve(job.window, request->path))
            dropped.push_back(std::move(request));
    for (const auto& request : dropped) drop(request);
    return G_SOURCE_REMOVE;
}

void free_drop_job(gpointer data) { delete static_cast<DropJob*>(data); }

gboolean quit_loop(gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
}

}  // namespace

MediaServer::MediaServer(std::shared_ptr<const AssetScope> scope, std::shared_ptr<AnswerPool> pool)
    : state_(std::make_shared<State>()) {
    state_->scope = std::move(scope);
    state_->pool = std::move(pool);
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
    // The thread reads no file, so it ends at once; should it not, it owns its state and ends on its own.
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

void MediaServer::end_dropped(const std::string& window) {
    GMainContext* context = nullptr;
    {
        std::lock_guard guard(state_->lock);
        if (state_->context) context = g_main_context_ref(state_->context);
    }
    if (context == nullptr) return;  // not listening: nothing in flight
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, drop_answers, new DropJob{state_, window}, free_drop_job);
    g_main_context_unref(context);
}

}  // namespace brisklet::shell
