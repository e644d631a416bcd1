/*
 * Tracks camera and microphone use as sessions. monitor_pass asks a DeviceScanner about each
 * device, opens a session when a device comes into use, adds newly seen apps to it and closes it
 * when use ends, moving closed sessions into a capped history saved as JSON. State events go out
 * only when a session opens, closes or gains an app. The system scanner finds users through the
 * processes holding video nodes or capture streams. When none turn up, it falls back to the
 * current user's consent store in the registry. read_history_text reads the saved file back,
 * taking each session and app as either an object or a positional array.
 */
#include "modules/avmonitor/monitor.h"

#include <algorithm>

#include "core/json_record.h"
#include "core/text.h"
#include "platform/capture_streams.h"
#include "platform/file_io.h"
#include "platform/ports.h"

namespace brisklet::modules::avmonitor {

namespace pp = platform::ports;
namespace reg = platform::winreg;

namespace {

constexpr std::string_view kConsentStore =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\";
constexpr std::uint64_t kFiletimeUnixOffset = 11'644'473'600ULL;  // seconds from 1601 to 1970

// Sorting comes first because std::unique drops only adjacent duplicates.
void sort_unique(std::vector<App>& apps) {
    std::sort(apps.begin(), apps.end());
    apps.erase(std::unique(apps.begin(), apps.end()), apps.end());
}

// The pointer points into the vector and is invalid after any push_back or erase on it, so callers
// look it up again after such changes.
Session* open_session(std::vector<Session>& open, SessionKind kind) {
    auto it = std::find_if(open.begin(), open.end(), [kind](const Session& s) { return s.kind == kind; });
    return it == open.end() ? nullptr : &*it;
}

std::string strip_exe(std::string name) { return pp::strip_exe_suffix(std::move(name)); }

class SystemScanner final : public DeviceScanner {
public:
    // nodes_ is built from video_prefix_, which is declared before it and so already set.
    explicit SystemScanner(std::string video_prefix) : video_prefix_(std::move(video_prefix)), nodes_(video_prefix_) {}
    DeviceUse scan(SessionKind kind) override {
        if (kind == SessionKind::camera) {
            // What was reported before this look is in it.
            nodes_.take();
            return scan_camera_microphone_use(kind, pp::processes_holding(video_prefix_));
        }
        // Microphone users come from the capture streams' pass, plus recorders listed without a
        // confirmed process.
        auto pids = streams_.pass();
        return scan_camera_microphone_use(kind, pids, streams_.unconfirmed());
    }
    WaitEnd wait(std::chrono::milliseconds limit) override {
        // While the node watch does not work, the wait is capped at kNodePoll so camera changes
        // are still caught by polling; while it works, it is handed to the wait so its reports end
        // the wait too.
        const bool watched = nodes_.working();
        switch (streams_.wait(watched ? limit : std::min(limit, kNodePoll), watched ? &nodes_ : nullptr)) {
            case platform::capture::WaitEnd::changed: return WaitEnd::changed;
            case platform::capture::WaitEnd::woken: return WaitEnd::woken;
            case platform::capture::WaitEnd::due: break;
        }
        return WaitEnd::due;
    }
    void wake() override { streams_.wake(); }

private:
    std::string video_prefix_;
    platform::capture::NodeWatch nodes_;
    platform::capture::CaptureStreams streams_;
};

}  // namespace

// Default wait for scanners with no events of their own: it sleeps up to limit and ends early only
// on wake. Resetting woken_ uses up the wake, so a wake before the wait ends the next wait at once
// and later waits sleep again.
WaitEnd DeviceScanner::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(wait_mutex_);
    const bool woken = waiting_.wait_for(lock, limit, [&] { return woken_; });
    woken_ = false;
    return woken ? WaitEnd::woken : WaitEnd::due;
}

void DeviceScanner::wake() {
    {
        std::lock_guard lock(wait_mutex_);
        woken_ = true;
    }
    waiting_.notify_all();
}

std::string_view kind_name(SessionKind kind) { return kind == SessionKind::camera ? "camera" : "microphone"; }

std::unique_ptr<DeviceScanner> system_scanner(std::string video_prefix) {
    return std::make_unique<SystemScanner>(std::move(video_prefix));
}

