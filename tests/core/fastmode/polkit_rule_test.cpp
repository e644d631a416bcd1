// The remembered fast mode's polkit rule, run under duk (the engine polkitd uses on Debian 12)
// with a stand-in for polkit's objects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "core/fastmode/pkexec_gate.h"
#include "core/fastmode/polkit_rule.h"
#include "tests/support/temp_dir.h"

using namespace brisklet;

namespace {

// Looks for an executable duk in two fixed places and returns null when neither passes
// access(X_OK). The test then skips instead of failing.
const char* find_duk() {
    for (const char* path : {"/usr/bin/duk", "/usr/local/bin/duk"})
        if (::access(path, X_OK) == 0) return path;
    return nullptr;
}

// One polkit question: the action id, the asking user, the program and its command line. It also
// holds the answer the rule should give.
struct Ask {
    std::string action, user, program, line;
    bool yes;
};

// Runs the rule on every question and answers "yes" or "none" for each.
std::vector<std::string> run_rule(const std::string& rule, const std::vector<Ask>& asks, const char* duk) {
    // The script starts with a polkit object whose addRule only collects functions and whose
    // Result.YES prints as 'yes'. The rule text is appended after it, so the rule's addRule call
    // lands in rules.
    std::string script =
        "var rules = [];\n"
        "var polkit = { Result: { YES: 'yes', NO: 'no' }, addRule: function (f) { rules.push(f); } };\n";
    script += rule;
    // ask calls only the first rule collected, hands the details over through action.lookup, and
    // prints 'none' when the rule returns undefined, so each question gives exactly one output
    // line.
    script +=
        "function ask(id, user, program, line) {\n"
        "  var details = { program: program, command_line: line };\n"
        "  var action = { id: id, lookup: function (k) { return details[k]; } };\n"
        "  var r = rules[0](action, { user: user });\n"
        "  print(r === undefined ? 'none' : r);\n"
        "}\n";
    // Every value goes through js_string, so quotes, backslashes, tabs and newlines in an ask
    // reach duk as string contents and do not break the script.
    for (const Ask& a : asks)
        script += "ask(" + fastmode::js_string(a.action) + ", " + fastmode::js_string(a.user) + ", " +
                  fastmode::js_string(a.program) + ", " + fastmode::js_string(a.line) + ");\n";
    brisklet::testing::TempDir dir;
    const auto file = dir / "rule.js";
    std::ofstream(file) << script;
    std::vector<std::string> out;
    // stderr is merged into the pipe, so a duk parse or runtime error shows up as an output line.
    // The file path is wrapped in single quotes for the shell. If popen fails, out stays empty.
    FILE* pipe = ::popen((std::string(duk) + " '" + file.native() + "' 2>&1").c_str(), "r");
    char line[512];
    // Lines are read in 512-byte pieces, which is plenty for 'yes' or 'none'. The trailing newline
    // is stripped before comparing.
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        out.push_back(text);
    }
    if (pipe) ::pclose(pipe);
    return out;
}

