/*
 * Adapts the platform socket list and process records for the modules: a failed listing becomes a
 * message, records become JSON, and process lookups are kept per pid.
 */
#include "modules/process_json.h"

#include "core/text.h"
#include "platform/byte_source.h"

namespace brisklet::modules {

namespace ports = platform::ports;

Result<std::vector<ports::SocketEntry>> list_sockets(std::string_view failure_key, const ports::ProcRoot& root) {
    auto list = ports::list_sockets(root);
    // The caller picks the message key; the OS error number becomes its detail text.
    if (!list) return Message(std::string(failure_key)).with("detail", platform::os_error_text(list.error().code));
    return list.take_value();
}

Json optional_text_json(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return utf8_lossy(*text);
}

Json process_info_json(const std::optional<ports::ProcessInfo>& info) {
    if (!info) return nullptr;
    return Json{{"pid", info->pid},
                {"name", utf8_lossy(info->name)},
                {"path", optional_text_json(info->path)},
                {"mine", info->mine},
                {"system", info->system},
                {"started", info->started}};
}

const std::optional<ports::ProcessInfo>& ProcessInfoMemo::get(std::optional<std::uint32_t> pid) {
    if (!pid) return none_;
    auto it = known_.find(*pid);
    // A pid whose lookup found nothing is stored too, so it is not asked again; std::map keeps
    // returned references valid as later pids are added.
    if (it == known_.end()) it = known_.emplace(*pid, ports::process_info(*pid, root_)).first;
    return it->second;
}

}  // namespace brisklet::modules
