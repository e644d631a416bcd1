#pragma once

#include <cstdint>
#include <string>

#include "app/shell/asset_scope.h"
#include "core/result.h"

typedef struct _SoupServer SoupServer;

namespace brisklet::shell {

// Serves the admitted files of an asset scope to the web view's media player, which plays only
// http, https, file, blob and data URLs. It listens on the loopback interface only, and every
// path starts with a random token that only the pages are given:
//   http://127.0.0.1:<port>/<32 hex digits>/<percent-encoded absolute path>
// GET and HEAD; one byte range per request as the asset scheme answers it, the whole file
// streamed in pieces otherwise. Runs on the thread-default main context of the caller of start().
class MediaServer {
public:
    explicit MediaServer(const AssetScope& scope);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // Starts listening (once; later calls answer the same base): the base URL the file paths are
    // appended to, or "error.window.create" with `detail`.
    Result<std::string> start();

private:
    friend struct MediaServerAccess;
    const AssetScope& scope_;
    SoupServer* server_ = nullptr;
    std::string base_;
    std::string token_;
};

}  // namespace brisklet::shell
