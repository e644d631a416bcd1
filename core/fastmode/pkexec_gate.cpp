/*
 * Decides whether a process that pkexec started as root may go on, by matching its command line
 * against the helper's accepted forms. It also builds the text written when the start is refused.
 * The socket-path check accepts the same characters as the path part of the polkit rule's pattern.
 */
#include "core/fastmode/pkexec_gate.h"

#include "core/fastmode/helper_args.h"
#include "platform/helper_launch.h"

namespace brisklet::fastmode {

bool is_plain_socket_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    // Components of letters, digits, '.', '_' and '-', never empty.
    std::size_t component = 0;
    // The loop runs one past the end so the last component is closed the same way as one ending at
    // '/'. So "/a//b" and "/a/" fail on an empty component, and "/a/b" passes.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (component == 0) return false;
            component = 0;
            continue;
        }
        const char c = path[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (!plain) return false;
        ++component;
    }
    return true;
}

PkexecGate pkexec_gate(const std::vector<std::string>& argv, bool pkexec_uid_set, std::uint32_t effective_uid) {
    if (!pkexec_uid_set || effective_uid != 0) return PkexecGate::not_pkexec;
    // The forget form must be exactly two arguments; anything after the switch is refused below.
    if (argv.size() == 2 && argv[1] == platform::kForgetSwitch) return PkexecGate::allowed;
    if (argv.size() < 3 || argv[1] != platform::kElevatedHelperSwitch) return PkexecGate::refused;
    if (!is_plain_socket_path(argv[2])) return PkexecGate::refused;
    // Parsing starts at the socket path, so parse_helper_args decides which trailing switches are
    // accepted.
    const std::vector<std::string> rest(argv.begin() + 2, argv.end());
    return parse_helper_args(rest) ? PkexecGate::allowed : PkexecGate::refused;
}

std::string pkexec_refusal_text(std::string_view program) {
    return std::string(program) + ": started by pkexec with a command line other than the fast-mode helper's; " +
           "refusing to run as root\n";
}

}  // namespace brisklet::fastmode
