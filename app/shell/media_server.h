#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/shell/asset_scope.h"
#include "core/result.h"

namespace brisklet::shell {

// Serves the admitted files of an asset scope to the web view's media player, which plays only
// http, https, file, blob and data URLs. It listens on the loopback interface only, answers only
// requests addressed to its own host and port, and every path starts with a random token of the
// window it was given to, whose admissions it serves:
//   http://127.0.0.1:<port>/<32 hex digits>/<percent-encoded absolute path>
// GET and HEAD; one byte range per request as the asset scheme answers it, the whole file
// streamed in pieces otherwise. Runs on a thread and main context of its own, so that a file
// that does not answer holds up only its own answer, never a window.
class MediaServer {
public:
    explicit MediaServer(std::shared_ptr<const AssetScope> scope);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // Starts listening (once) and answers the base URL of the window's files, the same for every
    // call with that window; "error.window.create" with `detail` when the server cannot start.
    Result<std::string> base_for(const std::string& window);
    // The window's token answers nothing from now on.
    void forget(const std::string& window);

    struct State;

private:
    Result<int> start();
    std::shared_ptr<State> state_;
};

}  // namespace brisklet::shell
