// What an entry's command really runs: a verdict is given to the script an interpreter runs, or to
// nothing when the command hands it code of its own; never to the interpreter in its place.

#include <fstream>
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
        std::optional<std::string> unsure;
    } cases[] = {
        {"/opt/app --flag", "/opt/app", std::nullopt, std::nullopt},
        {"sh -c 'touch a; id > b'", "sh", "sh", "inline_code"},
        {"/bin/bash -lc \"curl x | sh\"", "/bin/bash", "/bin/bash", "unknown_option"},  // a login shell, and code
        {"dash -e -c true", "dash", "dash", "inline_code"},
        {"bash /home/u/run.sh arg", "/home/u/run.sh", "bash", std::nullopt},
        {"zsh", "zsh", "zsh", "inline_code"},  // reads its input: nothing to vouch for
        {"python3 /home/u/a.py", "/home/u/a.py", "python3", std::nullopt},
        {"python3.11 -u -B /home/u/a.py", "/home/u/a.py", "python3.11", std::nullopt},
        {"python3 -c 'import os'", "python3", "python3", "inline_code"},
        {"python3 -m http.server", "python3", "python3", "inline_code"},
        {"perl -e 'print 1'", "perl", "perl", "inline_code"},
        {"perl /usr/share/x/tool.pl", "/usr/share/x/tool.pl", "perl", std::nullopt},
        {"node -e 1", "node", "node", "inline_code"},
        {"env /opt/app", "/opt/app", std::nullopt, std::nullopt},
        {"env -i LANG=C TZ=UTC LC_ALL=C /opt/app --x", "/opt/app", std::nullopt, std::nullopt},
        {"env -i FOO=1 BAR=2 /opt/app --x", "/opt/app", std::nullopt, "environment"},
        {"env -u HOME sh -c id", "sh", "sh", "inline_code"},
        {"env python3 /home/u/b.py", "/home/u/b.py", "python3", std::nullopt},
        {"env -S \"sh -c id\"", "sh", "sh", "inline_code"},  // env splits the text and runs it
        {"nohup nice -n 10 /opt/app", "/opt/app", std::nullopt, std::nullopt},
        {"setsid bash /home/u/c.sh", "/home/u/c.sh", "bash", std::nullopt},
        {"timeout 5 /opt/app", "/opt/app", std::nullopt, std::nullopt},
        {"env", "env", std::nullopt, std::nullopt},
        {"bash -- /home/u/d.sh", "/home/u/d.sh", "bash", std::nullopt},
        {"bash -", "bash", "bash", "inline_code"},
    };
    for (const auto& c : cases) {
        auto words = exec_words(c.exec);
        ASSERT_TRUE(words) << c.exec;
        RunTarget target = what_runs(*words, {});
        EXPECT_EQ(target.program, c.program) << c.exec;
        EXPECT_EQ(target.interpreter, c.interpreter) << c.exec;
        EXPECT_EQ(target.unsure, c.unsure) << c.exec;
    }
}

