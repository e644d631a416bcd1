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

#include <unistd.h>

namespace brisklet::platform::capture {

namespace {

using Clock = std::chrono::steady_clock;

// How long the server has to answer a connection or a listing.
constexpr auto kAnswerLimit = std::chrono::seconds(2);
// Passes between connection attempts while no server answers.
constexpr unsigned kRetryPasses = 15;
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

std::vector<std::uint32_t> recording_pids(const std::vector<StreamRecord>& streams,
                                          const std::vector<std::uint32_t>& monitor_sources) {
    std::vector<std::uint32_t> out;
    for (const auto& s : streams) {
        if (s.corked) continue;
        if (std::find(monitor_sources.begin(), monitor_sources.end(), s.source) != monitor_sources.end()) continue;
        const std::string& text = s.process_id;
        std::uint32_t pid = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
        if (ec == std::errc() && end == text.data() + text.size() && pid != 0) out.push_back(pid);
    }
    return out;
}

namespace {

std::optional<std::uint32_t> pid_of(const std::string& text) {
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size() || pid == 0) return std::nullopt;
    return pid;
}

}  // namespace

bool process_runs(std::uint32_t pid, const std::string& binary) {
    if (binary.empty()) return false;
    char exe[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
    if (n <= 0) return false;
    std::string_view path(exe, static_cast<std::size_t>(n));
    if (path.ends_with(" (deleted)")) path.remove_suffix(10);
    const auto name = [](std::string_view p) { return p.substr(p.find_last_of('/') == std::string_view::npos ? 0 : p.find_last_of('/') + 1); };
    return name(path) == name(binary);
}

std::vector<Recorder> recorders(const std::vector<StreamRecord>& streams, const std::vector<std::uint32_t>& monitor_sources,
                                const std::function<bool(std::uint32_t, const std::string&)>& runs) {
    std::vector<Recorder> out;
    const auto own = static_cast<std::uint32_t>(::getpid());
    for (const auto& s : streams) {
        if (s.corked) continue;
        if (std::find(monitor_sources.begin(), monitor_sources.end(), s.source) != monitor_sources.end()) continue;
        if (auto vouched = pid_of(s.vouched_pid)) {
            out.push_back({vouched, {}});
            continue;
        }
        auto claimed = pid_of(s.process_id);
        if (claimed && *claimed != 1 && *claimed != own && runs(*claimed, s.binary)) {
            out.push_back({claimed, {}});
            continue;
        }
        std::string name = !s.name.empty() ? s.name : s.binary;
        if (auto slash = name.find_last_of('/'); slash != std::string::npos && name == s.binary) name = name.substr(slash + 1);
        out.push_back({std::nullopt, std::move(name)});
    }
    return out;
}

// The connection with its own main loop, run only inside a pass.
struct CaptureStreams::Link {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool changed = true;  // the lists must be read (again)

    Link() : loop(pa_mainloop_new()) {}
    ~Link() {
        if (context != nullptr) {
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop != nullptr) pa_mainloop_free(loop);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool ready() const { return pa_context_get_state(context) == PA_CONTEXT_READY; }

    // Runs the loop until `done` or the deadline, or until the connection fails.
    template <class Done>
    bool run_until(Done done, Clock::time_point deadline) {
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) return false;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            if (pa_mainloop_prepare(loop, static_cast<int>(left)) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    }

    // Takes in, without waiting, what the server has sent since the last pass.
    void drain() {
        for (int i = 0; i < kDrainRounds && pa_mainloop_iterate(loop, 0, nullptr) > 0; ++i) {
        }
    }
};

CaptureStreams::CaptureStreams(std::optional<std::string> server) : server_(std::move(server)) {}

CaptureStreams::~CaptureStreams() = default;

bool CaptureStreams::connect() {
    auto link = std::make_unique<Link>();
    if (link->loop == nullptr) return false;
    link->context = pa_context_new(pa_mainloop_get_api(link->loop), "Brisklet");
    if (link->context == nullptr) return false;
    // A monitor never starts a sound server of its own.
    if (pa_context_connect(link->context, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    if (!link->run_until([&] { return link->ready(); }, Clock::now() + kAnswerLimit)) return false;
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
        if (countdown_ > 0) {
            --countdown_;
            return {};
        }
        if (!connect()) {
            countdown_ = kRetryPasses - 1;
            return {};
        }
    }
    link_->drain();
    if (!link_->ready()) {
        link_.reset();  // the next pass connects again
        pids_.clear();
        unconfirmed_.clear();
        return {};
    }
    if (!link_->changed) return pids_;
    link_->changed = false;  // a change reported while listing is read in the next pass

    Listing listing;
    pa_operation* sources = pa_context_get_source_info_list(link_->context, on_source, &listing);
    pa_operation* streams = pa_context_get_source_output_info_list(link_->context, on_stream, &listing);
    const bool answered =
        sources != nullptr && streams != nullptr &&
        link_->run_until([&] { return finished(sources) && finished(streams); }, Clock::now() + kAnswerLimit) &&
        pa_operation_get_state(sources) == PA_OPERATION_DONE && pa_operation_get_state(streams) == PA_OPERATION_DONE &&
        !listing.failed;
    for (pa_operation* op : {sources, streams}) {
        if (op == nullptr) continue;
        if (!finished(op)) pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    if (!answered) {
        link_.reset();
        pids_.clear();
        unconfirmed_.clear();
        return {};
    }
    ++list_reads_;
    pids_.clear();
    unconfirmed_.clear();
    for (auto& r : recorders(listing.streams, listing.monitors, process_runs)) {
        if (r.pid) pids_.push_back(*r.pid);
        else unconfirmed_.push_back(std::move(r.name));
    }
    return pids_;
}

}  // namespace brisklet::platform::capture
