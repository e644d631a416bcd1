#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/shell/answer_pool.h"
#include "app/shell/asset_scope.h"
#include "core/result.h"

namespace brisklet::shell {

// Serves the admitted files of an asset scope to the web view's media player, which plays only
// http, https, file, blob and data URLs. It listens on the loopback interface only, answers only
// requests addressed to its own host and port, and every path starts with a random token of the
// window it was given to, whose admissions it serves:
//   http://127.0.0.1:<port>/<32 hex digits>/<percent-encoded absolute path>
// GET and HEAD; byte ranges as the asset scheme answers them (several in one multipart body), the
// whole file streamed in pieces otherwise; file answers may be read by the pages' origin only, and
// a preflight (OPTIONS) lets that origin alone send a Range header for an admitted file. Accepts and answers on a thread and main context of its own, and
// opens and reads files only on `pool`, each answer paused until its bytes come. A file that does
// not answer holds its own answers (504 after the pool's deadline; a whole file going out ends
// short) and one thread of the pool, which every window's asset, ling and media answers share:
// answers for other files, in any window, go on, and get 503 at once only when the pool's threads
// are all held.
class MediaServer {
public:
    MediaServer(std::shared_ptr<const AssetScope> scope, std::shared_ptr<AnswerPool> pool);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // Starts listening (once) and answers the base URL of the window's files, the same for every
    // call with that window; "error.window.create" with `detail` when the server cannot start.
    Result<std::string> base_for(const std::string& window);
    // The window's token answers nothing from now on.
    void forget(const std::string& window);
    // Ends the window's answers in flight for files it no longer admits, on the server's thread:
    // the connection of a whole file going out closes, and its read stops at its next piece.
    // Answers for the files it still admits, and other windows' answers, go on. Any thread.
    void end_dropped(const std::string& window);

    struct State;

private:
    Result<int> start();
    std::shared_ptr<State> state_;
};

}  // namespace brisklet::shell
