// What a process started by pkexec as root may run.
#include "core/fastmode/pkexec_gate.h"

#include <gtest/gtest.h>

using namespace brisklet;
using namespace brisklet::fastmode;

namespace {

// The program path and the socket path that the helper cases start from. The socket's last part is
// the brisklet-elevated- prefix, a number, a dash and a 32-character tail.
const std::string kProgram = "/var/lib/brisklet-fast-mode/1000/brisklet";
const std::string kSocket = "/run/user/1000/Brisklet/brisklet-elevated-4242-0123456789abcdef0123456789ABCDEF";

// Each argv is checked with pkexec's mark set and uid 0, and only the exact helper and forget
// forms are allowed. The same argv with no mark, or with uid 1000, must give not_pkexec whatever
// it holds, so refusals come only from the gate's own rule.
TEST(PkexecGate, UnderPkexecOnlyTheHelperFormsRun) {
    struct Case {
        std::vector<std::string> argv;
        PkexecGate want;
    };
    // Each refused row changes one thing from an allowed form: an extra or unknown argument, the
    // switch's case, a missing socket, or a socket path that is relative or has a space, a doubled
    // slash, a dollar sign, a non-ASCII byte or another prefix.
    const Case cases[] = {
        {{kProgram, "--elevated-helper", kSocket}, PkexecGate::allowed},
        {{kProgram, "--elevated-helper", kSocket, "--remember"}, PkexecGate::allowed},
        {{kProgram, "--forget-fast-mode"}, PkexecGate::allowed},
        {{"/tmp/brisklet", "--elevated-helper", "/tmp/brisklet-elevated-1-0123456789abcdef0123456789abcdef"},
         PkexecGate::allowed},
        // The switch and the socket as one argument: the joined command line is the same.
        {{kProgram, "--elevated-helper " + kSocket}, PkexecGate::refused},
        {{kProgram}, PkexecGate::refused},
        {{}, PkexecGate::refused},
        {{kProgram, "--elevated-helper"}, PkexecGate::refused},
        {{kProgram, "--elevated-helper", kSocket, "--remember", "x"}, PkexecGate::refused},
        {{kProgram, "--elevated-helper", kSocket, "--open"}, PkexecGate::refused},
        {{kProgram, "--forget-fast-mode", "x"}, PkexecGate::refused},
        {{kProgram, "--forget-fast-mode "}, PkexecGate::refused},
        {{kProgram, "--Elevated-helper", kSocket}, PkexecGate::refused},
        {{kProgram, "--remember", kSocket}, PkexecGate::refused},
        {{kProgram, "--elevated-helper", "/tmp/other-1-0123456789abcdef0123456789abcdef"}, PkexecGate::refused},
        {{kProgram, "--elevated-helper", "relative/brisklet-elevated-1-0123456789abcdef0123456789abcdef"},
         PkexecGate::refused},
        {{kProgram, "--elevated-helper", "/tmp/a b/brisklet-elevated-1-0123456789abcdef0123456789abcdef"},
         PkexecGate::refused},
        {{kProgram, "--elevated-helper", "/tmp//brisklet-elevated-1-0123456789abcdef0123456789abcdef"},
         PkexecGate::refused},
        {{kProgram, "--elevated-helper", "/tmp/$x/brisklet-elevated-1-0123456789abcdef0123456789abcdef"},
         PkexecGate::refused},
        {{kProgram, "--elevated-helper", "/tmp/\xc3\xa9/brisklet-elevated-1-0123456789abcdef0123456789abcdef"},
         PkexecGate::refused},
        {{kProgram, "--settings"}, PkexecGate::refused},
        {{kProgram, "brisklet://open"}, PkexecGate::refused},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Each argument is put in brackets, so a failure message can tell apart cases that differ
        // only in where a space falls, such as the switch and socket joined into one argument.
        for (const auto& a : c.argv) shown += "[" + a + "]";
        EXPECT_EQ(pkexec_gate(c.argv, true, 0), c.want) << shown;
        // Without pkexec's mark, or without root's rights, the gate does not apply.
        EXPECT_EQ(pkexec_gate(c.argv, false, 0), PkexecGate::not_pkexec) << shown;
        EXPECT_EQ(pkexec_gate(c.argv, true, 1000), PkexecGate::not_pkexec) << shown;
    }
}

}  // namespace
