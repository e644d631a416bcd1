#include "platform/capture_streams.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace brisklet::platform::capture {

namespace {

using Clock = std::chrono::steady_clock;

// How long the server has to answer a connection or a listing.
constexpr auto kAnswerLimit = std::chrono::seconds(2);
// Bounds the draining of what the server sent between two passes.
constexpr int kDrainRounds = 64;

struct Listing {
    std::vector<std::uint32_t> monitors;
    std::vector<StreamRecord> streams;
    bool failed = false;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (eol < 0) listing->failed = true;
    if (eol != 0 || info == nullptr) return;
    const char* device_class = pa_proplist_gets(info->proplist, "device.class");
    if (device_class != nullptr && std::strcmp(device_class, "monitor") == 0) listing->monitors.push_back(info->index);
}

void on_stream(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (eol < 0) listing->failed = true;
    if (eol != 0 || info == nullptr) return;
    auto text = [&](const char* key) {
        const char* value = pa_proplist_gets(info->proplist, key);
        return std::string(value != nullptr ? value : "");
    };
    listing->streams.push_back({info->source, info->corked != 0, text(PA_PROP_APPLICATION_PROCESS_ID), text("pipewire.sec.pid"),
                                text(PA_PROP_APPLICATION_PROCESS_BINARY), text(PA_PROP_APPLICATION_NAME)});
}

bool finished(pa_operation* op) { return op == nullptr || pa_operation_get_state(op) != PA_OPERATION_RUNNING; }

}  // namespace

namespace {

std::optional<std::uint32_t> pid_of(const std::string& text) {
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size() || pid == 0) return std::nullopt;
    return pid;
}

}  // namespace

ServerKind server_kind(std::string_view server_name) {
    return server_name.starts_with("PulseAudio (on PipeWire ") && server_name.ends_with(')') ? ServerKind::pipewire
                                                                                       : ServerKind::pulseaudio;
}

bool process_runs(std::uint32_t pid, const std::string& binary) {
    if (!binary.starts_with('/')) return false;
    char exe[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
    if (n <= 0) return false;
    // An executable deleted since the process started reads "<path> (deleted)": the path now
    // names another file, or none, and so is not the one that runs.
    return std::string_view(exe, static_cast<std::size_t>(n)) == binary;
}

std::vector<Recorder> recorders(const std::vector<StreamRecord>& streams, const std::vector<std::uint32_t>& monitor_sources,
                                ServerKind server, const std::function<bool(std::uint32_t, const std::string&)>& runs) {
    std::vector<Recorder> out;
    const auto own = static_cast<std::uint32_t>(::getpid());
    const auto named = [own](std::optional<std::uint32_t> pid) { return pid && *pid != 1 && *pid != own; };
    for (const auto& s : streams) {
        if (s.corked) continue;
        if (std::find(monitor_sources.begin(), monitor_sources.end(), s.source) != monitor_sources.end()) continue;
        if (server == ServerKind::pipewire) {
            if (auto vouched = pid_of(s.vouched_pid); named(vouched)) {
                out.push_back({vouched, {}});
                continue;
            }
            if (auto claimed = pid_of(s.process_id); named(claimed) && runs(*claimed, s.binary)) {
                out.push_back({claimed, {}});
                continue;
            }
        }
        std::string name = !s.name.empty() ? s.name : s.binary;
        if (auto slash = name.find_last_of('/'); slash != std::string::npos && name == s.binary) name = name.substr(slash + 1);
        out.push_back({std::nullopt, std::move(name)});
    }
    return out;
}

NodeWatch::NodeWatch(std::string prefix) {
    const auto slash = prefix.rfind('/');
    folder_ = slash == std::string::npos ? "." : prefix.substr(0, std::max<std::size_t>(slash, 1));
    stem_ = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor_ < 0) return;
    // Nodes come and go as devices are plugged; the folder's own opens are not asked for (a
    // folder such as /dev has files opened all the time).
    folder_watched_ = !stem_.empty() &&
                      ::inotify_add_watch(descriptor_, folder_.c_str(),
                                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) >= 0;
    if (folder_watched_) watch_nodes();
}

NodeWatch::~NodeWatch() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void NodeWatch::watch_nodes() {
    working_ = false;
    DIR* dir = ::opendir(folder_.c_str());
    if (dir == nullptr) return;
    bool every = true;
    std::vector<std::pair<int, std::string>> nodes;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.empty() || name[0] == '.' || !name.starts_with(stem_)) continue;
        const std::string path = folder_ + "/" + std::string(name);
        // Watching the node again gives its watch back; only a node that went stops being watched.
        const int watch = ::inotify_add_watch(descriptor_, path.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
        if (watch < 0) {
            // A node gone between the listing and the watch is no node; any other it cannot watch
            // (none left, or one this user cannot read) is looked at by the caller's pace.
            if (errno != ENOENT) every = false;
            continue;
        }
        nodes.emplace_back(watch, std::string(name));
    }
    ::closedir(dir);
    working_ = every;
    for (const auto& old : nodes_) {
        const bool kept = std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.first == old.first; });
        if (!kept) ::inotify_rm_watch(descriptor_, old.first);
    }
    nodes_ = std::move(nodes);
}

