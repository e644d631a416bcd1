/*
 * Links the program to a fast-mode helper process and routes each reply to the request that asked
 * for it. HelperConnection writes numbered request frames under a writer lock, and a detached
 * reader thread decodes reply frames and pushes each one into the ReplyChannel registered under
 * its id. When reading fails, every pending channel is closed, and later requests receive a
 * channel that is already closed. FastModeClient keeps a slot that is empty, in-process (when this
 * process is elevated) or a helper connection; slot_lock_ guards the slot, and start_lock_ keeps
 * helper starts one at a time.
 */
#include "core/fastmode/client.h"

#include <cerrno>

#include "core/fastmode/frame.h"
#include "core/fastmode/wire_error.h"
#include "platform/byte_source.h"

namespace brisklet::fastmode {

namespace {

Message failed(std::string detail) { return wire_error(std::move(detail)); }

}  // namespace

void ReplyChannel::push(Response reply) {
    {
        std::lock_guard guard(lock_);
        replies_.push_back(std::move(reply));
    }
    // Notifying after the guard is released keeps a woken waiter from blocking at once on lock_.
    changed_.notify_all();
}

void ReplyChannel::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    changed_.notify_all();
}

// A reply already queued is returned even when the channel is closed; with neither a reply nor a
// close by the limit, kind stays at its default, timeout.
ReplyWait ReplyChannel::wait(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, limit, [this] { return !replies_.empty() || closed_; });
    ReplyWait out;
    if (!replies_.empty()) {
        out.kind = ReplyWait::Kind::reply;
        out.reply = std::move(replies_.front());
        replies_.pop_front();
    } else if (closed_) {
        out.kind = ReplyWait::Kind::closed;
    }
    return out;
}

// The thread's lambda holds a shared_ptr, so the connection lives as long as its reader even after
// every caller has dropped it.
Result<std::shared_ptr<HelperConnection>> HelperConnection::start_reader(std::shared_ptr<platform::ByteStream> pipe,
                                                                         const platform::ThreadStarter& start) {
    auto connection = std::make_shared<HelperConnection>(std::move(pipe));
    auto reader = start("elevated-reader", [connection] { connection->read_loop(); });
    if (!reader.ok()) return failed("could not start the reader: " + reader.error().text);
    reader->detach();  // it holds its connection and ends when the helper's pipe closes
    return connection;
}

Result<HelperConnection::Pending> HelperConnection::request(const Request& request) {
    // Each call takes the next value of next_id_, which starts at 1.
    const std::uint32_t id = next_id_.fetch_add(1);
    auto replies = std::make_shared<ReplyChannel>();
    {
        std::lock_guard guard(pending_lock_);
        // Nobody would ever close a channel added after the reader ended.
        if (reader_ended_) replies->close();
        else pending_[id] = replies;
    }
    if (Status sent = send(id, request); !sent.ok()) {
        // A failed send removes the channel, so no unused entry stays in pending_.
        forget_request(id);
        return sent.take_error();
    }
    return Pending{id, std::move(replies)};
}

Status HelperConnection::send(std::uint32_t id, const Request& request) {
    // write_frame makes two separate writes for the head and the payload, so this lock keeps
    // frames from two threads from mixing on the pipe.
    std::lock_guard guard(writer_lock_);
    Status sent = send_request(*pipe_, id, request);
    if (!sent.ok()) return failed(wire_error_text(sent.error()));
    return {};
}

void HelperConnection::forget_request(std::uint32_t id) {
    std::lock_guard guard(pending_lock_);
    pending_.erase(id);
}

std::size_t HelperConnection::open_requests() {
    std::lock_guard guard(pending_lock_);
    return pending_.size();
}

// The inner scope frees the reader's buffer before cleanup. A reply whose id is no longer pending,
// for example one forgotten after a timeout, is dropped. It is pushed while pending_lock_ is held,
// so forget_request cannot remove the channel at the same moment.
void HelperConnection::read_loop() {
    {
        BufferedReader reader(*pipe_, kProgramReadBuffer);
        for (;;) {
            auto frame = read_frame(reader);
            if (!frame.ok()) break;
            auto reply = decode_response(frame->kind, frame->payload);
            if (!reply.ok()) break;
            std::lock_guard guard(pending_lock_);
            if (auto at = pending_.find(frame->id); at != pending_.end()) at->second->push(reply.take_value());
        }
    }
    // reader_ended_ is set and the map is swapped under one lock, so any request either registered
    // before this point and is closed here, or sees reader_ended_ and closes its own channel. The
    // channels are closed outside pending_lock_.
    alive_.store(false);
    std::map<std::uint32_t, std::shared_ptr<ReplyChannel>> ended;
    {
        std::lock_guard guard(pending_lock_);
        reader_ended_ = true;
        ended.swap(pending_);
    }
    for (auto& [id, channel] : ended) channel->close();
}

