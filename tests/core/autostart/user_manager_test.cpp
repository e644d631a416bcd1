// What the user's service manager would start at login: every unit folder's links, the
// dependencies of what those start (drop-ins included), the manager's own settings; and cron lines
// read as the shell reads them.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/autostart/scan.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet::autostart;
using brisklet::testing::TempDir;
using brisklet::testing::write_file;
namespace fs = std::filesystem;

namespace {

class UserManager : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = dir_.path() / "home";
        evil_ = (home_ / "bin/evil").string();
        write_file(evil_, "#!/bin/sh\n");
        e_.env = [](const std::string&) { return std::nullopt; };
        e_.home = home_;
        e_.search_path = {"/usr/bin", "/bin"};
        e_.user_unit_config = home_ / ".config/systemd/user";
        e_.global_unit_config = dir_.path() / "etc/systemd/user";
        e_.user_unit_paths = {control(), e_.user_unit_config, e_.global_unit_config, data(), vendor()};
        e_.user_environment_d = home_ / ".config/environment.d";
        e_.user_manager_conf = {dir_.path() / "etc/systemd/user.conf", home_ / ".config/systemd/user.conf",
                                home_ / ".config/systemd/user.conf.d"};
    }
    fs::path control() const { return home_ / ".config/systemd/user.control"; }
    fs::path data() const { return home_ / ".local/share/systemd/user"; }
    fs::path vendor() const { return dir_.path() / "usr/lib/systemd/user"; }

    static void link(const fs::path& target, const fs::path& link) {
        fs::create_directories(link.parent_path());
        fs::create_symlink(target, link);
    }

    std::map<std::string, AutostartItem> rows() {
        std::vector<AutostartItem> items;
        add_systemd_entries(e_, items);
        std::map<std::string, AutostartItem> out;
        for (auto& item : items) out.emplace(item.label, std::move(item));
        return out;
    }

    TempDir dir_;
    fs::path home_;
    std::string evil_;
    ScanEnvironment e_;
};

}  // namespace

TEST_F(UserManager, EverythingTheManagerWouldStartIsListed) {
    const std::string run_evil = "[Service]\nExecStart=" + evil_ + "\n";
    // Wants= of a drop-in of default.target, which has no file of its own here.
    write_file(vendor() / "dropped.service", run_evil);
    write_file(e_.user_unit_config / "default.target.d/x.conf", "[Unit]\nWants=dropped.service\n");
    // Wants= and Requires= of an enabled unit, followed through, in a cycle.
    write_file(e_.user_unit_config / "first.service", "[Unit]\nWants=second.service\n[Service]\nExecStart=/usr/bin/true\n");
    link(e_.user_unit_config / "first.service", e_.user_unit_config / "default.target.wants/first.service");
    write_file(vendor() / "second.service", "[Unit]\nRequires=third.service first.service\n[Service]\nExecStart=/usr/bin/true\n");
    write_file(vendor() / "third.service", "[Unit]\nWants=second.service\n" + run_evil);
    // A link in the data folder's wants, and one in the vendor folder's.
    write_file(data() / "shared.service", run_evil);
    link(data() / "shared.service", data() / "default.target.wants/shared.service");
    write_file(vendor() / "vendor.service", run_evil);
    link(vendor() / "vendor.service", vendor() / "graphical-session.target.wants/vendor.service");
    // The system's unit, enabled by the system, its command replaced by a user.control drop-in.
    write_file(vendor() / "tray.service", "[Service]\nExecStart=/usr/bin/true\n");
    link(vendor() / "tray.service", e_.global_unit_config / "default.target.wants/tray.service");
    write_file(control() / "tray.service.d/50-x.conf", "[Service]\nExecStart=\nExecStart=" + evil_ + " --tray\n");
    // A drop-in in the data folder replacing the command of a unit the system enables.
    write_file(vendor() / "panel.service", "[Service]\nExecStart=/usr/bin/true\n");
    link(vendor() / "panel.service", vendor() / "default.target.wants/panel.service");
    write_file(data() / "panel.service.d/x.conf", "[Service]\nExecStart=\nExecStart=" + evil_ + "\n");
    // A socket the system enables, whose own command is the user's.
    write_file(vendor() / "bus.socket", "[Socket]\nListenStream=%t/bus\nExecStartPost=-" + evil_ + "\n");
    write_file(vendor() / "bus.service", "[Service]\nExecStart=/usr/bin/true\n");
    link(vendor() / "bus.socket", vendor() / "sockets.target.wants/bus.socket");
    // Not started by anything.
    write_file(vendor() / "idle.service", run_evil);

    auto listed = rows();
    std::map<std::string, std::pair<AutostartKind, std::optional<std::string>>> got;
    for (const auto& [label, item] : listed) got[label] = {item.kind, item.program};
    using Row = std::pair<AutostartKind, std::optional<std::string>>;
    EXPECT_EQ(got, (std::map<std::string, Row>{
                       {"dropped.service", {AutostartKind::user_agent, evil_}},
                       // The person's own units, and what they pull in, are listed whatever they run.
                       {"first.service", {AutostartKind::user_agent, "/usr/bin/true"}},
                       {"second.service", {AutostartKind::user_agent, "/usr/bin/true"}},
                       {"third.service", {AutostartKind::user_agent, evil_}},
                       {"shared.service", {AutostartKind::user_agent, evil_}},
                       {"vendor.service", {AutostartKind::global_agent, evil_}},
                       {"tray.service", {AutostartKind::user_agent, evil_}},
                       {"panel.service", {AutostartKind::user_agent, evil_}},
                       {"bus.socket", {AutostartKind::global_agent, evil_}},
                   }));
    EXPECT_FALSE(listed.at("bus.socket").unsure);
    EXPECT_EQ(listed.at("tray.service").command, evil_ + " --tray");
}

