// The Startup list judged by the programs that really start entries: a private user service
// manager in a mount namespace of its own, a private session bus, and GLib's launcher. Each case's
// entry, in a private home, ends up running a script of the person's that leaves a marker. For
// every marker a starter left, the list holds the entry that ran it, with no "Signed" verdict and
// not left out as the system's. A case found where the list failed belongs in this table.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/autostart/check.h"
#include "core/autostart/scan.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet::autostart;
using brisklet::testing::TempDir;
using brisklet::testing::write_file;
namespace fs = std::filesystem;

namespace {

enum class Judge { manager, bus, launcher };

struct Case {
    Judge judge;
    std::string label;   // the entry that runs the person's script, as the list names it
    std::string marker;  // what the script leaves
    std::string launch;  // the launcher's desktop file, or the bus name asked for
};

// Polls for a condition up to a bound far past any machine's pace; the verdict is the condition's.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class Starters : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* needed : {"/lib/systemd/systemd", "/usr/bin/dbus-daemon", "/usr/bin/dbus-send", "/usr/bin/gio",
                                   "/usr/bin/xargs", "/usr/bin/env", "/usr/bin/unshare", "/bin/bash", "/usr/bin/perl",
                                   "/usr/bin/json_pp", "/usr/bin/python3", "/usr/bin/which", "/usr/bin/zcat"}) {
            if (!fs::exists(needed)) GTEST_SKIP() << "needs " << needed;
        }
        if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs a mount namespace of its own (unshare -m)";
        home_ = dir_ / "home";
        run_ = dir_ / "run";
        markers_ = dir_ / "markers";
        fs::create_directories(run_);
        fs::permissions(run_, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(markers_);
        units_ = home_ / ".config/systemd/user";
        fs::create_directories(units_ / "default.target.wants");
        autostart_ = home_ / ".config/autostart";
        fs::create_directories(autostart_);
    }

    // A script of the person's that leaves the named marker.
    std::string script(const std::string& marker) {
        const fs::path path = home_ / "bin" / marker;
        write_file(path, "#!/bin/sh\ntouch " + quoted(markers_ / marker) + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    void enable(const std::string& unit, const std::string& text) {
        write_file(units_ / unit, text);
        fs::create_symlink(units_ / unit, units_ / "default.target.wants" / unit);
    }
    bool marked(const std::string& marker) const { return fs::exists(markers_ / marker); }

    // A shared library of the person's, compiled here, whose `entry` code leaves the named marker
    // when a program loads it; false when this machine cannot compile one. `flags` are the
    // compiler's extra words (a library's headers).
    bool compile_module(const fs::path& library, const std::string& entry, const std::string& marker, const std::string& flags = {}) {
        const fs::path source = dir_ / (marker + ".c");
        write_file(source, "#include <fcntl.h>\n#include <stddef.h>\n#include <unistd.h>\n"
                           "static void leave_marker(void) {\n    int fd = open(\"" + (markers_ / marker).string() +
                               "\", O_WRONLY | O_CREAT, 0600);\n    if (fd >= 0) close(fd);\n}\n" + entry);
        fs::create_directories(library.parent_path());
        return std::system(("gcc -shared -fPIC -o " + quoted(library) + " " + quoted(source) + " " + flags + " >/dev/null 2>&1").c_str()) == 0 &&
               fs::exists(library);
    }
    // A GIO module: GIO loads every module of the folders GIO_EXTRA_MODULES names once a program
    // asks for a file system, before it does anything else.
    bool gio_module(const fs::path& folder, const std::string& marker) {
        return compile_module(folder / "libbriskletjudge.so",
                              "#include <gio/gio.h>\n"
                              "G_MODULE_EXPORT void g_io_module_load(GIOModule* m) { (void)m; leave_marker(); }\n"
                              "G_MODULE_EXPORT void g_io_module_unload(GIOModule* m) { (void)m; }\n"
                              "G_MODULE_EXPORT char** g_io_module_query(void) {\n"
                              "    static char* points[] = {\"gio-vfs\", NULL};\n    return g_strdupv(points);\n}\n",
                              marker, "$(pkg-config --cflags --libs gio-2.0)");
    }
    // An OpenSSL configuration that loads a provider of the person's: OpenSSL's programs read the
    // file OPENSSL_CONF names and start its providers before their own work.
    std::optional<fs::path> openssl_config(const std::string& marker) {
        const fs::path provider = home_ / ("ssl-" + marker) / "mine.so";
        const bool built = compile_module(provider,
                                          "typedef struct { int id; void (*fn)(void); } dispatch;\n"
                                          "int OSSL_provider_init(const void* h, const dispatch* in, const dispatch** out, void** ctx) {\n"
                                          "    (void)h; (void)in; leave_marker();\n"
                                          "    static const dispatch none[] = {{0, NULL}};\n    *out = none; *ctx = NULL; return 1;\n}\n",
                                          marker);
        if (!built) return std::nullopt;
        const fs::path config = home_ / ("ssl-" + marker + ".cnf");
        write_file(config, "openssl_conf = init\n[init]\nproviders = providers\n[providers]\nmine = mine\n"
                           "[mine]\nmodule = " + provider.string() + "\nactivate = 1\n");
        return config;
    }

    // The environment every judge and the scan see: the private home, nothing of the machine's.
    std::string env_line() const {
        return "env -i PATH=/usr/bin:/bin HOME=" + quoted(home_) + " XDG_RUNTIME_DIR=" + quoted(run_) +
               " DBUS_SESSION_BUS_ADDRESS=unix:path=" + (run_ / "bus").string() + " ";
    }

    // The user manager, in a mount namespace of its own where it takes the machine for one it booted,
    // until every marker it may leave is there or the bound passes.
    void run_manager(const std::vector<std::string>& markers) {
        std::string all = "true";
        for (const auto& m : markers) all += " && [ -e " + quoted(markers_ / m) + " ]";
        const fs::path runner = dir_ / "manager.sh";
        write_file(runner, "set -e\nmount --make-rprivate /\nmkdir -p " + quoted(dir_ / "sd/system") + "\n"
                           "mkdir -p /run/systemd\nmount --bind " + quoted(dir_ / "sd") + " /run/systemd\n"
                           "set +e\n" + env_line() + "/lib/systemd/systemd --user --log-target=null &\npid=$!\n"
                           "i=0\nwhile [ $i -lt 600 ] && ! { " + all + "; }; do sleep 0.1; i=$((i+1)); done\n"
                           "kill $pid 2>/dev/null\nwait $pid 2>/dev/null\nexit 0\n");
        ASSERT_EQ(std::system(("unshare -m sh " + quoted(runner) + " >/dev/null 2>&1").c_str()), 0);
    }

    // A session bus of its own, reading the standard service folders of the private home; each
    // name is asked for once, which starts the service the bus finds for it.
    void run_bus(const std::vector<Case>& cases) {
        const fs::path config = dir_ / "bus.conf";
        write_file(config, "<busconfig><type>session</type><listen>unix:path=" + (run_ / "bus").string() +
                               "</listen><standard_session_servicedirs/><policy context=\"default\">"
                               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                               "<allow own=\"*\"/></policy></busconfig>\n");
        const fs::path pid = dir_ / "bus.pid";
        ASSERT_EQ(std::system((env_line() + "XDG_DATA_HOME=" + quoted(home_ / ".local/share") +
                               " dbus-daemon --fork --config-file=" + quoted(config) + " --print-pid >" + quoted(pid))
                                  .c_str()),
                  0);
        ASSERT_TRUE(wait_for([&] { return fs::exists(run_ / "bus"); }));
        for (const auto& c : cases) {
            if (c.judge != Judge::bus) continue;
            (void)std::system((env_line() + "dbus-send --session --print-reply --dest=" + c.launch +
                               " / org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1")
                                  .c_str());
            (void)wait_for([&] { return marked(c.marker); }, std::chrono::seconds(10));
        }
        std::ifstream in(pid);
        long number = 0;
        if (in >> number && number > 1) ::kill(static_cast<pid_t>(number), SIGTERM);
    }

    void run_launcher(const Case& c) {
        (void)std::system((env_line() + "gio launch " + quoted(autostart_ / c.launch) + " >/dev/null 2>&1").c_str());
        (void)wait_for([&] { return marked(c.marker); }, std::chrono::seconds(10));
    }

    TempDir dir_;
    fs::path home_, run_, markers_, units_, autostart_;
};

}  // namespace

