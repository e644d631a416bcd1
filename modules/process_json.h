#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/message.h"
#include "core/result.h"
#include "platform/ports.h"

// What the ports and connections modules share: the socket list as a Result and process records
// as JSON.
namespace brisklet::modules {

// Every socket row, or `failure_key` {detail} when the tcp table cannot be read.
Result<std::vector<platform::ports::SocketEntry>> list_sockets(std::string_view failure_key,
                                                               const platform::ports::ProcRoot& root = {});

// {pid, name, path, mine, system, started}; null for no process.
Json process_info_json(const std::optional<platform::ports::ProcessInfo>& info);

// A text from the system as a JSON string (ill-formed UTF-8 replaced), or null.
Json optional_text_json(const std::optional<std::string>& text);

// The process information of each pid, read once per list call.
class ProcessInfoMemo {
public:
    explicit ProcessInfoMemo(const platform::ports::ProcRoot& root) : root_(root) {}
    const std::optional<platform::ports::ProcessInfo>& get(std::optional<std::uint32_t> pid);

private:
    const platform::ports::ProcRoot& root_;
    std::map<std::uint32_t, std::optional<platform::ports::ProcessInfo>> known_;
    std::optional<platform::ports::ProcessInfo> none_;
};

}  // namespace brisklet::modules
