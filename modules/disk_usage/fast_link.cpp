#include "modules/disk_usage/fast_link.h"

#include <map>
#include <mutex>

#include "core/ntfs/folder_scan.h"
#include "modules/fast/fast_mode.h"

namespace brisklet::modules::disk_usage {

namespace {

// Acts as though fast mode can never start: resume never attempts anything, the start lock is
// always free, and a quiet connect answers an empty QuietLink with available false.
class NoHelper final : public FastClient {
public:
    bool resume_remembered(const ModuleContext&) override { return false; }
    bool try_helper_start_lock() override { return true; }
    QuietLink connect_quietly() override { return {}; }
    Result<scan::RawFolder> scan_in_process(std::string_view, std::uint64_t, scan::ScanProgress&,
                                            const std::atomic<bool>&) override {
        // The in-process scan always fails with error.elevated.failed, so no MFT read happens
        // here.
        return Message("error.elevated.failed").with("detail", "fast mode is not available");
    }
    // Reports fast mode as available but not enabled; an enable request then fails through the
    // event below.
    Json fast_status() override { return {{"available", true}, {"enabled", false}}; }
    // The outcome comes as a "fast" event, as it would after a helper that could not start.
    Result<Json> enable_fast(const ModuleContext& context) override {
        const Message error = Message("error.elevated.failed").with("detail", "fast mode is not available");
        context.emit("fast", Json{{"enabled", false}, {"error", error.to_json()}});
        return Json::object();
    }
    Result<Json> disable_fast(const ModuleContext& context) override {
        context.emit("fast", Json{{"enabled", false}});
        return Json::object();
    }
};

// A pipe link as the scan sees it: the reply channels of its requests by id.
class PipeLink final : public HelperLink {
public:
    explicit PipeLink(std::shared_ptr<fastmode::HelperConnection> connection) : connection_(std::move(connection)) {}

    // TRY returns the connection's error before any channel is recorded, so a failed request
    // leaves no stale entry in channels_.
    Result<std::uint32_t> request(const fastmode::Request& request) override {
        auto pending = TRY(connection_->request(request));
        std::lock_guard guard(lock_);
        channels_[pending.id] = pending.replies;
        return pending.id;
    }
    // Only passes the frame on; it records no channel, so replies to `id` are found only if
    // request() recorded it first.
    Status send(std::uint32_t id, const fastmode::Request& request) override { return connection_->send(id, request); }
    void forget_request(std::uint32_t id) override {
        connection_->forget_request(id);
        std::lock_guard guard(lock_);
        channels_.erase(id);
    }
    ReplyWait wait_reply(std::uint32_t id, std::chrono::milliseconds slice) override {
        // The channel is copied out under the lock and waited on after release. A wait of up to
        // `slice` therefore never blocks request or forget_request on other ids, and the
        // shared_ptr keeps the channel alive if forget_request erases it meanwhile.
        std::shared_ptr<fastmode::ReplyChannel> channel;
        {
            std::lock_guard guard(lock_);
            if (auto at = channels_.find(id); at != channels_.end()) channel = at->second;
        }
        // An unknown or already forgotten id is answered as closed, not as a timeout.
        if (!channel) return {ReplyWait::Kind::closed, std::nullopt};
        fastmode::ReplyWait got = channel->wait(slice);
        switch (got.kind) {
            case fastmode::ReplyWait::Kind::reply:
                return {ReplyWait::Kind::reply, std::move(got.reply)};
            case fastmode::ReplyWait::Kind::closed:
                return {ReplyWait::Kind::closed, std::nullopt};
            case fastmode::ReplyWait::Kind::timeout:
                // A timeout leaves the switch and falls to the final return, which also covers any
                // kind outside the three cases.
                break;
        }
        return {ReplyWait::Kind::timeout, std::nullopt};
    }

private:
    std::shared_ptr<fastmode::HelperConnection> connection_;
    std::mutex lock_;
    std::map<std::uint32_t, std::shared_ptr<fastmode::ReplyChannel>> channels_;
};

class ClientLink final : public FastClient {
public:
    explicit ClientLink(std::shared_ptr<fastmode::FastModeClient> client) : client_(std::move(client)) {}

    bool resume_remembered(const ModuleContext& context) override { return client_->resume_remembered(context); }
    bool try_helper_start_lock() override { return client_->try_helper_start_lock(); }
    QuietLink connect_quietly() override {
        const auto link = client_->connect_quietly();
        // Not linked gives an empty QuietLink (available false).
        if (!link.linked) return {};
        // Linked in this process: available and in_process, with no pipe, since scans then go
        // through scan_in_process.
        if (link.in_process()) return {true, true, nullptr};
        return {true, false, std::make_shared<PipeLink>(link.pipe)};
    }
    Result<scan::RawFolder> scan_in_process(std::string_view root, std::uint64_t small_file_limit,
                                            scan::ScanProgress& progress, const std::atomic<bool>& cancel) override {
        // The elevated process reads the folder from the NTFS master file table itself.
        return ntfs::scan_folder_from_mft(root, small_file_limit, progress, cancel);
    }
    Json fast_status() override { return fast::fast_status(*client_); }
    Result<Json> enable_fast(const ModuleContext& context) override { return fast::enable_fast(*client_, context); }
    Result<Json> disable_fast(const ModuleContext& context) override { return fast::disable_fast(*client_, context); }

private:
    std::shared_ptr<fastmode::FastModeClient> client_;
};

}  // namespace

std::shared_ptr<FastClient> standin_fast_client() { return std::make_shared<NoHelper>(); }

std::shared_ptr<FastClient> client_fast_link(std::shared_ptr<fastmode::FastModeClient> client) {
    return std::make_shared<ClientLink>(std::move(client));
}

// Wraps the process-wide client, so every caller of this shares that one FastModeClient.
std::shared_ptr<FastClient> process_fast_client() { return client_fast_link(fast::process_client()); }

}  // namespace brisklet::modules::disk_usage
