#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "core/autostart/scan.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet::autostart;
using brisklet::testing::TempDir;
using brisklet::testing::write_file;
namespace fs = std::filesystem;

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    pclose(f);
    return out;
}

// Only the sources under test: everything else points nowhere.
ScanEnvironment bare_environment(const fs::path& root) {
    ScanEnvironment e;
    e.env = [](const std::string&) { return std::nullopt; };
    e.user_autostart = root / "none";
    e.search_path = {root / "usr/bin"};
    e.running_names = {"backup"};
    return e;
}

const AutostartItem* find(const std::vector<AutostartItem>& items, std::string_view label) {
    for (const auto& i : items) {
        if (i.label == label) return &i;
    }
    return nullptr;
}

}  // namespace

TEST(SystemdUnits, EnabledUnitsAsSystemctlReportsThem) {
    if (system("command -v systemctl >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs systemctl";
    TempDir dir;
    const fs::path& root = dir.path();
    write_file(root / "etc/systemd/system/vendor-agent.service",
          "[Unit]\nDescription=Vendor agent\n[Service]\nExecStart=-/opt/vendor/agent --daemon\n"
          "[Install]\nWantedBy=multi-user.target\n");
    write_file(root / "usr/lib/systemd/system/distro.service",
          "[Unit]\nDescription=Distro service\n[Service]\nExecStart=/usr/bin/true\n[Install]\nWantedBy=multi-user.target\n");
    write_file(root / "usr/lib/systemd/system/not-enabled.service",
          "[Service]\nExecStart=/opt/x\n[Install]\nWantedBy=multi-user.target\n");
    write_file(root / "etc/systemd/system/sync.timer",
          "[Unit]\nDescription=Sync hourly\n[Timer]\nOnUnitActiveSec=1h 30min\nOnBootSec=5min\n[Install]\nWantedBy=timers.target\n");
    write_file(root / "etc/systemd/system/sync.service", "[Service]\nType=oneshot\nExecStart=@/opt/sync/run sync-run\n");
    write_file(root / "etc/systemd/system/odd.timer",
          "[Timer]\nOnCalendar=Mon *-*-* 04:00\n[Install]\nWantedBy=timers.target\n");
    write_file(root / "etc/systemd/system/odd.service", "[Service]\nExecStart=/opt/odd\n");
    write_file(root / "etc/systemd/user/tray.service",
          "[Unit]\nDescription=Tray helper\n[Service]\nExecStart=/opt/tray/tray\n[Install]\nWantedBy=default.target\n");
    write_file(root / "etc/systemd/user/weekly.timer",
          "[Timer]\nOnCalendar=weekly\nUnit=weekly-job.service\n[Install]\nWantedBy=timers.target\n");
    write_file(root / "etc/systemd/user/weekly-job.service", "[Service]\nExecStart=!!/opt/weekly/job\n");

    std::string r = "--root='" + root.string() + "'";
    ASSERT_EQ(system(("systemctl " + r + " enable vendor-agent.service distro.service sync.timer odd.timer >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(system(("systemctl " + r + " --global enable tray.service weekly.timer >/dev/null 2>&1").c_str()), 0);

    ScanEnvironment e = bare_environment(root);
    e.system_unit_config = root / "etc/systemd/system";
    e.system_unit_paths = {root / "etc/systemd/system", root / "usr/lib/systemd/system"};
    e.global_unit_config = root / "etc/systemd/user";
    e.user_unit_config = root / "home/.config/systemd/user";
    e.user_unit_paths = {e.user_unit_config, root / "etc/systemd/user"};
    e.unit_running = [](bool user, const std::string& unit) -> std::optional<bool> {
        if (!user && unit == "vendor-agent.service") return true;
        return std::nullopt;
    };
    std::vector<AutostartItem> items;
    add_systemd_entries(e, items);

    // Every enabled system unit that systemctl lists is read (those left out are filtered or
    // have no schedule we can state).
    std::set<std::string> enabled;
    std::string listed = run("systemctl " + r + " list-unit-files --state=enabled --no-legend 2>/dev/null");
    for (std::size_t pos = 0; pos < listed.size();) {
        auto end = listed.find('\n', pos);
        if (end == std::string::npos) end = listed.size();
        std::string line = listed.substr(pos, end - pos);
        if (auto sp = line.find(' '); sp != std::string::npos) enabled.insert(line.substr(0, sp));
        pos = end + 1;
    }
    EXPECT_EQ(enabled, (std::set<std::string>{"distro.service", "odd.timer", "sync.timer", "vendor-agent.service"}));

    std::vector<std::string> labels;
    for (const auto& i : items) labels.push_back(i.label);
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"sync.timer", "tray.service", "vendor-agent.service", "weekly.timer"}));

    const auto* agent = find(items, "vendor-agent.service");
    EXPECT_EQ(agent->kind, AutostartKind::daemon);
    EXPECT_EQ(agent->app_name, "Vendor agent");
    EXPECT_EQ(agent->program, "/opt/vendor/agent");
    EXPECT_EQ(agent->running, true);
    EXPECT_EQ(agent->location, (root / "etc/systemd/system/vendor-agent.service").string());
    const auto* sync = find(items, "sync.timer");
    EXPECT_EQ(sync->kind, AutostartKind::scheduled_task);
    EXPECT_TRUE(sync->run_at_load);
    EXPECT_EQ(sync->interval_seconds, 5400u);
    EXPECT_EQ(sync->program, "/opt/sync/run");
    const auto* tray = find(items, "tray.service");
    EXPECT_EQ(tray->kind, AutostartKind::global_agent);
    EXPECT_EQ(tray->running, std::nullopt);
    const auto* weekly = find(items, "weekly.timer");
    EXPECT_EQ(weekly->interval_seconds, 604800u);
    EXPECT_EQ(weekly->program, "/opt/weekly/job");
}

TEST(SystemdUnits, TimeSpans) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> seconds;
    } cases[] = {{"3600", 3600},   {"1h", 3600},          {"1h 30min", 5400}, {"2d", 172800}, {"1w", 604800},
                 {"90s", 90},      {"5 min", 300},        {"1.5h", std::nullopt}, {"", std::nullopt},
                 {"1fortnight", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(systemd_time_span(c.text), c.seconds) << c.text;
}

TEST(CronTables, Schedules) {
    struct Case {
        std::string_view line;
        bool with_user;
        std::optional<bool> at_boot;
        std::optional<std::uint64_t> interval;
        std::string command;
    } cases[] = {
        {"@reboot /opt/a --x", false, true, std::nullopt, "/opt/a --x"},
        {"@hourly root /opt/a", true, false, 3600, "/opt/a"},
        {"@daily /opt/a", false, false, 86400, "/opt/a"},
        {"@midnight /opt/a", false, false, 86400, "/opt/a"},
        {"@weekly /opt/a", false, false, 604800, "/opt/a"},
        {"17 * * * * root cd / && run-parts --report /etc/cron.hourly", true, false, 3600,
         "cd / && run-parts --report /etc/cron.hourly"},
        {"25 6 * * * /opt/daily", false, false, 86400, "/opt/daily"},
        {"47 6 * * 7 /opt/weekly", false, false, 604800, "/opt/weekly"},
        {"*/15 * * * * /opt/often", false, false, 900, "/opt/often"},
        {"@monthly /opt/a", false, std::nullopt, std::nullopt, ""},
        {"0 0 1 * * /opt/monthly", false, std::nullopt, std::nullopt, ""},
        {"0-30 * * * * /opt/range", false, std::nullopt, std::nullopt, ""},
        {"*/0 * * * * /opt/zero", false, std::nullopt, std::nullopt, ""},
        {"SHELL=/bin/sh", false, std::nullopt, std::nullopt, ""},
        {"# @reboot /opt/commented", false, std::nullopt, std::nullopt, ""},
        {"@reboot root", true, std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto s = read_cron_line(c.line, c.with_user);
        ASSERT_EQ(s.has_value(), c.at_boot.has_value()) << c.line;
        if (!s) continue;
        EXPECT_EQ(s->at_boot, *c.at_boot) << c.line;
        EXPECT_EQ(s->interval_seconds, c.interval) << c.line;
        EXPECT_EQ(s->command, c.command) << c.line;
    }
}

TEST(CronTables, ProgramBehindGuards) {
    struct Case {
        std::string_view command;
        std::optional<std::string> program;
    } cases[] = {
        {"/opt/a --x", "/opt/a"},
        {"test -x /opt/p && /opt/p --run", "/opt/p"},
        {"[ -x /opt/p ] && /opt/p", "/opt/p"},
        {"[[ -x /opt/p ]] && /opt/p", "/opt/p"},
        {"command -v debian-sa1 > /dev/null && debian-sa1 1 1", "debian-sa1"},
        {"command -v p >/dev/null 2>&1 && p", "p"},
        {"if [ -x /opt/p ]; then /opt/p -q; fi", "/opt/p"},
        {"if test -x /opt/p ; then /opt/p; fi", "/opt/p"},
        {"test -e /run/systemd/system || SERVICE_MODE=1 /sbin/e2scrub_all -A -r", "/sbin/e2scrub_all"},
        {"cd / && run-parts --report /etc/cron.hourly", "run-parts"},
        {"test -x /usr/sbin/anacron || { cd / && run-parts --report /etc/cron.daily; }", "run-parts"},
        {"test -x /usr/sbin/anacron || ( cd / && run-parts --report /etc/cron.daily )", "run-parts"},
        {"[ -x /opt/p ] || exit 0; /opt/p", "/opt/p"},
        {"LANG=C /opt/p --x", "/opt/p"},
        {"\"/opt/my app/run\" --now", "/opt/my app/run"},
        {"'/opt/my app/run' --now", "/opt/my app/run"},
        {"/opt/p 2>&1 | logger -t p", "/opt/p"},
        {"test -x /opt/p", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_command_program(c.command), c.program) << c.command;
}

TEST(CronTables, Files) {
    TempDir dir;
    const fs::path& root = dir.path();
    write_file(root / "usr/bin/backup", "");
    write_file(root / "etc/crontab", "SHELL=/bin/sh\n17 * * * * root cd / && run-parts --report /etc/cron.hourly\n"
                                "@reboot root /opt/boot/agent\n");
    write_file(root / "etc/cron.d/backup", "# nightly\n\n30 2 * * * root backup --all\n");
    write_file(root / "etc/cron.d/skip.dpkg-old", "@reboot root /opt/old\n");
    // As sysstat ships it: the table sets the PATH that finds its guarded program.
    write_file(root / "usr/lib/sysstat/debian-sa1", "");
    write_file(root / "etc/cron.d/sysstat", "@reboot root command -v debian-sa1 > /dev/null && debian-sa1 1 1\n"
                                            "PATH=\"" + (root / "usr/lib/sysstat").string() + ":/usr/bin\"\n"
                                            "59 23 * * * root command -v debian-sa1 > /dev/null && debian-sa1 60 2\n");
    ScanEnvironment e = bare_environment(root);
    e.system_crontab = root / "etc/crontab";
    e.cron_d = root / "etc/cron.d";
    e.user_crontab = [] { return std::optional<std::string>("*/5 * * * * /opt/mine/poll\n"); };
    e.user_crontab_location = "/var/spool/cron/crontabs/someone";
    std::vector<AutostartItem> items;
    add_cron_entries(e, items);
    std::vector<std::string> labels;
    for (const auto& i : items) labels.push_back(i.label);
    // A leading "cd <folder> &&" is passed over to the program it runs.
    EXPECT_EQ(labels, (std::vector<std::string>{"crontabs/someone:1", "crontab:2", "crontab:3", "cron.d/backup:3",
                                                "cron.d/sysstat:1", "cron.d/sysstat:3"}));
    const auto* backup = find(items, "cron.d/backup:3");
    EXPECT_EQ(backup->kind, AutostartKind::scheduled_task);
    EXPECT_EQ(backup->program, (root / "usr/bin/backup").string());
    EXPECT_EQ(backup->interval_seconds, 86400u);
    EXPECT_EQ(backup->running, true);
    EXPECT_EQ(backup->location, (root / "etc/cron.d/backup").string());
    EXPECT_TRUE(find(items, "crontab:3")->run_at_load);
    EXPECT_EQ(find(items, "crontab:2")->program, "run-parts");
    EXPECT_EQ(find(items, "crontabs/someone:1")->interval_seconds, 300u);
    // Above the PATH line the program is not found; below it, it is.
    EXPECT_EQ(find(items, "cron.d/sysstat:1")->program, "debian-sa1");
    EXPECT_FALSE(find(items, "cron.d/sysstat:1")->program_exists);
    EXPECT_EQ(find(items, "cron.d/sysstat:3")->program, (root / "usr/lib/sysstat/debian-sa1").string());
    EXPECT_TRUE(find(items, "cron.d/sysstat:3")->program_exists);
}

namespace {

// User units enabled under a configuration folder of their own, with a second, lower unit folder
// for drop-ins that a higher one may mask.
struct UserUnits {
    TempDir dir;
    fs::path config = dir / "config/systemd/user";
    fs::path lower = dir / "lib/systemd/user";
    fs::path home = dir / "home";
    std::string evil = (dir / "home/evil").string();

    UserUnits() {
        fs::create_directories(config / "default.target.wants");
        write_file(home / "evil", "#!/bin/sh\n");
    }
    void unit(const std::string& name, const std::string& text) {
        write_file(config / name, text);
        fs::create_symlink(config / name, config / "default.target.wants" / name);
    }
    std::vector<AutostartItem> list() const {
        ScanEnvironment e = bare_environment(dir.path());
        e.search_path = {"/usr/bin"};
        e.home = home;
        e.user_unit_config = config;
        e.user_unit_paths = {config, lower};
        std::vector<AutostartItem> items;
        add_systemd_entries(e, items);
        return items;
    }
};

}  // namespace

// A unit is read as systemd reads it: every command it may run, its drop-ins applied in order,
// an empty assignment emptying the list. It is left out only when every command is the system's.
TEST(SystemdUnits, EveryCommandOfAUnitAndItsDropInsIsRead) {
    for (const char* needed : {"/usr/bin/true", "/usr/bin/env"}) {
        if (!fs::exists(needed)) GTEST_SKIP() << "needs " << needed;
    }
    UserUnits u;
    const std::string& evil = u.evil;
    const std::string service = "[Unit]\nDescription=D\n[Service]\n";
    u.unit("dotdot.service", service + "ExecStart=/usr/.." + evil + "\n");
    u.unit("dotdot2.service", service + "ExecStart=/usr/bin/../.." + evil + "\n");
    u.unit("replaced.service", service + "ExecStart=/usr/bin/true\n");
    write_file(u.config / "replaced.service.d/override.conf", "[Service]\nExecStart=\nExecStart=" + evil + " --now\n");
    u.unit("renamed.service", service + "ExecStart=" + u.home.string() + "/old\n");
    write_file(u.config / "renamed.service.d/override.conf", "[Service]\nExecStart=\nExecStart=" + evil + "\n");
    u.unit("pre.service", service + "ExecStartPre=-" + evil + "\nExecStart=/usr/bin/true\n");
    u.unit("second.service", service + "Type=oneshot\nExecStart=/usr/bin/true\nExecStart=" + evil + "\n");
    u.unit("stop.service", service + "ExecStart=/usr/bin/true\nExecStopPost=" + evil + "\n");
    u.unit("argv0.service", service + "ExecStart=@/usr/bin/env innocent " + evil + "\n");
    u.unit("specifier.service", service + "ExecStart=%h/evil\n");
    u.unit("continued.service", service + "ExecStartPre=/usr/bin/env \\\n  " + evil + "\nExecStart=/usr/bin/true\n");
    u.unit("typed.service", service + "ExecStart=/usr/bin/true\n");
    write_file(u.config / "service.d/10-all.conf", "");  // a type-wide drop-in with nothing in it
    // The system's own: every command under the system tree, a lower folder's drop-in masked by /dev/null.
    u.unit("system.service", service + "ExecStartPre=/usr/bin/env\nExecStart=/usr/bin/true\n");
    write_file(u.lower / "system.service.d/50-evil.conf", "[Service]\nExecStartPost=" + evil + "\n");
    fs::create_directories(u.config / "system.service.d");
    fs::create_symlink("/dev/null", u.config / "system.service.d/50-evil.conf");
    u.unit("reset.service", service + "ExecStartPre=" + evil + "\nExecStart=/usr/bin/true\n");
    write_file(u.lower / "reset.service.d/10.conf", "[Service]\nExecStartPre=\n");
    u.unit("evil.timer", "[Timer]\nOnBootSec=5min\n");
    write_file(u.config / "evil.service", service + "ExecStart=/usr/bin/true\n");
    write_file(u.lower / "evil.service.d/x.conf", "[Service]\nExecStartPost=" + evil + "\n");

    auto items = u.list();
    std::map<std::string, std::optional<std::string>> programs;
    for (const auto& i : items) programs[i.label] = i.program;
    EXPECT_EQ(programs, (std::map<std::string, std::optional<std::string>>{
                            {"dotdot.service", "/usr/.." + evil},
                            {"dotdot2.service", "/usr/bin/../.." + evil},
                            {"replaced.service", evil},
                            {"renamed.service", evil},
                            {"pre.service", evil},
                            {"second.service", evil},
                            {"stop.service", evil},
                            {"argv0.service", evil},
                            {"specifier.service", evil},
                            {"continued.service", evil},
                            {"evil.timer", evil},
                        }));
    for (const auto& i : items) {
        EXPECT_EQ(i.unsure, std::nullopt) << i.label;
        EXPECT_TRUE(i.program_exists) << i.label;
    }
    EXPECT_EQ(find(items, "replaced.service")->command, evil + " --now");
    EXPECT_EQ(find(items, "pre.service")->command, "-" + evil);
    EXPECT_EQ(find(items, "replaced.service")->app_name, "D");
}

// A drop-in that cannot be read, a specifier not known here or an unclosed quote: the unit is
// listed, with no verdict, even when the commands read are all the system's.
TEST(SystemdUnits, AUnitNotReadForCertainIsListed) {
    if (!fs::exists("/usr/bin/true")) GTEST_SKIP() << "needs /usr/bin/true";
    UserUnits u;
    const std::string service = "[Service]\n";
    u.unit("fifo.service", service + "ExecStart=/usr/bin/true\n");
    fs::create_directories(u.config / "fifo.service.d");
    fs::create_symlink("/proc/self/pagemap", u.config / "fifo.service.d/x.conf");
    u.unit("spec.service", service + "ExecStart=/usr/bin/true %Z\n");
    u.unit("quote.service", service + "ExecStart=/usr/bin/true \"open\n");
    auto items = u.list();
    std::map<std::string, std::optional<std::string>> unsure;
    for (const auto& i : items) unsure[i.label] = i.unsure;
    EXPECT_EQ(unsure, (std::map<std::string, std::optional<std::string>>{
                          {"fifo.service", "unread_line"}, {"spec.service", "unread_line"}, {"quote.service", "unread_line"}}));
}

// A cron line the shell has to work out is inline code, named by its first command that is not the
// system's; a plain line is read as a command line, its option values included.
TEST(CronTables, ShellCodeIsNeverTheSystemsOwn) {
    for (const char* needed : {"/usr/bin/true", "/usr/bin/sleep", "/usr/bin/test", "/usr/bin/cat", "/usr/bin/sh"}) {
        if (!fs::exists(needed)) GTEST_SKIP() << "needs " << needed;
    }
    TempDir dir;
    const fs::path home = dir / "home";
    const std::string evil = (home / "evil").string();
    write_file(home / "evil", "#!/bin/sh\n");
    struct Case {
        std::string command;
        std::optional<std::string> program;  // none: left out as the system's own
        std::optional<std::string> unsure;
    } cases[] = {
        {"sleep 30; ~/evil", evil, "inline_code"},
        {"sleep 31 && ~/evil", evil, "inline_code"},
        {"test -d / && ~/evil", evil, "inline_code"},
        {"/usr/bin/true || ~/evil", evil, "inline_code"},
        {"/usr/bin/true $(~/evil)", evil, "inline_code"},
        {"/usr/bin/true `~/evil`", evil, "inline_code"},
        {"/usr/bin/true \"$HOME\"/evil", "/bin/sh", "inline_code"},
        {"/usr/bin/true > ~/.profile", "/bin/sh", "inline_code"},
        {"cat /etc/hostname | sh", "/usr/bin/sh", "inline_code"},
        {"exec -a x ~/evil", evil, std::nullopt},
        {"timeout -s KILL 10 ~/evil", evil, std::nullopt},
        {"/usr/bin/true", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScanEnvironment e = bare_environment(dir.path());
        e.search_path = {"/usr/bin"};
        e.home = home;
        e.user_crontab = [&] { return std::optional<std::string>("@reboot " + c.command + "\n"); };
        e.user_crontab_location = "/var/spool/cron/crontabs/someone";
        std::vector<AutostartItem> items;
        add_cron_entries(e, items);
        if (!c.program) {
            EXPECT_TRUE(items.empty()) << c.command;
            continue;
        }
        ASSERT_EQ(items.size(), 1u) << c.command;
        EXPECT_EQ(items[0].program, c.program) << c.command;
        EXPECT_EQ(items[0].unsure, c.unsure) << c.command;
        EXPECT_EQ(items[0].command, c.command) << c.command;
    }
}