Json session_json(const Session& s) {
    Json apps = Json::array();
    for (const auto& a : s.apps) {
        Json app{{"name", a.name}, {"system", a.system}};
        if (!a.confirmed) app["confirmed"] = false;  // only a recorder not confirmed says so
        apps.push_back(std::move(app));
    }
    return Json{{"kind", kind_name(s.kind)},
                {"started", s.started},
                {"ended", s.ended ? Json(*s.ended) : Json(nullptr)},
                {"apps", std::move(apps)}};
}

// Locks open_mutex itself; monitor_pass calls it only after releasing that lock.
Json status_json(MonitorState& state) {
    std::lock_guard lock(state.open_mutex);
    auto of = [&](SessionKind kind) -> Json {
        const Session* s = open_session(state.open, kind);
        return s ? session_json(*s) : Json(nullptr);
    };
    return Json{{"camera", of(SessionKind::camera)},
                {"microphone", of(SessionKind::microphone)},
                {"pet_alert", state.pet_alert.load()}};
}

// Writes the same fields as session_json, but with ordered_json so the keys keep this order in the
// file, and dumps compactly, replacing invalid UTF-8 rather than throwing.
std::string history_file_text(const std::vector<Session>& history) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& s : history) {
        nlohmann::ordered_json apps = nlohmann::ordered_json::array();
        for (const auto& a : s.apps) {
            nlohmann::ordered_json app;
            app["name"] = a.name;
            app["system"] = a.system;
            if (!a.confirmed) app["confirmed"] = false;
            apps.push_back(std::move(app));
        }
        nlohmann::ordered_json item;
        item["kind"] = kind_name(s.kind);
        item["started"] = s.started;
        item["ended"] = s.ended ? nlohmann::ordered_json(*s.ended) : nlohmann::ordered_json(nullptr);
        item["apps"] = std::move(apps);
        out.push_back(std::move(item));
    }
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Both devices are scanned before any lock is taken, so slow scans do not hold up status readers.
// Under open_mutex, sessions are first opened or closed, then each open session takes in its apps;
// a new session counts as a change even with no apps. E.g. camera open with {A}: a scan with A and
// B adds B and changes; a later scan with only A changes nothing, since apps are never dropped
// from an open session.
void monitor_pass(MonitorState& state, DeviceScanner& scanner, const std::function<std::uint64_t()>& clock) {
    const DeviceUse uses[] = {scanner.scan(SessionKind::camera), scanner.scan(SessionKind::microphone)};
    constexpr SessionKind kKinds[] = {SessionKind::camera, SessionKind::microphone};
    std::vector<Session> closed;
    bool changed = false;
    {
        std::lock_guard lock(state.open_mutex);
        const std::uint64_t now = clock();
        for (int i = 0; i < 2; ++i) {
            Session* s = open_session(state.open, kKinds[i]);
            if (s && !uses[i].in_use) {
                s->ended = now;
                closed.push_back(std::move(*s));
                // The index is computed from the pointer after the session is moved out; erase
                // then shifts the later sessions down.
                state.open.erase(state.open.begin() + (s - state.open.data()));
                changed = true;
            } else if (!s && uses[i].in_use) {
                state.open.push_back(Session{kKinds[i], now, std::nullopt, {}});
                changed = true;
            }
        }
        // Looked up again because the loop above may have erased or appended, which invalidates
        // earlier pointers.
        for (int i = 0; i < 2; ++i) {
            Session* s = open_session(state.open, kKinds[i]);
            if (!s) continue;
            std::size_t before = s->apps.size();
            s->apps.insert(s->apps.end(), uses[i].apps.begin(), uses[i].apps.end());
            sort_unique(s->apps);
            if (s->apps.size() > before) changed = true;
        }
    }
    if (!closed.empty()) {
        // The flag is read under the history lock: a history switched off meanwhile was emptied
        // and its file removed under this lock, and must not be written again.
        std::lock_guard lock(state.history_mutex);
        if (state.history_on.load()) {
            for (auto& s : closed) state.history.push_back(std::move(s));
            // Keeps the newest kHistoryLimit sessions by dropping the oldest from the front.
            if (state.history.size() > kHistoryLimit)
                state.history.erase(state.history.begin(),
                                    state.history.begin() + static_cast<std::ptrdiff_t>(state.history.size() - kHistoryLimit));
            (void)platform::write_file_atomically(state.history_path, history_file_text(state.history));
        }
    }
    if (changed) emit_event(state.sink, state.module_id, "state", status_json(state));
}

