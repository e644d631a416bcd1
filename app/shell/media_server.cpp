#include "app/shell/media_server.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "app/shell/asset_file.h"
#include "app/shell/asset_range.h"
#include "core/blake3/blake3.h"
#include "platform/random.h"

namespace brisklet::shell {
namespace {

constexpr gsize kPiece = 256 * 1024;  // bytes read and queued at a time for a whole-file answer

void plain(SoupServerMessage* message, guint status) {
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "", 0);
}

// A whole file going out piece by piece: the next piece is read when the last one was written.
struct Streaming {
    AssetFile file;
    std::uint64_t left = 0;
};

void append_piece(SoupServerMessage* message, Streaming* streaming) {
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    if (streaming->left == 0) {
        soup_message_body_complete(body);
        return;
    }
    std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, streaming->left)), '\0');
    gsize read = 0;
    if (!g_input_stream_read_all(streaming->file.stream, piece.data(), piece.size(), &read, nullptr, nullptr) ||
        read == 0) {
        // The file shrank or cannot be read: the promised length cannot be met, so the
        // connection ends short and the player sees the error.
        streaming->left = 0;
        soup_message_body_complete(body);
        return;
    }
    streaming->left -= read;
    soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(), read);
}

void on_wrote_chunk(SoupServerMessage* message, gpointer data) {
    append_piece(message, static_cast<Streaming*>(data));
}

void on_finished(SoupServerMessage*, gpointer data) { delete static_cast<Streaming*>(data); }

}  // namespace

struct MediaServerAccess {
    static void answer(const MediaServer& server, SoupServerMessage* message) {
        const std::string_view method = soup_server_message_get_method(message);
        if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) return plain(message, SOUP_STATUS_METHOD_NOT_ALLOWED);
        // The path as it was sent, still percent-encoded: "/<token>/<encoded absolute path>".
        const std::string_view path = g_uri_get_path(soup_server_message_get_uri(message));
        const std::string prefix = "/" + server.token_ + "/";
        if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix)
            return plain(message, SOUP_STATUS_NOT_FOUND);
        const auto file_path = server.scope_.resolve(path.substr(prefix.size() - 1));
        if (!file_path) return plain(message, SOUP_STATUS_NOT_FOUND);
        auto streaming = std::make_unique<Streaming>();
        AssetFile& file = streaming->file;
        open_asset_file(*file_path, file);
        if (file.stream == nullptr) return plain(message, SOUP_STATUS_NOT_FOUND);

        SoupMessageHeaders* asked = soup_server_message_get_request_headers(message);
        const char* range_header = soup_message_headers_get_one(asked, "Range");
        const AssetRange plan =
            asset_range(range_header ? std::optional<std::string_view>(range_header) : std::nullopt, file.size);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        soup_message_headers_append(headers, "Accept-Ranges", "bytes");
        if (!plan.content_range.empty()) soup_message_headers_append(headers, "Content-Range", plan.content_range.c_str());
        const char* type = file.mime_type.empty() ? "application/octet-stream" : file.mime_type.c_str();
        soup_server_message_set_status(message, static_cast<guint>(plan.status), nullptr);
        if (plan.status == 416) return soup_server_message_set_response(message, type, SOUP_MEMORY_STATIC, "", 0);
        if (method == SOUP_METHOD_HEAD) {
            soup_message_headers_set_content_type(headers, type, nullptr);
            soup_message_headers_set_content_length(headers, static_cast<goffset>(plan.length));
            return;
        }
        if (plan.status == 206) {
            std::string bytes;
            if (!read_asset_range(file, plan.start, plan.length, bytes))
                return plain(message, SOUP_STATUS_INTERNAL_SERVER_ERROR);
            return soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, bytes.data(), bytes.size());
        }
        soup_message_headers_set_content_type(headers, type, nullptr);
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CONTENT_LENGTH);
        soup_message_headers_set_content_length(headers, static_cast<goffset>(file.size));
        soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
        streaming->left = file.size;
        Streaming* owned = streaming.release();
        g_signal_connect(message, "wrote-chunk", G_CALLBACK(on_wrote_chunk), owned);
        g_signal_connect(message, "finished", G_CALLBACK(on_finished), owned);
        append_piece(message, owned);
    }
};

namespace {

void on_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    MediaServerAccess::answer(*static_cast<const MediaServer*>(data), message);
}

}  // namespace

MediaServer::MediaServer(const AssetScope& scope) : scope_(scope) {}

MediaServer::~MediaServer() {
    if (server_) {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
}

Result<std::string> MediaServer::start() {
    if (server_) return base_;
    std::array<std::uint8_t, 16> random{};
    if (!platform::fill_random(random))
        return Message("error.window.create").with("detail", "no random source for the media server");
    token_ = blake3::to_hex(random);
    SoupServer* server = soup_server_new("server-header", nullptr, nullptr);
    soup_server_add_handler(server, nullptr, on_request, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        Message failed = Message("error.window.create").with("detail", error ? error->message : "the media server cannot listen");
        if (error) g_error_free(error);
        g_object_unref(server);
        return failed;
    }
    GSList* uris = soup_server_get_uris(server);
    const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (port <= 0) {
        g_object_unref(server);
        return Message("error.window.create").with("detail", "the media server has no port");
    }
    server_ = server;
    base_ = "http://127.0.0.1:" + std::to_string(port) + "/" + token_ + "/";
    return base_;
}

}  // namespace brisklet::shell