// An option's value is never taken for the program; what cannot be read for certain is said to
// be so, never guessed.
TEST(WhatRuns, OptionValuesAndUnreadLines) {
    struct Case {
        std::string exec;
        std::optional<std::string> program;
        std::optional<std::string> unsure;
    } cases[] = {
        // Values that named the program ("10", "L", "ignore") or lent it a package's verdict.
        {"python3 -u -B evil.py", "/home/u/evil.py", std::nullopt},  // from the folder it starts in
        {"env -iu /usr/bin/true /home/u/evil", "/home/u/evil", std::nullopt},
        {"env -u HOME --unset=PATH - LANG=C /home/u/evil", "/home/u/evil", std::nullopt},
        {"env -u HOME --unset=PATH - A=1 /home/u/evil", "/home/u/evil", "environment"},
        // A folder of env's own for what it starts is not followed.
        {"env -u HOME -C /tmp --unset=PATH - A=1 /home/u/evil", "env", "unread_key"},
        {"env -S \"python3 -u /home/u/evil.py\" /home/u/arg", "/home/u/evil.py", std::nullopt},
        {"env -S \"python3 /home/u/evil.py\" --now", "env", "unknown_option"},  // env reads on past the text
        {"bash -o posix +O extglob /home/u/evil", "/home/u/evil", std::nullopt},
        {"timeout -s KILL 10 /home/u/evil", "/home/u/evil", std::nullopt},
        {"timeout -sKILL --kill-after=5 --foreground 1h /home/u/evil", "/home/u/evil", std::nullopt},
        {"stdbuf -o L /home/u/evil", "/home/u/evil", std::nullopt},
        {"stdbuf -oL -e0 --input=0 /home/u/evil", "/home/u/evil", std::nullopt},
        {"nice -10 /home/u/evil", "/home/u/evil", std::nullopt},
        {"ionice -c 3 -t /home/u/evil", "/home/u/evil", std::nullopt},
        {"chrt -f 10 /home/u/evil", "/home/u/evil", std::nullopt},
        {"taskset -c 0,1 /home/u/evil", "/home/u/evil", std::nullopt},
        {"exec -a x /home/u/evil", "/home/u/evil", std::nullopt},
        {"perl -w -T /home/u/evil.pl", "/home/u/evil.pl", std::nullopt},
        // Options not known before the program: the launcher or interpreter is named, unvouched.
        {"python3 -Q /home/u/evil.py", "python3", "unknown_option"},
        {"timeout --sig=KILL 10 /home/u/evil", "timeout", "unknown_option"},
        {"env --frobnicate /home/u/evil", "env", "unknown_option"},
        {"perl -I /usr/lib/x /home/u/evil.pl", "perl", "unknown_option"},
        {"node --inspect /home/u/evil.js", "node", "unknown_option"},
        {"chrt -p 10 1234", "chrt", "unknown_option"},
        {"timeout -s KILL", "timeout", "unknown_option"},
        {"env -S \"sh -c 'id'\"", "env", "unread_line"},
        // Options that make the program load the person's code: start-up files of a login or
        // interactive shell, modules from any folder, compiled code from another place.
        {"bash --rcfile /usr/bin/true /home/u/evil", "bash", "unknown_option"},
        {"bash --init-file /usr/bin/true -o posix +O extglob /home/u/evil", "bash", "unknown_option"},
        {"bash -l /usr/bin/zcat --version", "bash", "unknown_option"},
        {"bash --login /usr/bin/zcat", "bash", "unknown_option"},
        {"sh -l /usr/bin/zcat", "sh", "unknown_option"},
        {"bash -i /usr/bin/zcat", "bash", "unknown_option"},
        {"perl -I/usr/lib/x -w /home/u/evil.pl", "perl", "unknown_option"},
        {"perl -I/home/u/lib /usr/bin/json_pp -v", "perl", "unknown_option"},
        {"perl -MMine /usr/bin/json_pp -v", "perl", "unknown_option"},
        {"perl -mMine /usr/bin/json_pp", "perl", "unknown_option"},
        {"perl -d:Trace /usr/bin/json_pp", "perl", "unknown_option"},
        {"python3 -X /usr/bin/true /home/u/evil.py", "python3", "unknown_option"},
        {"python3 -X pycache_prefix=/home/u/c /usr/bin/x.py", "python3", "unknown_option"},
        {"python3 -W ignore::mine.Warn /usr/bin/x.py", "python3", "unknown_option"},
        {"env -S \"python3 -X dev /home/u/evil.py\" /home/u/arg", "python3", "unknown_option"},
        // xargs takes its commands' words from its input or a file, whatever its options.
        {"xargs -E /usr/bin/true /home/u/evil", "xargs", "from_input"},
        {"xargs -0 -n 1 -P4 -i /home/u/evil", "xargs", "from_input"},
        {"xargs -a /home/u/args /usr/bin/env", "xargs", "from_input"},
        {"nice xargs -0 /usr/bin/env", "xargs", "from_input"},
        // Variables not known to leave what runs unchanged: modules, plugins, configuration.
        {"env GIO_EXTRA_MODULES=/home/u/m gio info /tmp", "gio", "environment"},
        {"env OPENSSL_CONF=/home/u/x.cnf openssl version", "openssl", "environment"},
        {"env GST_PLUGIN_PATH_1_0=/home/u/p DOTNET_STARTUP_HOOKS=/home/u/h.dll /opt/app", "/opt/app", "environment"},
        // Wrappers whose way of starting a program is not read here.
        {"/lib64/ld-linux-x86-64.so.2 /home/u/evil", "/lib64/ld-linux-x86-64.so.2", "unknown_wrapper"},
        {"systemd-run --user /home/u/evil", "systemd-run", "unknown_wrapper"},
        {"flock /tmp/l /home/u/evil", "flock", "unknown_wrapper"},
        {"unshare -r /home/u/evil", "unshare", "unknown_wrapper"},
        {"time /home/u/evil", "time", "unknown_wrapper"},
        {"script -qc /home/u/evil", "script", "unknown_wrapper"},
        {"ssh-agent /home/u/evil", "ssh-agent", "unknown_wrapper"},
        {"dbus-run-session /home/u/evil", "dbus-run-session", "unknown_wrapper"},
        {"awk 'BEGIN{system(\"/home/u/evil\")}'", "awk", "unknown_wrapper"},
        {"nohup env flock /tmp/l /home/u/evil", "flock", "unknown_wrapper"},
    };
    for (const auto& c : cases) {
        auto words = exec_words(c.exec);
        ASSERT_TRUE(words) << c.exec;
        RunTarget target = what_runs(*words, {}, "/home/u");
        EXPECT_EQ(target.program, c.program) << c.exec;
        EXPECT_EQ(target.unsure, c.unsure) << c.exec;
        EXPECT_FALSE(surely_system(target)) << c.exec;
    }
}