bool NodeWatch::take() {
    if (descriptor_ < 0) return false;
    bool changed = false;
    bool listing = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor_, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                changed = listing = true;
            } else if (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
                // The folder's report names the entry.
                if (event->len > 0 && std::string_view(event->name).starts_with(stem_)) changed = listing = true;
            } else if (event->mask & (IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                changed = true;
            }
        }
    }
    if (listing && folder_watched_) watch_nodes();
    return changed;
}

// The main loop the connection runs on, run only inside a pass or a wait. Besides the connection
// it listens, during a wait only, to a wake-up counter and to the caller's other descriptor.
struct CaptureStreams::Loop {
    pa_mainloop* loop = pa_mainloop_new();
    int wake_descriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    pa_io_event* wake_event = nullptr;
    pa_io_event* also_event = nullptr;
    int also_descriptor = -1;
    bool woken = false;
    bool also_ready = false;

    Loop() {
        if (loop == nullptr || wake_descriptor < 0) return;
        pa_mainloop_api* api = pa_mainloop_get_api(loop);
        wake_event = api->io_new(
            api, wake_descriptor, PA_IO_EVENT_NULL,
            [](pa_mainloop_api*, pa_io_event*, int descriptor, pa_io_event_flags_t, void* data) {
                std::uint64_t count = 0;
                while (::read(descriptor, &count, sizeof count) > 0) {
                }
                static_cast<Loop*>(data)->woken = true;
            },
            this);
    }
    ~Loop() {
        if (loop != nullptr) {
            pa_mainloop_api* api = pa_mainloop_get_api(loop);
            if (wake_event != nullptr) api->io_free(wake_event);
            if (also_event != nullptr) api->io_free(also_event);
            pa_mainloop_free(loop);
        }
        if (wake_descriptor >= 0) ::close(wake_descriptor);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    bool usable() const { return loop != nullptr && wake_event != nullptr; }
    pa_mainloop_api* api() const { return pa_mainloop_get_api(loop); }

    // Listens to `descriptor` (none: -1) during the waits from now on; its reports are the caller's to take.
    void listen_also(int descriptor) {
        if (descriptor == also_descriptor) return;
        if (also_event != nullptr) api()->io_free(also_event);
        also_event = nullptr;
        also_descriptor = descriptor;
        if (descriptor < 0) return;
        also_event = api()->io_new(
            api(), descriptor, PA_IO_EVENT_NULL,
            [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* data) {
                static_cast<Loop*>(data)->also_ready = true;
            },
            this);
    }

    // Between waits the extra descriptors are not listened to: a pass takes what they report itself.
    void listening(bool on) {
        const auto flags = on ? PA_IO_EVENT_INPUT : PA_IO_EVENT_NULL;
        api()->io_enable(wake_event, flags);
        if (also_event != nullptr) api()->io_enable(also_event, flags);
    }
};

// One connection to the server.
struct CaptureStreams::Link {
    pa_context* context = nullptr;
    bool changed = true;  // the lists must be read (again)