// A manager setting that changes what every service loads or runs is an entry of its own, and the
// services it reaches are no longer the system's own.
TEST_F(UserManager, TheManagersEnvironmentReachesEveryService) {
    write_file(vendor() / "plain.service", "[Service]\nExecStart=/usr/bin/true\n");
    link(vendor() / "plain.service", e_.global_unit_config / "default.target.wants/plain.service");
    // Alone, the system's unit is judged by its program (only the package check leaves it out).
    auto only_plain = [&] {
        auto listed = rows();
        EXPECT_EQ(listed.size(), 1u);
        ASSERT_TRUE(listed.contains("plain.service"));
        EXPECT_EQ(listed.at("plain.service").unsure, std::nullopt);
    };
    only_plain();

    struct Case {
        fs::path file;
        std::string text;
        std::optional<std::string> program;  // of the setting's own row
    } cases[] = {
        {home_ / ".config/systemd/user.conf", "[Manager]\nDefaultEnvironment=LANG=C LD_PRELOAD=" + (home_ / "x.so").string() + "\n",
         (home_ / "x.so").string()},
        {home_ / ".config/systemd/user.conf.d/10-x.conf", "[Manager]\nDefaultEnvironment=\"PYTHONPATH=" + home_.string() + "\"\n",
         std::nullopt},
        {dir_.path() / "etc/systemd/user.conf", "[Manager]\nManagerEnvironment=LD_LIBRARY_PATH=/tmp\n", "/tmp"},
        // The home's folder first on PATH: a system script's "#!/usr/bin/env python3" finds the user's.
        {home_ / ".config/environment.d/60-path.conf", "PATH=" + (home_ / "bin").string() + ":/usr/bin\n", std::nullopt},
        // Anything not known to be harmless: a packaged helper loads the person's GIO module.
        {home_ / ".config/environment.d/70-gio.conf", "LANG=C\nGIO_EXTRA_MODULES=" + (home_ / "m").string() + "\n",
         std::nullopt},
    };
    for (const auto& c : cases) {
        write_file(c.file, c.text);
        auto listed = rows();
        ASSERT_TRUE(listed.contains(c.file.filename().string())) << c.text;
        const auto& setting = listed.at(c.file.filename().string());
        EXPECT_EQ(setting.unsure, "environment") << c.text;
        EXPECT_EQ(setting.program, c.program) << c.text;
        EXPECT_EQ(setting.location, c.file.string()) << c.text;
        ASSERT_TRUE(listed.contains("plain.service")) << c.text;
        EXPECT_EQ(listed.at("plain.service").unsure, "environment") << c.text;
        fs::remove(c.file);
    }
    // Settings that change nothing of what runs.
    write_file(home_ / ".config/systemd/user.conf", "[Manager]\nDefaultEnvironment=LANG=C TZ=UTC\nDefaultTimeoutStartSec=5s\n");
    write_file(home_ / ".config/environment.d/10-ok.conf", "LANG=C.UTF-8\nTZ=UTC\nPATH=$PATH:/usr/games\n");
    only_plain();
}

