/*
 * Lists the sockets that accept traffic with the process behind each, and ends a process of the
 * user's own on request. listening_rows filters and orders the platform's socket entries, then
 * run_list looks each pid up once and marks rows exposed, owned and protected. run_end checks
 * protection, ownership and start time before signalling through a handle opened first. Both
 * methods run in deferred jobs that hold copies of the root and the arguments.
 */
#include "modules/ports/ports.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/text.h"
#include "platform/byte_source.h"
#include "modules/args.h"
#include "modules/ports/manifest.h"
#include "modules/process_json.h"

namespace brisklet::modules {

namespace pp = platform::ports;

namespace {
// The portable code for a missing process, compared with the raw error numbers from opening a
// handle and from signalling.
constexpr int kNoSuchProcess = static_cast<int>(std::errc::no_such_process);
}

namespace ports {

std::vector<ListeningRow> listening_rows(const std::vector<pp::SocketEntry>& entries) {
    std::vector<ListeningRow> rows;
    for (const auto& e : entries) {
        // A TCP socket counts only in the LISTEN state; any other protocol counts when it has no
        // remote peer.
        bool listening = e.protocol == pp::SocketProtocol::tcp ? e.state == "LISTEN" : !e.remote.has_value();
        if (!listening) continue;
        rows.push_back({e.protocol, e.local.address, e.local.port, e.pid, e.process});
    }
    // Sort keys are port, then TCP before the other protocol, then address by string order;
    // stable_sort keeps the input order among rows whose keys tie.
    std::stable_sort(rows.begin(), rows.end(), [](const ListeningRow& a, const ListeningRow& b) {
        if (a.port != b.port) return a.port < b.port;
        if (a.protocol != b.protocol) return a.protocol == pp::SocketProtocol::tcp;
        return a.address < b.address;
    });
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

bool is_exposed(std::string_view address) {
    bool loopback = address == "::1" || address == "localhost" || address.starts_with("127.") ||
                    address.starts_with("::ffff:127.");
    return !loopback;
}

bool is_protected_name(std::string_view name) {
    static constexpr std::array<std::string_view, 25> kNames = {
        "system", "smss.exe", "csrss.exe", "wininit.exe", "winlogon.exe", "services.exe", "lsass.exe",
        "svchost.exe", "dwm.exe", "explorer.exe", "fontdrvhost.exe",
        // What the system, the session and the desktop need on Linux.
        "systemd", "init", "dbus-daemon", "dbus-broker", "xorg", "xwayland", "gnome-shell",
        "gnome-session-binary", "plasmashell", "kwin_x11", "kwin_wayland", "pipewire", "wireplumber", "pulseaudio"};
    std::string lower = ascii_lower(name);
    return std::find(kNames.begin(), kNames.end(), lower) != kNames.end();
}

bool is_protected(const pp::ProcessInfo& info) { return info.system_program && is_protected_name(info.name); }

}  // namespace ports

PortsModule::PortsModule(pp::ProcRoot root)
    : ModuleBase(read_embedded_manifest(ports::kManifest, ports::kStopText)), root_(std::move(root)) {}

Status PortsModule::start(const ModuleContext&) {
    running_ = true;
    return {};
}

void PortsModule::stop() { running_ = false; }

Result<Json> PortsModule::call(const std::string& method, Json args) {
    if (!running_) return Message("error.module.not_running").with("id", manifest().id);
    if (method == "list") return run_list(root_);
    if (method == "end") return run_end(root_, method, args);
    return unknown_method(method);
}

CallAnswer PortsModule::begin_call(const std::string& method, Json args) {
    // Errors for a stopped module or an unknown method come back at once; only the two real
    // methods run later, in a job that holds copies of root_ and the arguments and never touches
    // this module.
    if (!running_ || (method != "list" && method != "end")) return call(method, std::move(args));
    return CallAnswer::later([root = root_, method, args = std::move(args)] {
        return method == "list" ? run_list(root) : run_end(root, method, args);
    });
}

Result<Json> PortsModule::run_list(const pp::ProcRoot& root) {
    auto entries = TRY(list_sockets("error.ports.list_failed", root));
    // Several sockets can share one process, so each pid's record is read once for this call.
    ProcessInfoMemo memo(root);
    Json out = Json::array();
    for (auto& row : ports::listening_rows(entries)) {
        const auto& info = memo.get(row.pid);
        out.push_back({{"protocol", pp::protocol_name(row.protocol)},
                       {"address", row.address},
                       {"port", row.port},
                       {"pid", row.pid ? Json(*row.pid) : Json(nullptr)},
                       {"process", optional_text_json(row.process)},
                       {"info", process_info_json(info)},
                       {"exposed", ports::is_exposed(row.address)},
                       {"mine", info && info->mine},
                       {"protected", info && ports::is_protected(*info)}});
    }
    return out;
}

// The process is held by a handle from the start, so a pid reused while the checks run never
// receives the signal.
Result<Json> PortsModule::run_end(const pp::ProcRoot& root, const std::string& method, const Json& args) {
    auto want = TRY(read_args<EndArgs>(method, args));
    // Opening before any check pins the process; a failed open is reported only after the
    // protection, ownership and start-time checks.
    auto [handle, open_error] = pp::ProcessHandle::open(want.pid);
    auto info = pp::process_info(want.pid, root);
    if (!info) return Message("error.ports.gone");
    const std::string name = utf8_lossy(info->name);
    if (ports::is_protected(*info) || want.pid < 5 || want.pid == pp::current_pid())
        return Message("error.ports.protected").with("name", name);
    if (!info->mine) return Message("error.ports.not_yours").with("name", name);
    // A start time of 0 is refused as gone, and the caller's start time must match the process's
    // exactly.
    if (info->started == 0 || info->started != want.started) return Message("error.ports.gone");
    if (!handle.valid()) {
        if (open_error == kNoSuchProcess) return Message("error.ports.gone");
        return Message("error.ports.end_failed").with("name", name).with("detail", platform::os_error_text(open_error));
    }
    // The handle was opened before this second look: the same start time means the same process.
    auto again = pp::process_info(want.pid, root);
    if (!again || again->started != want.started) return Message("error.ports.gone");
    // A process that exited after the second look reports as gone rather than as a failure.
    if (int error = handle.send_signal(want.force); error != 0) {
        if (error == kNoSuchProcess) return Message("error.ports.gone");
        return Message("error.ports.end_failed").with("name", name).with("detail", platform::os_error_text(error));
    }
    return Json::object();
}

}  // namespace brisklet::modules
