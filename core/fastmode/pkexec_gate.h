#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::fastmode {

// The characters a helper socket path may hold: what the polkit rule's pattern allows too.
bool is_plain_socket_path(std::string_view path);

enum class PkexecGate {
    not_pkexec,  // not started by pkexec as root: the gate does not apply
    allowed,     // one of the helper's forms
    refused,     // started by pkexec as root with anything else
};

// Whether a process that pkexec started as root (`pkexec_uid_set`, `effective_uid` 0) may run
// `argv`: exactly "<program> --forget-fast-mode", "<program> --elevated-helper <socket>" or
// "<program> --elevated-helper <socket> --remember", the socket of the helper's shape and made
// of plain characters only.
PkexecGate pkexec_gate(const std::vector<std::string>& argv, bool pkexec_uid_set, std::uint32_t effective_uid);

// What a refused start writes on standard error.
std::string pkexec_refusal_text(std::string_view program);

}  // namespace brisklet::fastmode