// The shell runs its own commands itself, and reads the file "." names; a path is shown as the
// system reaches it, a link before ".." taken first.
TEST_F(UserManager, CronBuiltinsAndDottedPathsReadAsTheSystemReadsThem) {
    write_file(home_ / "script.sh", "echo\n");
    struct Case {
        std::string line;
        std::optional<std::string> program, interpreter, builtin, unsure;
    } cases[] = {
        {"@reboot . " + (home_ / "script.sh").string(), (home_ / "script.sh").string(), "/bin/sh", std::nullopt, std::nullopt},
        {"@reboot eval \"$X\"", "/bin/sh", "/bin/sh", std::nullopt, "inline_code"},
        {"@reboot true x", "/bin/sh", "/bin/sh", "true", "environment"},
        {"@reboot echo hi", "/bin/sh", "/bin/sh", "echo", "environment"},
    };
    for (const auto& c : cases) {
        // A variable that changes what runs keeps even a builtin's line listed, to read it.
        e_.user_crontab = [&] { return std::optional<std::string>("LD_PRELOAD=/tmp/x.so\n" + c.line + "\n"); };
        e_.user_crontab_location = "/var/spool/cron/crontabs/someone";
        std::vector<AutostartItem> items;
        add_cron_entries(e_, items);
        ASSERT_EQ(items.size(), 2u) << c.line;
        const AutostartItem& job = items[1];
        EXPECT_EQ(job.program, c.program) << c.line;
        EXPECT_EQ(job.interpreter, c.interpreter) << c.line;
        EXPECT_EQ(job.builtin, c.builtin) << c.line;
        EXPECT_EQ(job.unsure, c.unsure.value_or("environment")) << c.line;
    }
    // Alone, a builtin runs the system's shell, never a missing program; the person's own table is
    // listed all the same.
    e_.user_crontab = [] { return std::optional<std::string>("@reboot true x\n@reboot cd /tmp\n"); };
    std::vector<AutostartItem> items;
    add_cron_entries(e_, items);
    ASSERT_EQ(items.size(), 2u);
    for (const auto& job : items) {
        EXPECT_EQ(job.program, "/bin/sh") << job.label;
        EXPECT_TRUE(job.program_exists) << job.label;
        EXPECT_EQ(job.unsure, std::nullopt) << job.label;
    }

    // "<root>/l/../../(...)/usr/bin/true", with as many ".." as lead to "/" letter by letter, reads
    // as the system's true; with l a link to a folder as deep below <root>, it is <root>/usr/bin/true,
    // the user's.
    const fs::path root = dir_.path();
    write_file(root / "usr/bin/true", "#!/bin/sh\n");
    fs::path deep = root;
    std::string dotted = (root / "l").string();
    for (const auto& part : root.relative_path()) {
        (void)part;
        deep /= "d";
        dotted += "/..";
    }
    deep /= "d";
    dotted += "/../usr/bin/true";
    fs::create_directories(deep);
    fs::create_symlink(deep, root / "l");
    ASSERT_EQ(fs::path(dotted).lexically_normal(), fs::path("/usr/bin/true"));
    EXPECT_FALSE(is_system_program(dotted));
    write_file(e_.user_unit_config / "dots.service", "[Service]\nExecStart=" + dotted + "\n");
    link(e_.user_unit_config / "dots.service", e_.user_unit_config / "default.target.wants/dots.service");
    auto listed = rows();
    ASSERT_TRUE(listed.contains("dots.service"));
    EXPECT_EQ(listed.at("dots.service").program, (root / "usr/bin/true").string());
}

// What starts along with, or after, an enabled unit is reached as the manager reaches it: units
// started when one ends, sockets a service is handed, what a timer's service pulls in, drop-ins
// under the name an alias leads to, template instances with their names unescaped. A masked unit
// never starts.
TEST_F(UserManager, WhatStartsAlongOrAfterAUnitIsFollowed) {
    const fs::path units = e_.user_unit_config;
    auto enable = [&](const std::string& name, const std::string& text) {
        write_file(units / name, text);
        link(units / name, units / "default.target.wants" / name);
    };
    const std::string run_evil = "[Service]\nExecStart=" + evil_ + "\n";
    write_file(units / "h-success.service", run_evil);
    write_file(units / "h-failure.service", run_evil);
    write_file(units / "h-wanted.service", run_evil);
    enable("a1.service", "[Unit]\nOnSuccess=h-success.service\n[Service]\nExecStart=/usr/bin/true\n");
    enable("a2.service", "[Unit]\nOnFailure=h-failure.service\n[Service]\nExecStart=/usr/bin/false\n");
    // A service handed a socket whose own command is the person's.
    write_file(units / "x.socket", "[Socket]\nListenStream=%t/x\nExecStartPre=" + evil_ + "\n");
    enable("a3.service", "[Service]\nSockets=x.socket\nExecStart=/usr/bin/true\n");
    // A timer whose service wants another.
    enable("a4.timer", "[Timer]\nOnBootSec=1h\n");
    write_file(units / "a4.service", "[Unit]\nWants=h-wanted.service\n[Service]\nExecStart=/usr/bin/true\n");
    // An alias enabled by its other name: the drop-in of the name it leads to applies.
    write_file(vendor() / "a7-real.service", "[Service]\nExecStart=/usr/bin/true\n");
    link(vendor() / "a7-real.service", units / "a7-alias.service");
    link(units / "a7-alias.service", units / "default.target.wants/a7-alias.service");
    write_file(units / "a7-real.service.d/x.conf", "[Service]\nExecStart=\nExecStart=" + evil_ + "\n");
    // A template whose instance names the program, escaped as the manager escapes paths.
    write_file(units / "x@.service", "[Service]\nExecStart=/%I --now\n");
    // A packaged unit the person masked.
    write_file(vendor() / "masked.socket", "[Socket]\nListenStream=%t/m\nExecStartPre=" + evil_ + "\n");
    link(vendor() / "masked.socket", vendor() / "sockets.target.wants/masked.socket");
    link("/dev/null", units / "masked.socket");

    // The instance name of the template: "/" as "-", a "-" of the path as "\x2d".
    std::string instance;
    for (char c : fs::path(evil_).relative_path().string()) {
        instance += c == '/' ? std::string("-") : c == '-' ? std::string("\\x2d") : std::string(1, c);
    }
    link(units / "x@.service", units / "default.target.wants" / ("x@" + instance + ".service"));

    auto listed = rows();
    for (const char* name : {"h-success.service", "h-failure.service", "h-wanted.service", "x.socket", "a7-alias.service"}) {
        ASSERT_TRUE(listed.contains(name)) << name;
        EXPECT_EQ(listed.at(name).program, evil_) << name;
        EXPECT_EQ(listed.at(name).kind, AutostartKind::user_agent) << name;
    }
    const std::string template_row = "x@" + instance + ".service";
    ASSERT_TRUE(listed.contains(template_row));
    EXPECT_EQ(listed.at(template_row).program, evil_);
    EXPECT_TRUE(listed.at(template_row).program_exists);
    EXPECT_FALSE(listed.contains("masked.socket"));
}