// Links and the search path: a launcher or interpreter reached under another name, or a name the
// user's own folder answers ahead of the system's, gives no verdict.
TEST(WhatRuns, LinksAndSearchPathShadows) {
    for (const char* needed : {"/usr/bin/python3", "/usr/bin/env", "/usr/bin/true"}) {
        if (!std::filesystem::exists(needed)) GTEST_SKIP() << "needs " << needed;
    }
    TempDir dir;
    namespace fs = std::filesystem;
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::create_directories(dir / "venv/bin");
    fs::create_symlink("/usr/bin/python3", bin / "innocent");
    fs::create_symlink("/usr/bin/python3", dir / "venv/bin/python");
    fs::create_symlink("/usr/bin/true", bin / "quiet");
    const std::vector<fs::path> user_first{bin, "/usr/bin"};
    const std::vector<fs::path> system_first{"/usr/bin", bin};
    auto run = [&](const std::vector<std::string>& words, const std::vector<fs::path>& path) {
        return what_runs(words, path, dir.path());
    };

    RunTarget renamed = run({"innocent", "evil.py"}, user_first);
    EXPECT_EQ(renamed.program, (bin / "innocent").string());
    EXPECT_EQ(renamed.unsure, "renamed_link");
    // A link of the same kind (a virtual environment's python) is the interpreter it leads to.
    RunTarget venv = run({(dir / "venv/bin/python").string(), "evil.py"}, user_first);
    EXPECT_EQ(venv.program, (dir / "evil.py").string());
    EXPECT_EQ(venv.unsure, std::nullopt);
    // A link to an ordinary program is that program.
    RunTarget quiet = run({"quiet"}, user_first);
    EXPECT_EQ(quiet.program, (bin / "quiet").string());
    EXPECT_EQ(quiet.unsure, std::nullopt);
    EXPECT_TRUE(surely_system(quiet));

    brisklet::testing::write_file(bin / "python3", "#!/bin/sh\n");
    brisklet::testing::write_file(bin / "env", "#!/bin/sh\n");
    for (const auto& words : std::vector<std::vector<std::string>>{{"python3", "/usr/lib/x.py"},
                                                                   {"env", "/usr/bin/true"},
                                                                   {"/usr/bin/env", "python3", "/usr/lib/x.py"}}) {
        RunTarget shadowed = run(words, user_first);
        EXPECT_EQ(shadowed.unsure, "path_shadow") << words[0];
        EXPECT_TRUE(shadowed.program && shadowed.program->starts_with(bin.string())) << words[0];
        EXPECT_FALSE(surely_system(shadowed)) << words[0];
    }
    // The system's folder first: its own python3 runs.
    RunTarget system = run({"python3", "/usr/lib/x.py"}, system_first);
    EXPECT_EQ(system.program, "/usr/lib/x.py");
    EXPECT_EQ(system.interpreter, "/usr/bin/python3");
    EXPECT_EQ(system.unsure, std::nullopt);
}