namespace {

// Each app is either an object with name, system and an optional confirmed (true when absent) or a
// two-element [name, system] array, which sets only those two fields. Errors carry the pointer of
// the bad element, such as /0/apps/1.
Result<std::vector<App>> read_apps(const Json& v, const JsonSourceMap& source, const std::string& ptr) {
    JsonRecordReader list(v, &source, ptr);
    if (!v.is_array()) return list.error("invalid type: " + describe_json_value(v) + ", expected a sequence");
    std::vector<App> out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const Json& item = v[i];
        JsonRecordReader r(item, &source, ptr + "/" + std::to_string(i));
        if (item.is_array()) {
            if (item.size() != 2 || !item[0].is_string() || !item[1].is_boolean())
                return r.error("invalid App sequence");
            out.push_back({item[0].get<std::string>(), item[1].get<bool>()});
            continue;
        }
        TRY(r.expect_object("struct App"));
        App app;
        app.name = TRY(r.required_string("name"));
        app.system = TRY(r.required_bool("system"));
        app.confirmed = TRY(r.optional_bool("confirmed")).value_or(true);
        out.push_back(std::move(app));
    }
    return out;
}

Result<SessionKind> read_kind(const JsonRecordReader& r, const Json& v) {
    if (v.is_string() && v.get<std::string>() == "camera") return SessionKind::camera;
    if (v.is_string() && v.get<std::string>() == "microphone") return SessionKind::microphone;
    return r.error("unknown variant " + v.dump() + ", expected `camera` or `microphone`");
}

// The array form is [kind, started, ended or null, apps]. The object form needs kind, started and
// apps, and ended may be left out. A null ended leaves the session with no end.
Result<Session> read_session(const Json& v, const JsonSourceMap& source, const std::string& ptr) {
    JsonRecordReader r(v, &source, ptr);
    Session s;
    if (v.is_array()) {
        if (v.size() != 4) return r.error("invalid length " + std::to_string(v.size()) + ", expected struct Session with 4 elements");
        s.kind = TRY(read_kind(r, v[0]));
        if (!v[1].is_number_unsigned()) return r.error("invalid type: " + describe_json_value(v[1]) + ", expected u64");
        s.started = v[1].get<std::uint64_t>();
        if (!v[2].is_null()) {
            if (!v[2].is_number_unsigned()) return r.error("invalid type: " + describe_json_value(v[2]) + ", expected u64");
            s.ended = v[2].get<std::uint64_t>();
        }
        s.apps = TRY(read_apps(v[3], source, ptr + "/3"));
        return s;
    }
    TRY(r.expect_object("struct Session"));
    const Json* kind = TRY(r.member("kind"));
    if (!kind) return r.error("missing field `kind`");
    s.kind = TRY(read_kind(r, *kind));
    s.started = TRY(r.required_u64("started"));
    s.ended = TRY(r.optional_u64("ended"));
    const Json* apps = TRY(r.member("apps"));
    if (!apps) return r.error("missing field `apps`");
    s.apps = TRY(read_apps(*apps, source, ptr + "/apps"));
    return s;
}

}  // namespace

// One bad session fails the whole read, so start keeps an empty history.
Result<std::vector<Session>> read_history_text(std::string_view text) {
    auto parsed = TRY(parse_json_text(text));
    JsonRecordReader root(parsed.value, &parsed.source, "");
    if (!parsed.value.is_array())
        return root.error("invalid type: " + describe_json_value(parsed.value) + ", expected a sequence");
    std::vector<Session> out;
    out.reserve(parsed.value.size());
    for (std::size_t i = 0; i < parsed.value.size(); ++i)
        out.push_back(TRY(read_session(parsed.value[i], parsed.source, "/" + std::to_string(i))));
    return out;
}