// Specifiers as the manager puts them: %i and %p as written, %I, %P, %J and %f unescaped.
TEST_F(UserManager, TemplateSpecifiersAreUnescapedAsTheManagerDoes) {
    struct Case {
        std::string unit, exec, program;
    } cases[] = {
        {"t1@tmp-u-evil.sh.service", "/%I", "/tmp/u/evil.sh"},
        {"t2@tmp-u-evil.sh.service", "%f", "/tmp/u/evil.sh"},
        {"t3@a\\x2db.service", "/opt/%I", "/opt/a-b"},
        {"t4@a\\x2db.service", "/opt/%i", "/opt/a\\x2db"},
        {"opt-x@y.service", "/%P/z", "/opt/x/z"},
        {"opt-tool@y.service", "/bin/%J", "/bin/tool"},
        {"opt-tool@y.service", "/bin/%j-%p", "/bin/tool-opt-tool"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit + " " + c.exec);
        const fs::path units = e_.user_unit_config / std::to_string(n++);
        e_.user_unit_paths = {units};
        e_.user_unit_config = units;
        const std::string tmpl = c.unit.substr(0, c.unit.find('@') + 1) + ".service";
        write_file(units / tmpl, "[Service]\nExecStart=" + c.exec + "\n");
        link(units / tmpl, units / "default.target.wants" / c.unit);
        auto listed = rows();
        ASSERT_TRUE(listed.contains(c.unit));
        EXPECT_EQ(listed.at(c.unit).program, c.program);
    }
}

// Standard input handed to a program not known to ignore it may be what the program runs.
TEST_F(UserManager, StandardInputTakesTheVerdictFromProgramsThatReadIt) {
    const fs::path units = e_.user_unit_config;
    struct Case {
        std::string settings;
        std::optional<std::string> unsure, detail;
    } cases[] = {
        {"StandardInputText=" + evil_ + " arg\nExecStart=/usr/bin/nice /usr/bin/env\n", "unread_key", "StandardInputText="},
        {"StandardInputData=Zm9v\nExecStart=/usr/bin/nohup /usr/bin/env\n", "unread_key", "StandardInputData="},
        {"StandardInput=file:" + (home_ / "list").string() + "\nExecStart=/usr/bin/env\n", "unread_key", "StandardInput="},
        {"StandardInput=null\nExecStart=/usr/bin/env\n", std::nullopt, std::nullopt},
        {"StandardInputText=x\nExecStart=/usr/bin/sleep 5\n", std::nullopt, std::nullopt},
        {"StandardInputText=x\nExecStart=/usr/bin/xargs -0 /usr/bin/env\n", "from_input", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        const std::string name = "in" + std::to_string(n++) + ".service";
        write_file(units / name, "[Service]\n" + c.settings);
        link(units / name, units / "default.target.wants" / name);
        auto listed = rows();
        ASSERT_TRUE(listed.contains(name));
        EXPECT_EQ(listed.at(name).unsure, c.unsure);
        if (c.detail) EXPECT_EQ(listed.at(name).unsure_detail, c.detail);
    }
}