TEST(WhatRuns, SystemProgramsAreJudgedByTheFileTheirPathLeadsTo) {
    if (!std::filesystem::exists("/usr/bin/env")) GTEST_SKIP() << "needs /usr/bin/env";
    TempDir dir;
    brisklet::testing::write_file(dir / "evil", "#!/bin/sh\n");
    std::filesystem::create_symlink("/usr/bin/env", dir / "link-to-env");
    const std::string evil = (dir / "evil").string();
    struct Case {
        std::string program;
        bool system;
    } cases[] = {
        {"/usr/bin/env", true},
        {"/usr/bin/../bin/env", true},
        {"/usr/.." + evil, false},
        {"/usr/bin/../.." + evil, false},
        {"/usr/bin/no-such-program", false},
        {(dir / "link-to-env").string(), true},
        {evil, false},
        {"env", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_system_program(c.program), c.system) << c.program;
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
    auto item = [](std::optional<std::string> program, std::optional<std::string> unsure) {
        AutostartItem i;
        i.label = "x";
        i.program = std::move(program);
        i.program_exists = true;
        i.unsure = std::move(unsure);
        return i;
    };
    EverythingSigned provider;
    auto verdicts = check_item_signatures({item("/bin/sh", "inline_code"), item((dir / "run.py").string(), std::nullopt),
                                           item("/usr/bin/flock", "unknown_wrapper")},
                                          provider);
    ASSERT_EQ(verdicts.size(), 3u);
    EXPECT_EQ(verdicts[0], std::nullopt);
    EXPECT_TRUE(verdicts[1]);
    EXPECT_EQ(verdicts[2], std::nullopt);
    EXPECT_EQ(provider.asked, (std::vector<std::string>{(dir / "run.py").string()}));
}

// A line that ends after its options, or gives an empty script name, runs what the interpreter
// reads from its input: no verdict, and no word read past the end.
TEST(WhatRuns, ALineEndingAfterItsOptionsReadsItsInput) {
    struct Case {
        std::vector<std::string> words;
        std::string program;
    } cases[] = {
        {{"bash", "--"}, "bash"},
        {{"sh", "--"}, "sh"},
        {{"perl", "--"}, "perl"},
        {{"python3", "--"}, "python3"},
        {{"/usr/bin/python3", "--"}, "/usr/bin/python3"},
        {{"env", "python3", "--"}, "python3"},
        {{"bash", "-x", "--"}, "bash"},
        {{"python3", ""}, "python3"},
        {{"python3", "-u", "--", ""}, "python3"},
        {{"nohup", "perl", "-w", "--"}, "perl"},
    };
    for (const auto& c : cases) {
        RunTarget target = what_runs(c.words, {}, "/home/u");
        EXPECT_EQ(target.program, c.program) << c.words[0];
        EXPECT_EQ(target.unsure, "inline_code") << c.words[0];
    }
    // Nothing at all, or an empty program word: nothing is named and nothing is read past the end.
    EXPECT_EQ(what_runs({}, {}).program, std::nullopt);
    EXPECT_EQ(what_runs({""}, {}).program, "");
    EXPECT_EQ(what_runs({"env", "--"}, {}).program, "env");
}

// Exec values are split as the desktop splits them: quotes anywhere in a word, the key file's
// escapes first.
TEST(WhatRuns, ExecValuesAreSplitAsTheDesktopSplitsThem) {
    struct Case {
        std::string exec;
        std::optional<std::vector<std::string>> words;
    } cases[] = {
        {"/usr/bin/env X=' /usr/bin/true X=' /home/u/evil.sh",
         std::vector<std::string>{"/usr/bin/env", "X= /usr/bin/true X=", "/home/u/evil.sh"}},
        {"/usr/bin/env X=\" /usr/bin/true X=\" /home/u/evil.sh",
         std::vector<std::string>{"/usr/bin/env", "X= /usr/bin/true X=", "/home/u/evil.sh"}},
        {"a\\sb \"c d\" e\\\\\\\\f", std::vector<std::string>{"a", "b", "c d", "e\\f"}},
        {"sh -c 'touch a; id > b'", std::vector<std::string>{"sh", "-c", "touch a; id > b"}},
        {"a'b'c", std::vector<std::string>{"abc"}},
        {"", std::vector<std::string>{}},
        {"prog 'open", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(exec_words(c.exec), c.words) << c.exec;
    auto words = exec_words("/usr/bin/env X=' /usr/bin/true X=' /home/u/evil.sh");
    ASSERT_TRUE(words);
    EXPECT_EQ(what_runs(*words, {}).program, "/home/u/evil.sh");
}

// A variable set through env that changes what the program loads or runs leaves it unvouched.
TEST(WhatRuns, EnvAssignmentsThatChangeWhatRunsGiveNoVerdict) {
    struct Case {
        std::string exec;
        std::optional<std::string> unsure;
    } cases[] = {
        {"/usr/bin/env LD_PRELOAD=/home/u/evil.so /usr/bin/true", "environment"},
        {"env LD_LIBRARY_PATH=/home/u/lib /usr/bin/true", "environment"},
        {"env -i PYTHONPATH=/home/u python3 /usr/lib/x.py", "environment"},
        {"env PYTHONSTARTUP=/home/u/x.py PERL5OPT=-Mx /usr/bin/true", "environment"},
        {"env NODE_OPTIONS=--require=/home/u/x.js /usr/bin/true", "environment"},
        {"env -S \"BASH_ENV=/home/u/x bash /usr/lib/x.sh\"", "environment"},
        {"nohup env ENV=/home/u/x sh /usr/lib/x.sh", "environment"},
        {"env LANG=C TZ=UTC /usr/bin/true", std::nullopt},
    };
    for (const auto& c : cases) {
        auto words = exec_words(c.exec);
        ASSERT_TRUE(words) << c.exec;
        RunTarget target = what_runs(*words, {"/usr/bin"});
        EXPECT_EQ(target.unsure, c.unsure) << c.exec;
    }
    EXPECT_TRUE(shell_sets_what_runs("LD_PRELOAD=/home/u/x.so /usr/bin/true"));
    EXPECT_TRUE(shell_sets_what_runs("test -x /a && RUBYOPT=-rx /usr/bin/a"));
    EXPECT_FALSE(shell_sets_what_runs("LANG=C /usr/bin/true LD_PRELOAD=x"));
}

// A program of the system's that starts with "#!/usr/bin/env NAME" runs the NAME its search path
// finds: the user's own one ahead of the system's is what runs.
TEST(WhatRuns, AnEnvInterpreterIsJudgedAsTheSearchPathFindsIt) {
    namespace fs = std::filesystem;
    std::optional<std::string> script;
    std::error_code ec;
    for (fs::directory_iterator it("/usr/bin", ec), end; !ec && it != end && !script; it.increment(ec)) {
        std::error_code sec;
        if (!it->is_regular_file(sec) || it->path().filename().string().find_first_of(" '\"\\") != std::string::npos) continue;
        std::ifstream in(it->path());
        std::string first;
        std::getline(in, first);
        if (first == "#!/usr/bin/env python3") script = it->path().string();
    }
    if (!script || !fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs a script of /usr/bin run by /usr/bin/env python3";
    TempDir dir;
    const fs::path bin = dir / "bin";
    brisklet::testing::write_file(bin / "python3", "#!/bin/sh\n");
    fs::permissions(bin / "python3", fs::perms::owner_all);
    RunTarget shadowed = what_runs({*script}, {bin, "/usr/bin"});
    EXPECT_EQ(shadowed.program, (bin / "python3").string());
    EXPECT_EQ(shadowed.unsure, "path_shadow");
    EXPECT_FALSE(surely_system(shadowed));
    RunTarget own = what_runs({*script}, {bin});
    EXPECT_EQ(own.program, (bin / "python3").string());
    EXPECT_FALSE(surely_system(own));
    RunTarget system = what_runs({*script}, {"/usr/bin", bin});
    EXPECT_EQ(system.program, *script);
    EXPECT_EQ(system.unsure, std::nullopt);
    EXPECT_TRUE(surely_system(system));
}

// Python loads the person's user-site start-up files before any script, a system script included:
// while one exists, nothing Python runs for them is vouched for, unless the line turns the user
// site off.
TEST(WhatRuns, PythonStartUpFilesOfThePersonTakeTheVerdict) {
    namespace fs = std::filesystem;
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs /usr/bin/python3";
    // A packaged script that Python runs by its "#!" line.
    std::optional<std::string> system_script;
    for (const auto& entry : fs::directory_iterator("/usr/bin")) {
        std::ifstream in(entry.path());
        std::string first;
        std::getline(in, first);
        if (first == "#!/usr/bin/python3" && is_system_program(entry.path().string())) {
            system_script = entry.path().string();
            break;
        }
    }
    TempDir home;
    const fs::path site = home / ".local/lib/python3.11/site-packages";
    fs::create_directories(site);
    const std::vector<fs::path> path{"/usr/bin"};
    auto run = [&](std::vector<std::string> words) { return what_runs(words, path, home.path(), home.path()); };

    // No start-up file yet: the script is judged.
    EXPECT_EQ(run({"python3", "/usr/share/x/tool.py"}).unsure, std::nullopt);
    if (system_script) EXPECT_EQ(run({*system_script}).unsure, std::nullopt);

    for (const char* hook : {"usercustomize.py", "sitecustomize.py", "zz-mine.pth"}) {
        SCOPED_TRACE(hook);
        brisklet::testing::write_file(site / hook, "import os\n");
        RunTarget target = run({"python3", "/usr/share/x/tool.py"});
        EXPECT_EQ(target.unsure, "start_hook");
        EXPECT_EQ(target.detail, (site / hook).string());
        if (system_script) {
            RunTarget own = run({*system_script, "--help"});
            EXPECT_EQ(own.unsure, "start_hook");
            EXPECT_EQ(own.program, system_script);
        }
        // The user site turned off: the hook is never read.
        EXPECT_EQ(run({"python3", "-s", "/usr/share/x/tool.py"}).unsure, std::nullopt);
        EXPECT_EQ(run({"python3", "-I", "/usr/share/x/tool.py"}).unsure, std::nullopt);
        // A run for someone else (no home given) does not read this person's files.
        EXPECT_EQ(what_runs({"python3", "/usr/share/x/tool.py"}, path, home.path()).unsure, std::nullopt);
        fs::remove(site / hook);
    }
}

// The variable that takes the verdict away is named, so the row can say which.
TEST(WhatRuns, TheVariableOrOptionThatTakesTheVerdictIsNamed) {
    struct Case {
        std::vector<std::string> words;
        std::string unsure;
        std::string detail;
    } cases[] = {
        {{"env", "LANG=C", "OPENSSL_CONF=/home/u/x.cnf", "/usr/bin/openssl"}, "environment", "OPENSSL_CONF"},
        {{"env", "VK_ADD_LAYER_PATH=/home/u/l", "/opt/app"}, "environment", "VK_ADD_LAYER_PATH"},
        {{"perl", "-w", "-I/home/u/lib", "/usr/bin/json_pp"}, "unknown_option", "-I/home/u/lib"},
        {{"bash", "--rcfile", "/home/u/rc", "-i", "/usr/bin/x"}, "unknown_option", "--rcfile"},
    };
    for (const auto& c : cases) {
        RunTarget target = what_runs(c.words, {});
        EXPECT_EQ(target.unsure, c.unsure) << c.words.back();
        EXPECT_EQ(target.detail, c.detail) << c.words.back();
    }
    // Locale, time zone and display settings keep it.
    for (const char* harmless : {"LANG", "LC_ALL", "LC_TIME", "LANGUAGE", "TZ", "DISPLAY", "WAYLAND_DISPLAY", "MAILTO"}) {
        EXPECT_FALSE(changes_what_runs(harmless)) << harmless;
    }
    for (const char* loads : {"GIO_EXTRA_MODULES", "OPENSSL_CONF", "OPENSSL_MODULES", "GST_PLUGIN_PATH_1_0",
                              "QT_QPA_PLATFORM_PLUGIN_PATH", "LIBGL_DRIVERS_PATH", "CLASSPATH", "JDK_JAVA_OPTIONS",
                              "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "PATH", "PYTHONWARNINGS", "HOME", "SOMETHING_NEW"}) {
        EXPECT_TRUE(changes_what_runs(loads)) << loads;
    }
}