// An entry counts as in use only when its start is nonzero and not before boot and its stop value
// is present and zero. With boot 0, when the boot time is unreadable, every nonzero start passes
// the boot test.
bool in_use(const reg::Key& key, std::string_view subkey, std::uint64_t boot) {
    auto start = reg::reg_get_qword(key, subkey, "LastUsedTimeStart");
    if (!start || *start == 0 || *start < boot) return false;
    auto stop = reg::reg_get_qword(key, subkey, "LastUsedTimeStop");
    return stop && *stop == 0;
}

// Skips the NonPackaged subkey, which is read separately. The name is the package family before
// the first underscore, cut after its last dot: Vendor.App_xyz gives family Vendor.App and name
// App. system marks families in the Windows system namespace.
std::vector<App> packaged_apps_in_use(const reg::Key& key, const std::vector<std::string>& names, std::uint64_t boot) {
    std::vector<App> out;
    for (const auto& n : names) {
        if (n == "NonPackaged" || !in_use(key, n, boot)) continue;
        std::string_view family = std::string_view(n).substr(0, n.find('_'));
        auto dot = family.rfind('.');
        std::string_view name = dot == std::string_view::npos ? family : family.substr(dot + 1);
        out.push_back({utf8_lossy(name), family.size() >= 17 && family.starts_with("Microsoft.Windows")});
    }
    return out;
}

// Non-packaged subkeys are executable paths with # as separator. The part after the last #
// (rec.exe for C:#Tools#rec.exe) goes through strip_exe, and system marks paths under the Windows
// folder, compared case-insensitively.
std::vector<App> non_packaged_apps_in_use(const reg::Key& key, const std::vector<std::string>& names, std::uint64_t boot) {
    std::vector<App> out;
    for (const auto& n : names) {
        if (!in_use(key, n, boot)) continue;
        auto hash = n.rfind('#');
        std::string name = hash == std::string::npos ? n : n.substr(hash + 1);
        out.push_back({utf8_lossy(strip_exe(std::move(name))), ascii_lower(n).starts_with("c:#windows#")});
    }
    return out;
}

// Opens the current user's consent store for the device; a missing key means no apps. The packaged
// and non-packaged results are merged and deduplicated.
std::vector<App> consent_store_apps(SessionKind kind, std::uint64_t boot) {
    std::string path = std::string(kConsentStore) + (kind == SessionKind::camera ? "webcam" : "microphone");
    auto key = reg::open_key(reg::Root::current_user, path);
    if (!key) return {};
    auto out = packaged_apps_in_use(*key, reg::reg_subkey_names(*key), boot);
    if (auto np = reg::open_key(reg::Root::current_user, path + "\\NonPackaged")) {
        auto more = non_packaged_apps_in_use(*np, reg::reg_subkey_names(*np), boot);
        out.insert(out.end(), more.begin(), more.end());
    }
    sort_unique(out);
    return out;
}

// Names each pid through first_process_name, then adds each non-empty unconfirmed recorder name as
// an app that is neither system nor confirmed.
DeviceUse scan_camera_microphone_use(SessionKind kind, const std::vector<std::uint32_t>& pids,
                                     const std::vector<std::string>& unconfirmed) {
    DeviceUse use;
    pp::PidCursor cursor(pids);
    while (auto named = pp::first_process_name(cursor)) use.apps.push_back({utf8_lossy(named->first), named->second});
    for (const auto& name : unconfirmed) {
        if (!name.empty()) use.apps.push_back({utf8_lossy(name), false, false});
    }
    sort_unique(use.apps);
    // A recorder the server lists keeps the device in use, even one whose process is gone or unnamed.
    if (!use.apps.empty() || !unconfirmed.empty()) {
        use.in_use = true;
        return use;
    }
    // The boot time as a FILETIME (100 ns since 1601); 0 when it cannot be read.
    std::uint64_t boot = 0;
    // E.g. a boot time of 100 Unix seconds becomes (100 + 11,644,473,600) × 10,000,000 in 100 ns
    // units.
    if (auto seconds = pp::boot_time_seconds()) boot = (*seconds + kFiletimeUnixOffset) * 10'000'000ULL;
    // The consent store is consulted only when no process or stream named a user, and its result
    // alone decides in_use.
    use.apps = consent_store_apps(kind, boot);
    use.in_use = !use.apps.empty();
    return use;
}

}  // namespace brisklet::modules::avmonitor