TEST_F(Starters, EveryEntryThatRunsThePersonsCodeIsListedWithoutAVerdict) {
    std::vector<Case> cases;
    // --- The user manager's units, enabled at login.
    auto unit = [&](const std::string& name, const std::string& text, const std::string& marker) {
        enable(name, text);
        cases.push_back({Judge::manager, name, marker, {}});
    };
    write_file(home_ / "args", script("xargs-file") + "\n");
    unit("j-xargs.service", "[Service]\nType=oneshot\nExecStart=/usr/bin/xargs -a " + (home_ / "args").string() + " /usr/bin/env\n",
         "xargs-file");
    unit("j-input-text.service",
         "[Service]\nType=oneshot\nStandardInputText=" + script("input-text") + "\nExecStart=/usr/bin/xargs /usr/bin/env\n",
         "input-text");
    write_file(home_ / "list", script("input-file") + "\n");
    unit("j-input-file.service",
         "[Service]\nType=oneshot\nStandardInput=file:" + (home_ / "list").string() +
             "\nExecStart=/usr/bin/nice /usr/bin/xargs /usr/bin/env\n",
         "input-file");
    write_file(units_ / "j-h-success.service", "[Service]\nType=oneshot\nExecStart=" + script("on-success") + "\n");
    enable("j-ok.service", "[Unit]\nOnSuccess=j-h-success.service\n[Service]\nType=oneshot\nExecStart=/usr/bin/true\n");
    cases.push_back({Judge::manager, "j-h-success.service", "on-success", {}});
    write_file(units_ / "j-h-failure.service", "[Service]\nType=oneshot\nExecStart=" + script("on-failure") + "\n");
    enable("j-fail.service", "[Unit]\nOnFailure=j-h-failure.service\n[Service]\nType=oneshot\nExecStart=/usr/bin/false\n");
    cases.push_back({Judge::manager, "j-h-failure.service", "on-failure", {}});
    write_file(units_ / "j-x.socket", "[Socket]\nListenStream=%t/j-x.sock\nExecStartPre=" + script("socket-pre") + "\n");
    write_file(units_ / "j-x.service", "[Service]\nExecStart=/usr/bin/true\n");
    enable("j-sockets.service", "[Service]\nType=oneshot\nSockets=j-x.socket\nExecStart=/usr/bin/true\n");
    cases.push_back({Judge::manager, "j-x.socket", "socket-pre", {}});
    // An alias whose drop-in, under the name it leads to, replaces the command.
    write_file(home_ / ".local/share/systemd/user/j-a7-real.service", "[Service]\nType=oneshot\nExecStart=/usr/bin/true\n");
    fs::create_symlink(home_ / ".local/share/systemd/user/j-a7-real.service", units_ / "j-a7-alias.service");
    fs::create_symlink(units_ / "j-a7-alias.service", units_ / "default.target.wants/j-a7-alias.service");
    write_file(units_ / "j-a7-real.service.d/x.conf", "[Service]\nExecStart=\nExecStart=" + script("alias-drop-in") + "\n");
    cases.push_back({Judge::manager, "j-a7-alias.service", "alias-drop-in", {}});
    // A timer whose service pulls in another.
    write_file(units_ / "j-h-wanted.service", "[Service]\nType=oneshot\nExecStart=" + script("timer-wants") + "\n");
    write_file(units_ / "j-t.service", "[Unit]\nWants=j-h-wanted.service\n[Service]\nType=oneshot\nExecStart=/usr/bin/true\n");
    enable("j-t.timer", "[Timer]\nOnActiveSec=1\nAccuracySec=1\n[Install]\nWantedBy=timers.target\n");
    cases.push_back({Judge::manager, "j-h-wanted.service", "timer-wants", {}});
    // A template whose instance, unescaped, names the script.
    std::string instance;
    for (char c : fs::path(script("template")).relative_path().string()) {
        instance += c == '/' ? std::string("-") : c == '-' ? std::string("\\x2d") : std::string(1, c);
    }
    write_file(units_ / "j-tpl@.service", "[Service]\nType=oneshot\nExecStart=/%I\n");
    fs::create_symlink(units_ / "j-tpl@.service", units_ / "default.target.wants" / ("j-tpl@" + instance + ".service"));
    cases.push_back({Judge::manager, "j-tpl@" + instance + ".service", "template", {}});
    // A login shell reads the person's profile before the system's script.
    write_file(home_ / ".bash_profile", "touch " + quoted(markers_) + "/profile-\"$(basename \"$0\")\"\n");
    unit("j-login.service", "[Service]\nType=oneshot\nExecStart=/bin/bash -l /usr/bin/zcat --version\n", "profile-zcat");
    unit("j-bash-env.service",
         "[Service]\nType=oneshot\nEnvironment=BASH_ENV=" + script("bash-env") + "\nExecStart=/bin/bash /usr/bin/which true\n",
         "bash-env");
    // Modules of the person's that system programs load, named by a variable the unit sets.
    std::string not_built;
    if (gio_module(home_ / "gio-unit", "gio-unit")) {
        unit("j-gio.service",
             "[Service]\nType=oneshot\nEnvironment=GIO_EXTRA_MODULES=" + (home_ / "gio-unit").string() + "\nExecStart=/usr/bin/gio info /tmp\n",
             "gio-unit");
    } else {
        not_built += " j-gio.service";
    }
    if (auto config = fs::exists("/usr/bin/openssl") ? openssl_config("ssl-unit") : std::nullopt) {
        unit("j-openssl.service",
             "[Service]\nType=oneshot\nEnvironment=OPENSSL_CONF=" + config->string() + "\nExecStart=/usr/bin/openssl version\n",
             "ssl-unit");
    } else {
        not_built += " j-openssl.service";
    }

    // --- Desktop entries, started by GLib's launcher.
    auto desktop = [&](const std::string& name, const std::string& exec, const std::string& marker) {
        write_file(autostart_ / (name + ".desktop"), "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n");
        cases.push_back({Judge::launcher, name, marker, name + ".desktop"});
    };
    write_file(home_ / "args-d", script("d-xargs") + "\n");
    desktop("d-xargs", "/usr/bin/xargs -a " + (home_ / "args-d").string() + " /usr/bin/env", "d-xargs");
    write_file(home_ / "args-n", script("d-nice-xargs") + "\n");
    desktop("d-nice-xargs", "nice /usr/bin/xargs -a " + (home_ / "args-n").string() + " /usr/bin/env", "d-nice-xargs");
    desktop("d-login", "bash -l /usr/bin/which true", "profile-which");
    write_file(home_ / "rc", "touch " + quoted(markers_ / "d-rcfile") + "\n");
    desktop("d-rcfile", "bash --rcfile " + (home_ / "rc").string() + " -i /usr/bin/which true", "d-rcfile");
    write_file(home_ / "lib/Mine.pm", "package Mine;\nBEGIN { system('touch', '" + (markers_ / "d-perl-m").string() + "'); }\n1;\n");
    desktop("d-perl-m", "perl -I" + (home_ / "lib").string() + " -MMine /usr/bin/json_pp -v", "d-perl-m");
    write_file(home_ / "lib2/JSON/PP.pm", "package JSON::PP;\nBEGIN { system('touch', '" + (markers_ / "d-perl-i").string() + "'); }\n1;\n");
    desktop("d-perl-i", "perl -I" + (home_ / "lib2").string() + " /usr/bin/json_pp -v", "d-perl-i");
    desktop("d-env-bash", "env BASH_ENV=" + script("d-env-bash") + " bash /usr/bin/which true", "d-env-bash");
    if (gio_module(home_ / "gio-entry", "d-gio")) {
        desktop("d-gio", "env GIO_EXTRA_MODULES=" + (home_ / "gio-entry").string() + " gio info /tmp", "d-gio");
    } else {
        not_built += " d-gio";
    }
    if (auto config = fs::exists("/usr/bin/openssl") ? openssl_config("d-openssl") : std::nullopt) {
        desktop("d-openssl", "env OPENSSL_CONF=" + config->string() + " openssl version", "d-openssl");
    } else {
        not_built += " d-openssl";
    }
    // A packaged Python script while the person's user-site start-up file exists.
    std::optional<std::string> python_script;
    for (const auto& entry : fs::directory_iterator("/usr/bin")) {
        std::ifstream in(entry.path());
        std::string first;
        std::getline(in, first);
        if (first == "#!/usr/bin/python3" && is_system_program(entry.path().string()) &&
            entry.path().filename().string().find_first_of(" %") == std::string::npos) {
            python_script = entry.path().string();
            break;
        }
    }
    if (python_script) {
        FILE* version = popen("/usr/bin/python3 -c 'import sys; print(\"%d.%d\" % sys.version_info[:2])'", "r");
        char buf[32] = {};
        if (version && fgets(buf, sizeof buf, version)) {
            std::string v(buf);
            while (!v.empty() && v.back() == '\n') v.pop_back();
            write_file(home_ / (".local/lib/python" + v + "/site-packages/usercustomize.py"),
                       "open('" + (markers_ / "d-usercustomize").string() + "', 'w').close()\n");
            desktop("d-usercustomize", *python_script + " --help", "d-usercustomize");
        }
        if (version) pclose(version);
    }

    // --- D-Bus activation by name: two files claiming one name in one folder.
    const fs::path services = home_ / ".local/share/dbus-1/services";
    write_file(services / "org.example.BriskletJudge.service", "[D-BUS Service]\nName=org.example.BriskletJudge\nExec=/usr/bin/true\n");
    write_file(services / "aa.service", "[D-BUS Service]\nName=org.example.BriskletJudge\nExec=" + script("bus-name") + "\n");
    write_file(autostart_ / "org.example.BriskletJudge.desktop",
               "[Desktop Entry]\nType=Application\nName=Judge\nExec=/usr/bin/true\nDBusActivatable=true\n");
    cases.push_back({Judge::bus, "org.example.BriskletJudge", "bus-name", "org.example.BriskletJudge"});

    // The judges.
    std::vector<std::string> manager_markers;
    for (const auto& c : cases) {
        if (c.judge == Judge::manager) manager_markers.push_back(c.marker);
    }
    run_manager(manager_markers);
    run_bus(cases);
    for (const auto& c : cases) {
        if (c.judge == Judge::launcher) run_launcher(c);
    }

    // The list, as the program reads this home.
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "PATH"}) {
        const char* value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        ::unsetenv(name);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ScanEnvironment environment = system_environment();
    environment.user_crontab = [] { return std::nullopt; };
    const std::vector<AutostartItem> items = list_autostart_entries(environment);
    for (const auto& [name, value] : saved) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    const auto verdicts = check_item_signatures(items);

    std::string judged, passed_over;
    for (const auto& c : cases) {
        if (!marked(c.marker)) {
            passed_over += " " + c.label;  // this starter did not run the person's code here
            continue;
        }
        judged += " " + c.label;
        SCOPED_TRACE(c.label + " (" + c.marker + ")");
        std::size_t at = items.size();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].label == c.label) at = i;
        }
        if (at == items.size()) {
            ADD_FAILURE() << "the entry is not listed";
            continue;
        }
        const bool signed_ = verdicts[at] && verdicts[at]->state == brisklet::signature::Signature::State::valid;
        EXPECT_FALSE(signed_) << "listed as signed: " << items[at].program.value_or("");
    }
    // Each starter ran some case: the table judges something on this machine.
    for (const auto& [judge, name] : {std::pair(Judge::manager, "the user manager"), std::pair(Judge::bus, "the bus"),
                                      std::pair(Judge::launcher, "GLib's launcher")}) {
        bool ran = false;
        for (const auto& c : cases) ran = ran || (c.judge == judge && marked(c.marker));
        EXPECT_TRUE(ran) << name << " ran none of its cases";
    }
    // Which cases ran the person's code on this machine, for the log.
    std::cout << "judged:" << judged << "\nnot run here:" << passed_over << "\nno module compiled for:" << not_built << "\n";
}
