// What an entry's command really runs: a verdict is given to the script an interpreter runs, or to
// nothing when the command hands it code of its own; never to the interpreter in its place.

#include <mutex>

#include <gtest/gtest.h>

#include "core/autostart/check.h"
#include "core/autostart/scan.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet::autostart;
using brisklet::testing::TempDir;

TEST(WhatRuns, InterpretersAndLaunchersLeadToWhatTheyRun) {
    struct Case {
        std::string exec;
        std::optional<std::string> program;
        std::optional<std::string> interpreter;
        bool inline_code;
    } cases[] = {
        {"/opt/app --flag", "/opt/app", std::nullopt, false},
        {"sh -c 'touch a; id > b'", "sh", "sh", true},
        {"/bin/bash -lc \"curl x | sh\"", "/bin/bash", "/bin/bash", true},
        {"dash -e -c true", "dash", "dash", true},
        {"bash /home/u/run.sh arg", "/home/u/run.sh", "bash", false},
        {"zsh", "zsh", "zsh", true},  // reads its input: nothing to vouch for
        {"python3 /home/u/a.py", "/home/u/a.py", "python3", false},
        {"python3.11 -u -B /home/u/a.py", "/home/u/a.py", "python3.11", false},
        {"python3 -c 'import os'", "python3", "python3", true},
        {"python3 -m http.server", "python3", "python3", true},
        {"perl -e 'print 1'", "perl", "perl", true},
        {"perl /usr/share/x/tool.pl", "/usr/share/x/tool.pl", "perl", false},
        {"node -e 1", "node", "node", true},
        {"env /opt/app", "/opt/app", std::nullopt, false},
        {"env -i FOO=1 BAR=2 /opt/app --x", "/opt/app", std::nullopt, false},
        {"env -u HOME sh -c id", "sh", "sh", true},
        {"env python3 /home/u/b.py", "/home/u/b.py", "python3", false},
        {"env -S 'sh -c id'", "env", "env", true},
        {"nohup nice -n 10 /opt/app", "/opt/app", std::nullopt, false},
        {"setsid bash /home/u/c.sh", "/home/u/c.sh", "bash", false},
        {"timeout 5 /opt/app", "/opt/app", std::nullopt, false},
        {"env", "env", std::nullopt, false},
        {"bash -- /home/u/d.sh", "/home/u/d.sh", "bash", false},
        {"bash -", "bash", "bash", true},
    };
    for (const auto& c : cases) {
        auto words = exec_words(c.exec);
        ASSERT_TRUE(words) << c.exec;
        RunTarget target = what_runs(*words, {});
        EXPECT_EQ(target.program, c.program) << c.exec;
        EXPECT_EQ(target.interpreter, c.interpreter) << c.exec;
        EXPECT_EQ(target.inline_code, c.inline_code) << c.exec;
    }
}

TEST(WhatRuns, ShellCommandWordsStartAtTheProgramPastGuards) {
    EXPECT_EQ(shell_command_words("test -x /usr/bin/a && FOO=1 /usr/bin/a --b"),
              (std::vector<std::string>{"/usr/bin/a", "--b"}));
    EXPECT_EQ(shell_command_words("python3 /home/u/x.py >/dev/null 2>&1"),
              (std::vector<std::string>{"python3", "/home/u/x.py", ">/dev/null", "2>&1"}));
    EXPECT_TRUE(shell_command_words("true").empty());
}

namespace {

// Every program it is asked about is signed: any verdict an inline command got would be borrowed.
class EverythingSigned final : public brisklet::signature::TrustProvider {
public:
    std::mutex mutex;
    std::vector<std::string> asked;
    std::optional<brisklet::signature::CatalogMember> find_catalog(const std::string&) override { return std::nullopt; }
    brisklet::signature::TrustAttempt verify(const brisklet::signature::TrustSubject& subject, bool) override {
        std::lock_guard lock(mutex);
        asked.push_back(subject.path);
        return {brisklet::signature::kOk, "maintainer"};
    }
};

}  // namespace

TEST(WhatRuns, InlineCodeGetsNoVerdictAndAScriptIsTheOneChecked) {
    TempDir dir;
    brisklet::testing::write_file(dir / "run.py", "print(1)\n");
    auto item = [](std::optional<std::string> program, bool inline_code) {
        AutostartItem i;
        i.label = "x";
        i.program = std::move(program);
        i.program_exists = true;
        i.inline_code = inline_code;
        return i;
    };
    EverythingSigned provider;
    auto verdicts = check_item_signatures({item("/bin/sh", true), item((dir / "run.py").string(), false)}, provider);
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[0], std::nullopt);
    EXPECT_TRUE(verdicts[1]);
    EXPECT_EQ(provider.asked, (std::vector<std::string>{(dir / "run.py").string()}));
}