    Link() = default;
    ~Link() {
        if (context != nullptr) {
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool ready() const { return pa_context_get_state(context) == PA_CONTEXT_READY; }
    bool good() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }
};

namespace {

// Runs the loop until `done` or the deadline; false at the deadline or when an iteration fails.
template <class Done>
bool run_until(pa_mainloop* loop, Done done, Clock::time_point deadline) {
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        if (pa_mainloop_prepare(loop, static_cast<int>(std::min<long long>(left, INT32_MAX))) < 0 ||
            pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

// Takes in, without waiting, what the server has sent since the last pass.
void drain(pa_mainloop* loop) {
    for (int i = 0; i < kDrainRounds && pa_mainloop_iterate(loop, 0, nullptr) > 0; ++i) {
    }
}

}  // namespace

CaptureStreams::CaptureStreams(std::optional<std::string> server)
    : server_(std::move(server)), loop_(std::make_unique<Loop>()) {}

CaptureStreams::~CaptureStreams() {
    link_.reset();  // the connection before the loop it runs on
    loop_.reset();
}

void CaptureStreams::forget() {
    link_.reset();
    pids_.clear();
    unconfirmed_.clear();
}

bool CaptureStreams::connect() {
    if (!loop_->usable()) return false;
    auto link = std::make_unique<Link>();
    link->context = pa_context_new(loop_->api(), "Brisklet");
    if (link->context == nullptr) return false;
    // A monitor never starts a sound server of its own.
    if (pa_context_connect(link->context, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    const auto deadline = Clock::now() + kAnswerLimit;
    if (!run_until(loop_->loop, [&] { return link->ready() || !link->good(); }, deadline) || !link->ready()) return false;
    // The server's own name tells whether its records of a client's process can be believed.
    std::optional<std::string> name;
    pa_operation* info = pa_context_get_server_info(
        link->context,
        [](pa_context*, const pa_server_info* server, void* data) {
            *static_cast<std::optional<std::string>*>(data) = std::string(server && server->server_name ? server->server_name : "");
        },
        &name);
    if (info == nullptr) return false;
    const bool answered = run_until(loop_->loop, [&] { return name.has_value() || !link->good(); }, deadline) && name;
    if (pa_operation_get_state(info) == PA_OPERATION_RUNNING) pa_operation_cancel(info);
    pa_operation_unref(info);
    if (!answered) return false;
    kind_ = server_kind(*name);
    // The subscription goes before the first listing: a change after that listing is reported.
    pa_context_set_subscribe_callback(
        link->context,
        [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* data) { static_cast<Link*>(data)->changed = true; },
        link.get());
    pa_operation* subscribed = pa_context_subscribe(
        link->context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
        nullptr, nullptr);
    if (subscribed == nullptr) return false;
    pa_operation_unref(subscribed);
    link_ = std::move(link);
    return true;
}

std::vector<std::uint32_t> CaptureStreams::pass() {
    if (!link_) {
        const auto now = Clock::now();
        if (now < retry_at_) return {};
        if (!connect()) {
            retry_at_ = now + kRetryAfter;
            return {};
        }
    }
    drain(loop_->loop);
    if (!link_->ready()) {
        forget();  // the next pass connects again
        return {};
    }
    if (!link_->changed) return pids_;
    link_->changed = false;  // a change reported while listing is read in the next pass

    Listing listing;
    pa_operation* sources = pa_context_get_source_info_list(link_->context, on_source, &listing);
    pa_operation* streams = pa_context_get_source_output_info_list(link_->context, on_stream, &listing);
    const bool answered =
        sources != nullptr && streams != nullptr &&
        run_until(
            loop_->loop, [&] { return !link_->good() || (finished(sources) && finished(streams)); },
            Clock::now() + kAnswerLimit) &&
        link_->good() && pa_operation_get_state(sources) == PA_OPERATION_DONE &&
        pa_operation_get_state(streams) == PA_OPERATION_DONE && !listing.failed;
    for (pa_operation* op : {sources, streams}) {
        if (op == nullptr) continue;
        if (!finished(op)) pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    if (!answered) {
        forget();
        return {};
    }
    ++list_reads_;
    pids_.clear();
    unconfirmed_.clear();
    for (auto& r : recorders(listing.streams, listing.monitors, kind_, process_runs)) {
        if (r.pid) pids_.push_back(*r.pid);
        else unconfirmed_.push_back(std::move(r.name));
    }
    return pids_;
}

WaitEnd CaptureStreams::wait(std::chrono::milliseconds limit, const NodeWatch* also) {
    auto deadline = Clock::now() + limit;
    if (!link_) deadline = std::min(deadline, retry_at_);
    if (loop_->usable()) {
        loop_->listen_also(also != nullptr ? also->descriptor() : -1);
        loop_->woken = false;
        loop_->also_ready = false;
        loop_->listening(true);
        const auto changed = [&] { return link_ && (link_->changed || !link_->good()); };
        const bool ended = run_until(loop_->loop, [&] { return loop_->woken || loop_->also_ready || changed(); }, deadline);
        loop_->listening(false);
        if (loop_->woken) {
            std::lock_guard guard(wake_lock_);
            woken_ = false;
            return WaitEnd::woken;
        }
        if (loop_->also_ready || changed()) return WaitEnd::changed;
        if (ended || Clock::now() >= deadline) return WaitEnd::due;
        // The loop failed before the deadline: the rest is slept as below, never spun.
    }
    std::unique_lock guard(wake_lock_);
    const bool woken = woken_wake_.wait_until(guard, deadline, [&] { return woken_; });
    woken_ = false;
    return woken ? WaitEnd::woken : WaitEnd::due;
}

void CaptureStreams::wake() {
    {
        std::lock_guard guard(wake_lock_);
        woken_ = true;
    }
    woken_wake_.notify_all();
    const std::uint64_t one = 1;
    if (loop_->wake_descriptor >= 0) (void)!::write(loop_->wake_descriptor, &one, sizeof one);
}

}  // namespace brisklet::platform::capture