TEST(PolkitRule, AnswersYesOnlyForItsUserCopyAndTwoCommandLines) {
    const char* duk = find_duk();
    if (!duk) GTEST_SKIP() << "duk (package duktape) is not installed";
    const std::string exec = "org.freedesktop.policykit.exec";
    const std::string random = "0123456789abcdef0123456789abcdef";
    // Quotes, a backslash and regular-expression characters in the path stay literal.
    for (const std::string& copy : {std::string("/var/lib/brisklet-fast-mode/1000/brisklet"),
                                   std::string("/opt/b+k (it's \"q\")\\x.*/1000/brisklet")}) {
        // The socket path used by the accepted lines: the brisklet-elevated- prefix, the number 77
        // and the 32-character tail.
        const std::string socket = "/run/user/1000/Brisklet/brisklet-elevated-77-" + random;
        // Each refused ask changes one thing from the two accepted lines. It may add an argument,
        // cut the tail by one character, change the prefix or the directory (relative, space, tab,
        // dollar, non-ASCII, doubled slash), add a trailing newline, double or lead with a space,
        // or use another program, user or action. The /tmp/.x_y-1 row shows that dots, underscores
        // and dashes pass.
        const std::vector<Ask> asks = {
            {exec, "alice", copy, copy + " --elevated-helper " + socket, true},
            {exec, "alice", copy, copy + " --forget-fast-mode", true},
            {exec, "alice", copy, copy + " --elevated-helper " + socket + " --remember", false},
            {exec, "alice", copy, copy + " --elevated-helper " + socket + " x", false},
            {exec, "alice", copy, copy + " --forget-fast-mode --now", false},
            {exec, "alice", copy, copy + " --elevated-helper /tmp/brisklet-elevated-77-" + random.substr(1), false},
            {exec, "alice", copy, copy + " --elevated-helper /tmp/other-77-" + random, false},
            {exec, "alice", copy, copy + " --elevated-helper relative/brisklet-elevated-77-" + random, false},
            {exec, "alice", copy, copy + " --elevated-helper /tmp/a b/brisklet-elevated-77-" + random, false},
            {exec, "alice", copy, copy + " --elevated-helper /tmp/a\tb/brisklet-elevated-77-" + random, false},
            {exec, "alice", copy, copy + " --elevated-helper /tmp/$x/brisklet-elevated-77-" + random, false},
            {exec, "alice", copy, copy + " --elevated-helper /tmp/\xc3\xa9/brisklet-elevated-77-" + random, false},
            {exec, "alice", copy, copy + " --elevated-helper /tmp//brisklet-elevated-77-" + random, false},
            {exec, "alice", copy, copy + " --elevated-helper " + socket + "\n", false},
            {exec, "alice", copy, copy + " --elevated-helper  " + socket, false},
            {exec, "alice", copy, " " + copy + " --elevated-helper " + socket, false},
            {exec, "alice", copy, copy + " --elevated-helper /tmp/.x_y-1/brisklet-elevated-77-" + random, true},
            {exec, "alice", copy, copy, false},
            {exec, "alice", "/usr/bin/bash", "/usr/bin/bash --elevated-helper " + socket, false},
            {exec, "alice", "/usr/bin/bash", copy + " --forget-fast-mode", false},
            {exec, "bob", copy, copy + " --elevated-helper " + socket, false},
            {"org.freedesktop.login1.reboot", "alice", copy, copy + " --forget-fast-mode", false},
        };
        const auto answers = run_rule(fastmode::polkit_rule("alice", copy), asks, duk);
        // A count mismatch usually means duk printed an error instead of answers, so the first
        // output line is shown.
        ASSERT_EQ(answers.size(), asks.size()) << (answers.empty() ? "" : answers.front());
        for (std::size_t i = 0; i < asks.size(); ++i)
            EXPECT_EQ(answers[i], asks[i].yes ? "yes" : "none") << asks[i].user << " " << asks[i].line;
        // The program's own check agrees with the rule on each line split at its spaces, except
        // that "--remember" runs only after a prompt.
        for (std::size_t i = 0; i < asks.size(); ++i) {
            const Ask& a = asks[i];
            // Only asks for the exec action, by the rule's user, on the copy are compared. Lines
            // ending in --remember are skipped because the gate allows them and the rule does not.
            if (a.action != exec || a.user != "alice" || a.program != copy || a.line.ends_with(" --remember")) continue;
            // A line with a leading space has no argv that matches, so it is skipped.
            if (!a.line.starts_with(copy + " ")) continue;
            std::vector<std::string> argv = {copy};
            // The line is split at every single space, so a doubled space becomes an empty
            // argument. For example, copy --elevated-helper  socket becomes [copy,
            // --elevated-helper, '', socket], which the gate must refuse, as the rule does.
            const std::string rest = a.line.substr(copy.size() + 1);
            for (std::size_t at = 0;;) {
                const std::size_t space = rest.find(' ', at);
                argv.push_back(rest.substr(at, space == std::string::npos ? std::string::npos : space - at));
                if (space == std::string::npos) break;
                at = space + 1;
            }
            EXPECT_EQ(fastmode::pkexec_gate(argv, true, 0) == fastmode::PkexecGate::allowed, a.yes) << a.line;
        }
    }
}

}  // namespace
