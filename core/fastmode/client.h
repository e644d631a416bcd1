#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/fastmode/messages.h"
#include "platform/worker_thread.h"
#include "core/module.h"
#include "core/result.h"
#include "platform/helper_launch.h"
#include "platform/stream_socket.h"

namespace brisklet::fastmode {

// What one wait for a reply gave.
struct ReplyWait {
    enum class Kind { reply, timeout, closed };
    Kind kind = Kind::timeout;
    std::optional<Response> reply;
};

// The replies to one request, in arrival order; closed once the link has ended.
class ReplyChannel {
public:
    void push(Response reply);
    void close();
    ReplyWait wait(std::chrono::milliseconds limit);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Response> replies_;
    bool closed_ = false;
};

// The program's link to one helper: a reader thread hands each reply to the channel of its
// request id; any thread may send.
class HelperConnection : public std::enable_shared_from_this<HelperConnection> {
public:
    explicit HelperConnection(std::shared_ptr<platform::ByteStream> pipe) : pipe_(std::move(pipe)) {}

    // Makes the connection and starts its reader thread "elevated-reader"; a reader that
    // cannot start fails the link ("error.elevated.failed").
    static Result<std::shared_ptr<HelperConnection>> start_reader(
        std::shared_ptr<platform::ByteStream> pipe,
        const platform::ThreadStarter& start = platform::system_thread_starter());

    struct Pending {
        std::uint32_t id = 0;
        std::shared_ptr<ReplyChannel> replies;
    };
    // Sends a request under the next id.
    Result<Pending> request(const Request& request);
    // Writes one frame under `id` ("error.elevated.failed" with the write error).
    Status send(std::uint32_t id, const Request& request);
    void forget_request(std::uint32_t id);
    // How many requests still have a channel for their replies.
    std::size_t open_requests();

    // The reader's body: until the first read or decode error, then every channel closes.
    void read_loop();
    // Ends the link from this side: the helper and the reader see the end of data.
    void disconnect();

    bool alive() const { return alive_.load(); }
    bool index_ready() const { return index_ready_.load(); }
    void set_index_ready() { index_ready_.store(true); }

private:
    std::shared_ptr<platform::ByteStream> pipe_;
    std::mutex pending_lock_;
    std::map<std::uint32_t, std::shared_ptr<ReplyChannel>> pending_;
    bool reader_ended_ = false;  // under pending_lock_
    std::atomic<bool> alive_{true};
    std::atomic<std::uint32_t> next_id_{1};
    std::mutex writer_lock_;
    std::atomic<bool> index_ready_{false};
};

inline constexpr std::chrono::seconds kSearchReplyWait{300};

// One Search over the link: the paths of its Found ("error.elevated.failed" with an Error's
// text; "error.elevated.helper_gone" for anything else, a closed link or no answer in time).
Result<std::vector<std::string>> search_index(HelperConnection& connection, const std::string& query,
                                              const std::optional<std::string>& scope, std::uint32_t limit,
                                              std::chrono::milliseconds wait = kSearchReplyWait);
// The same with the drives the helper left out because they did not answer.
Result<response::Found> search_index_found(HelperConnection& connection, const std::string& query,
                                           const std::optional<std::string>& scope, std::uint32_t limit,
                                           std::chrono::milliseconds wait = kSearchReplyWait);

// The link a launch gave, as the client reports it: "error.elevated.declined", or
// "error.elevated.failed" with a `detail`.
Result<std::shared_ptr<HelperConnection>> link_launched(SysResult<std::unique_ptr<platform::ByteStream>> launched,
                                                        const platform::ThreadStarter& start = platform::system_thread_starter());

// How a helper is started: through the remembered copy (no prompt) or through the prompt,
// asking the helper to remember fast mode.
struct LaunchMode {
    bool remembered = false;
    bool remember = false;
    std::string user;
};

// What the client needs of the system.
class FastSystem {
public:
    virtual ~FastSystem() = default;
    virtual bool is_process_elevated() = 0;
    // The current user's id as text, or nothing.
    virtual std::optional<std::string> current_user() = 0;
    virtual bool copy_exists(const std::string& user) = 0;
    // The copy exists and is the same program as the running one.
    virtual bool copy_current(const std::string& user) = 0;
    virtual Result<std::shared_ptr<HelperConnection>> launch(const LaunchMode& mode) = 0;
    // Removes the remembered copy and its rule; answers why it could not.
    virtual std::optional<std::string> forget_task(const std::string& user) = 0;
    // Builds the volume indexes in this process.
    virtual void ensure_indexes() = 0;
    // Whether a local NTFS volume is mounted and answers: fast mode has something to serve.
    virtual bool ntfs_volume_answers() = 0;
};

// The process-wide fast-mode client: the helper slot (empty, in-process or a pipe link), the
// start lock, and the module methods that both the disk and the search module answer.
class FastModeClient : public std::enable_shared_from_this<FastModeClient> {
public:
    explicit FastModeClient(std::shared_ptr<FastSystem> system,
                            platform::ThreadStarter start = platform::system_thread_starter());

    struct Link {
        bool linked = false;
        std::shared_ptr<HelperConnection> pipe;  // none while linked: this process does the work
        bool in_process() const { return linked && !pipe; }
    };
    Link current_link();
    bool is_connected() { return current_link().linked; }
    bool is_enabled();

    // A link without any prompt: the current one, or the remembered copy started quietly.
    Link connect_quietly();
    // Turns fast mode on, prompting if needed.
    Status enable();
    // Takes the start lock without waiting and releases it at once; false while a start runs.
    bool try_helper_start_lock();

    // The module methods; the outcome of enable_fast arrives as the event "fast". Fast mode is
    // available while a local NTFS volume answers.
    Json fast_status();
    Result<Json> enable_fast(const ModuleContext& context);
    Result<Json> disable_fast(const ModuleContext& context);
    // Turns a remembered fast mode back on once per run when the quiet start cannot (the copy
    // is stale); true when it tried.
    bool resume_remembered(const ModuleContext& context);
    // Builds the name indexes ahead of the first search, when a link can be had quietly.
    void warm_index();

private:
    struct InProcess {};
    using Slot = std::variant<std::monostate, InProcess, std::shared_ptr<HelperConnection>>;
    void put(Slot value);
    void emit_outcome(const ModuleContext& context, const Status& outcome);

    std::shared_ptr<FastSystem> system_;
    platform::ThreadStarter start_;
    std::mutex start_lock_;
    std::mutex slot_lock_;
    Slot slot_;
    std::atomic<bool> quiet_start_failed_{false};
    std::atomic<bool> remembered_start_tried_{false};
};

}  // namespace brisklet::fastmode