void HelperConnection::disconnect() {
    // Shutting down the stream makes read_loop see the end of data and close every channel; alive_
    // is cleared here too, so current_link stops reporting this link at once.
    pipe_->shutdown();
    alive_.store(false);
}

Result<std::vector<std::string>> search_index(HelperConnection& connection, const std::string& query,
                                              const std::optional<std::string>& scope, std::uint32_t limit,
                                              std::chrono::milliseconds wait) {
    response::Found found = TRY(search_index_found(connection, query, scope, limit, wait));
    return std::move(found.paths);
}

// The channel is forgotten after a single wait, so any later reply to this id is dropped. A
// timeout, a closed channel or an unexpected reply kind all become "helper_gone". Dereferencing
// got.reply is valid only because kind is reply.
Result<response::Found> search_index_found(HelperConnection& connection, const std::string& query,
                                           const std::optional<std::string>& scope, std::uint32_t limit,
                                           std::chrono::milliseconds wait) {
    auto pending = TRY(connection.request(request::Search{query, scope, limit}));
    ReplyWait got = pending.replies->wait(wait);
    connection.forget_request(pending.id);
    if (got.kind == ReplyWait::Kind::reply) {
        if (auto* found = std::get_if<response::Found>(&*got.reply)) {
            connection.set_index_ready();
            return std::move(*found);
        }
        if (auto* error = std::get_if<response::Error>(&*got.reply)) return failed(error->text);
    }
    return Message("error.elevated.helper_gone");
}

Result<std::shared_ptr<HelperConnection>> link_launched(SysResult<std::unique_ptr<platform::ByteStream>> launched,
                                                        const platform::ThreadStarter& start) {
    // A launch that succeeds but gives a null stream means the helper never connected.
    if (launched) {
        if (!*launched) return failed("the helper did not connect");
        return HelperConnection::start_reader(std::shared_ptr<platform::ByteStream>(launched.take_value()), start);
    }
    const SysError& error = launched.error();
    if (error.call == platform::kHelperEndedCall) {
        if (error.code == ECANCELED) return Message("error.elevated.declined");
        if (error.code == EACCES) return failed("not authorised");
        return failed("the helper did not connect");
    }
    if (error.call == platform::kNoRandomnessCall) return failed("no randomness");
    // "<program>: <system text> (os error N)", or our own text when no call failed.
    std::string detail = error.path.empty() ? std::string() : error.path + ": ";
    detail += error.code != 0 ? platform::os_error_text(error.code) : error.text;
    return failed(std::move(detail));
}

FastModeClient::FastModeClient(std::shared_ptr<FastSystem> system, platform::ThreadStarter start)
    : system_(std::move(system)), start_(std::move(start)) {}

FastModeClient::Link FastModeClient::current_link() {
    std::lock_guard guard(slot_lock_);
    // A dead helper connection stays in the slot but reads as unlinked until put replaces it.
    if (std::holds_alternative<InProcess>(slot_)) return {true, nullptr};
    if (auto* pipe = std::get_if<std::shared_ptr<HelperConnection>>(&slot_); pipe && (*pipe)->alive()) return {true, *pipe};
    return {};
}

// A remembered copy for the current user counts as enabled even before any helper has started.
bool FastModeClient::is_enabled() {
    if (is_connected()) return true;
    const auto user = system_->current_user();
    return user && system_->copy_exists(*user);
}

void FastModeClient::put(Slot value) {
    Slot old;
    {
        std::lock_guard guard(slot_lock_);
        // The old value is destroyed when the function returns, possibly as the last owner of a
        // HelperConnection.
        old = std::exchange(slot_, std::move(value));
    }
    // The old link is released outside the lock.
}

FastModeClient::Link FastModeClient::connect_quietly() {
    if (Link link = current_link(); link.linked) return link;
    // After a failed quiet start, no further attempt is made until enable succeeds and clears this
    // flag.
    if (quiet_start_failed_.load()) return {};
    // try_to_lock means this never waits behind a running start that may be showing a password
    // prompt; the link is checked again under the lock because that start may have just finished.
    std::unique_lock start(start_lock_, std::try_to_lock);
    if (!start.owns_lock()) return {};
    if (Link link = current_link(); link.linked) return link;
    const auto user = system_->current_user();
    if (!user || !system_->copy_exists(*user)) return {};
    // A missing copy returns without setting the flag, but a stale copy or a failed launch sets
    // it.
    if (!system_->copy_current(*user)) {
        quiet_start_failed_.store(true);
        return {};
    }
    auto launched = system_->launch(LaunchMode{true, false, *user});
    if (!launched.ok()) {
        quiet_start_failed_.store(true);
        return {};
    }
    auto connection = launched.take_value();
    put(connection);
    return {true, connection};
}

Status FastModeClient::enable() {
    // The start lock is held for the whole call, including any time spent waiting on the prompt.
    std::lock_guard start(start_lock_);
    if (is_connected()) return {};
    Slot next = InProcess{};
    if (!system_->is_process_elevated()) {
        const auto user = system_->current_user();
        if (!user) return failed("unknown user");
        std::shared_ptr<HelperConnection> connection;
        if (system_->copy_current(*user)) {
            auto quiet = system_->launch(LaunchMode{true, false, *user});
            if (quiet.ok()) connection = quiet.take_value();
        }
        if (!connection) {
            auto prompted = system_->launch(LaunchMode{false, true, *user});
            if (!prompted.ok()) {
                // After a declined prompt, the remembered copy is removed, so is_enabled stops
                // reporting true because of it.
                if (prompted.error().key() == "error.elevated.declined" && system_->copy_exists(*user))
                    (void)system_->forget_task(*user);
                return prompted.take_error();
            }
            connection = prompted.take_value();
        }
        next = std::move(connection);
    }
    // Clearing the flag lets connect_quietly try a quiet start again.
    quiet_start_failed_.store(false);
    put(std::move(next));
    return {};
}

bool FastModeClient::try_helper_start_lock() {
    std::unique_lock start(start_lock_, std::try_to_lock);
    return start.owns_lock();
}

Json FastModeClient::fast_status() {
    return Json{{"available", system_->ntfs_volume_answers()}, {"enabled", is_enabled()}};
}

void FastModeClient::emit_outcome(const ModuleContext& context, const Status& outcome) {
    if (outcome.ok()) {
        context.emit("fast", Json{{"enabled", true}});
    } else {
        // After a failure, "enabled" is checked again, because a remembered copy can still make it
        // true.
        context.emit("fast", Json{{"enabled", is_enabled()}, {"error", outcome.error().to_json()}});
    }
}

Result<Json> FastModeClient::enable_fast(const ModuleContext& context) {
    // shared_from_this requires that a shared_ptr owns the client. The call returns an empty
    // object at once, and the result arrives later as the "fast" event.
    auto self = shared_from_this();
    auto thread = start_("fast-mode", [self, context] {
        Status outcome = self->enable();
        self->emit_outcome(context, outcome);
        if (outcome.ok()) self->warm_index();
    });
    if (!thread.ok()) return failed(thread.error().text);
    thread->detach();  // it holds its client and may wait on the password prompt for as long as the person does
    return Json::object();
}

Result<Json> FastModeClient::disable_fast(const ModuleContext& context) {
    Status outcome;
    {
        // The start lock makes disabling wait for any start in progress. The slot is emptied
        // before the helper is disconnected, so other callers stop using it.
        std::lock_guard start(start_lock_);
        Slot old;
        {
            std::lock_guard guard(slot_lock_);
            old = std::exchange(slot_, std::monostate{});
        }
        if (auto* pipe = std::get_if<std::shared_ptr<HelperConnection>>(&old)) (*pipe)->disconnect();
        const auto user = system_->current_user();
        if (!user) {
            outcome = failed("unknown user");
        } else if (auto error = system_->forget_task(*user)) {
            outcome = failed(*error);
        }
    }
    // The event is sent after both locks are released, and "enabled" reflects whether a remembered
    // copy still exists.
    context.emit("fast", Json{{"enabled", is_enabled()}});
    if (!outcome.ok()) return outcome.take_error();
    return Json::object();
}

bool FastModeClient::resume_remembered(const ModuleContext& context) {
    // exchange makes this run at most once for each client, whether or not it goes on.
    if (remembered_start_tried_.exchange(true)) return false;
    if (is_connected() || system_->is_process_elevated()) return false;
    const auto user = system_->current_user();
    if (!user || !system_->copy_exists(*user)) return false;
    // When the copy is current, connect_quietly can start the helper without any prompt.
    if (system_->copy_current(*user)) return false;  // the quiet start needs no prompt
    context.emit("fast", Json{{"enabled", true}, {"waiting", true}});
    // enable may prompt, so this blocks the calling thread until the person answers.
    emit_outcome(context, enable());
    return true;
}

void FastModeClient::warm_index() {
    const Link link = connect_quietly();
    if (!link.linked) return;
    if (link.pipe) {
        (void)search_index(*link.pipe, "", std::nullopt, 1);
        return;
    }
    system_->ensure_indexes();
}

}  // namespace brisklet::fastmode
