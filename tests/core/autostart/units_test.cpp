#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/autostart/scan.h"
#include "platform/file_io.h"
#include "platform/package_files.h"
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

    // Every enabled unit that systemctl lists is listed: only a package's word leaves one out.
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
    EXPECT_EQ(labels, (std::vector<std::string>{"distro.service", "odd.timer", "sync.timer", "tray.service",
                                                "vendor-agent.service", "weekly.timer"}));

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
    // A calendar with no single interval is listed as written.
    const auto* odd = find(items, "odd.timer");
    EXPECT_EQ(odd->schedule, "Mon *-*-* 04:00");
    EXPECT_EQ(odd->interval_seconds, std::nullopt);
    EXPECT_EQ(odd->program, "/opt/odd");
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

// Every job line is one: at boot, at an interval, or on a schedule kept as written.
TEST(CronTables, Schedules) {
    struct Case {
        std::string_view line;
        bool with_user;
        std::optional<bool> at_boot;
        std::optional<std::uint64_t> interval;
        std::string command;
        std::optional<std::string> schedule = std::nullopt;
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
        {"* * * * * root /home/u/evil.sh", true, false, 60, "/home/u/evil.sh"},
        {"@monthly /opt/a", false, false, std::nullopt, "/opt/a", "@monthly"},
        {"@annually /opt/a", false, false, std::nullopt, "/opt/a", "@annually"},
        {"0 0 1 * * /opt/monthly", false, false, std::nullopt, "/opt/monthly", "0 0 1 * *"},
        {"0-30 * * * * /opt/range", false, false, std::nullopt, "/opt/range", "0-30 * * * *"},
        {"0 3 * * 1-5 root /home/u/evil.sh", true, false, std::nullopt, "/home/u/evil.sh", "0 3 * * 1-5"},
        {"*/5 9-17 * * *\t/home/u/evil.sh", false, false, std::nullopt, "/home/u/evil.sh", "*/5 9-17 * * *"},
        {"0 4 1,15 jan,Jul sun /opt/a", false, false, std::nullopt, "/opt/a", "0 4 1,15 jan,Jul sun"},
        // cronie's "do not log" prefix.
        {"-*/5 * * * * root /home/u/evil.sh", true, false, 300, "/home/u/evil.sh"},
        {"-@reboot root /home/u/evil.sh", true, true, std::nullopt, "/home/u/evil.sh"},
        {"-0 3 * * 1-5 /opt/a", false, false, std::nullopt, "/opt/a", "0 3 * * 1-5"},
        // Not job lines.
        {"*/0 * * * * /opt/zero", false, std::nullopt, std::nullopt, ""},
        {"0 jan * * * /opt/name-in-wrong-field", false, std::nullopt, std::nullopt, ""},
        {"x 3 * * * /opt/a", false, std::nullopt, std::nullopt, ""},
        {"0 3 * * /opt/a", false, std::nullopt, std::nullopt, ""},
        {"@sometimes /opt/a", false, std::nullopt, std::nullopt, ""},
        {"SHELL=/bin/sh", false, std::nullopt, std::nullopt, ""},
        {"# @reboot /opt/commented", false, std::nullopt, std::nullopt, ""},
        {"@reboot root", true, std::nullopt, std::nullopt, ""},
        {"-", false, std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto s = read_cron_line(c.line, c.with_user);
        ASSERT_EQ(s.has_value(), c.at_boot.has_value()) << c.line;
        if (!s) continue;
        EXPECT_EQ(s->at_boot, *c.at_boot) << c.line;
        EXPECT_EQ(s->interval_seconds, c.interval) << c.line;
        EXPECT_EQ(s->command, c.command) << c.line;
        EXPECT_EQ(s->schedule, c.schedule) << c.line;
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
                                                "cron.d/sysstat:1", "cron.d/sysstat:2", "cron.d/sysstat:3"}));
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
    // The PATH here names a folder the user can write: an entry of its own, and no verdict for
    // the lines below it.
    EXPECT_EQ(find(items, "cron.d/sysstat:2")->unsure, "environment");
    EXPECT_TRUE(find(items, "cron.d/sysstat:3")->unsure);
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
        e.user_environment_d = dir / "config/environment.d";
        std::vector<AutostartItem> items;
        add_systemd_entries(e, items);
        return items;
    }
};

}  // namespace

// A unit is read as systemd reads it: every command it may run, its drop-ins applied in order,
// an empty assignment emptying the list. A unit of the person's own is listed whatever it runs, by
// its first command not surely the system's, else its first.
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
                            // Shown as the system reads it.
                            {"dotdot.service", evil},
                            {"dotdot2.service", evil},
                            {"replaced.service", evil},
                            {"renamed.service", evil},
                            {"pre.service", evil},
                            {"second.service", evil},
                            {"stop.service", evil},
                            {"argv0.service", evil},
                            {"specifier.service", evil},
                            {"continued.service", evil},
                            {"evil.timer", evil},
                            // Every command the system's: still the person's own unit.
                            {"reset.service", "/usr/bin/true"},
                            {"system.service", "/usr/bin/env"},
                            {"typed.service", "/usr/bin/true"},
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
        std::optional<std::string> program;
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
        // The person's own table: listed whatever the line runs.
        {"/usr/bin/true", "/usr/bin/true", std::nullopt},
    };
    for (const auto& c : cases) {
        ScanEnvironment e = bare_environment(dir.path());
        e.search_path = {"/usr/bin"};
        e.home = home;
        e.user_crontab = [&] { return std::optional<std::string>("@reboot " + c.command + "\n"); };
        e.user_crontab_location = "/var/spool/cron/crontabs/someone";
        std::vector<AutostartItem> items;
        add_cron_entries(e, items);
        ASSERT_EQ(items.size(), 1u) << c.command;
        EXPECT_EQ(items[0].program, c.program) << c.command;
        EXPECT_EQ(items[0].unsure, c.unsure) << c.command;
        EXPECT_EQ(items[0].command, c.command) << c.command;
    }
}

// A variable set for a unit's commands that changes what they load or run (in Environment=, a file
// of EnvironmentFile=, env's own assignments, or the user manager's environment.d) leaves no unit
// the system's own.
TEST(SystemdUnits, EnvironmentThatChangesWhatRunsGivesNoVerdict) {
    for (const char* needed : {"/usr/bin/true", "/usr/bin/env", "/usr/bin/sleep"}) {
        if (!fs::exists(needed)) GTEST_SKIP() << "needs " << needed;
    }
    UserUnits u;
    const std::string so = (u.home / "evil.so").string();
    const std::string service = "[Service]\nExecStart=/usr/bin/true\n";
    u.unit("preload.service", service + "Environment=LD_PRELOAD=" + so + "\n");
    u.unit("quoted.service", service + "Environment=\"A=1 2\" 'PYTHONPATH=" + u.home.string() + "'\n");
    write_file(u.home / "env", "# set\nLANG=C\nexport PERL5OPT=-Mevil\n");
    u.unit("file.service", service + "EnvironmentFile=" + (u.home / "env").string() + "\n");
    u.unit("env.service", "[Service]\nExecStart=/usr/bin/env LD_PRELOAD=" + so + " /usr/bin/sleep infinity\n");
    u.unit("dropin.service", service);
    write_file(u.config / "dropin.service.d/x.conf", "[Service]\nEnvironment=BASH_ENV=" + u.evil + "\n");
    // The system's own still: harmless variables, a missing optional file.
    u.unit("lang.service", service + "Environment=LANG=C TZ=UTC\n");
    u.unit("optional.service", service + "EnvironmentFile=-" + (u.home / "none").string() + "\n");
    write_file(u.dir / "config/environment.d/60-ok.conf", "LANG=C\nTZ=UTC\n");

    using Row = std::pair<std::optional<std::string>, std::optional<std::string>>;
    auto rows = [&] {
        std::map<std::string, Row> listed;
        for (const auto& i : u.list()) listed[i.label] = {i.program, i.unsure};
        return listed;
    };
    std::map<std::string, Row> own{
        {"preload.service", {"/usr/bin/true", "environment"}},   {"quoted.service", {"/usr/bin/true", "environment"}},
        {"file.service", {"/usr/bin/true", "environment"}},      {"env.service", {"/usr/bin/sleep", "environment"}},
        {"dropin.service", {"/usr/bin/true", "environment"}},
        {"lang.service", {"/usr/bin/true", std::nullopt}},       {"optional.service", {"/usr/bin/true", std::nullopt}},
    };
    EXPECT_EQ(rows(), own);

    // The manager's environment.d setting reaches every service it starts: none is the system's.
    write_file(u.dir / "config/environment.d/50-x.conf", "# loader\nLD_PRELOAD=" + so + ":/usr/lib/y.so\n");
    auto items = u.list();
    std::map<std::string, Row> listed;
    for (const auto& i : items) listed[i.label] = {i.program, i.unsure};
    EXPECT_EQ(listed, (std::map<std::string, Row>{
                          {"lang.service", {"/usr/bin/true", "environment"}},
                          {"optional.service", {"/usr/bin/true", "environment"}},
                          {"preload.service", {"/usr/bin/true", "environment"}},
                          {"quoted.service", {"/usr/bin/true", "environment"}},
                          {"file.service", {"/usr/bin/true", "environment"}},
                          {"env.service", {"/usr/bin/sleep", "environment"}},
                          {"dropin.service", {"/usr/bin/true", "environment"}},
                          {"50-x.conf", {so, "environment"}},
                      }));
    const auto* conf = find(items, "50-x.conf");
    EXPECT_EQ(conf->kind, AutostartKind::user_agent);
    EXPECT_TRUE(conf->run_at_load);
    EXPECT_EQ(conf->location, (u.dir / "config/environment.d/50-x.conf").string());
}

// Every enabled timer is listed whatever starts it, with the calendar it runs on as written where
// that is no single interval; a path or socket unit is listed with the service it starts.
TEST(SystemdUnits, EveryTimerPathAndSocketUnitIsListedWithItsService) {
    UserUnits u;
    const std::string runs_evil = "[Service]\nExecStart=" + u.evil + "\n";
    u.unit("cal.timer", "[Timer]\nOnCalendar=*-*-* 03:00:00\n");
    write_file(u.config / "cal.service", runs_evil);
    u.unit("minutely.timer", "[Timer]\nOnCalendar=minutely\nUnit=cal.service\n");
    u.unit("two.timer", "[Timer]\nOnCalendar=Mon 08:00\nOnCalendar=Fri 17:00\nUnit=cal.service\n");
    u.unit("later.timer", "[Timer]\nOnActiveSec=1h\nUnit=cal.service\n");
    u.unit("watch.path", "[Path]\nPathChanged=%h/x\nUnit=other.service\n");
    write_file(u.config / "other.service", "[Service]\nExecStart=" + u.evil + " --changed\n");
    u.unit("listen.socket", "[Socket]\nListenStream=%t/x\nAccept=yes\n");
    write_file(u.config / "listen@.service", "[Service]\nExecStart=" + u.evil + " --client\n");
    u.unit("plain.socket", "[Unit]\nDescription=Plain\n[Socket]\nListenStream=%t/y\n");
    write_file(u.config / "plain.service", runs_evil);

    auto items = u.list();
    struct Row {
        std::optional<std::string> command;
        std::optional<std::uint64_t> interval;
        std::optional<std::string> schedule;
        AutostartKind kind;
        bool operator==(const Row&) const = default;
    };
    std::map<std::string, Row> listed;
    for (const auto& i : items) listed[i.label] = {i.command, i.interval_seconds, i.schedule, i.kind};
    const auto task = AutostartKind::scheduled_task, agent = AutostartKind::user_agent;
    EXPECT_EQ(listed, (std::map<std::string, Row>{
                          {"cal.timer", {u.evil, std::nullopt, "*-*-* 03:00:00", task}},
                          {"minutely.timer", {u.evil, 60, std::nullopt, task}},
                          {"two.timer", {u.evil, std::nullopt, "Mon 08:00; Fri 17:00", task}},
                          {"later.timer", {u.evil, std::nullopt, std::nullopt, task}},
                          {"watch.path", {u.evil + " --changed", std::nullopt, std::nullopt, agent}},
                          {"listen.socket", {u.evil + " --client", std::nullopt, std::nullopt, agent}},
                          {"plain.socket", {u.evil, std::nullopt, std::nullopt, agent}},
                      }));
    for (const auto& i : items) EXPECT_EQ(i.program, u.evil) << i.label;
    EXPECT_EQ(find(items, "watch.path")->app_name, "other.service");
    EXPECT_EQ(find(items, "plain.socket")->app_name, "Plain");
}

// cron runs every line through the table's SHELL, with the table's variables: a shell of the
// user's, or a variable that changes what loads or runs, leaves no line the system's own.
// The system manager starts what an enabled unit pulls in or starts after it, as the user manager
// does: a packaged unit, unchanged, whose OnSuccess=, OnFailure=, Wants=, Sockets= or timer's service
// leads to a unit that is not the package's word lists that unit; an alias's drop-in under the name
// it leads to counts; a masked unit never starts.
TEST(SystemdUnits, WhatAPackagedSystemUnitStartsIsListedUnlessPackaged) {
    TempDir dir;
    const fs::path etc = dir / "etc/systemd/system";
    const fs::path vendor = dir / "usr/lib/systemd/system";
    const std::string admin = (dir / "opt/admin-job").string();
    write_file(admin, "#!/bin/sh\n");
    std::set<std::string> packaged{"/usr/bin/true", "/usr/bin/false"};
    auto shipped = [&](const std::string& name, const std::string& text) {
        write_file(vendor / name, text);
        packaged.insert((vendor / name).string());
    };
    auto link = [](const fs::path& target, const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
    };
    auto enable = [&](const std::string& name) { link(vendor / name, etc / "multi-user.target.wants" / name); };
    const std::string runs_admin = "[Service]\nExecStart=" + admin + "\n";
    const std::string runs_true = "[Service]\nExecStart=/usr/bin/true\n";

    shipped("p-success.service", "[Unit]\nOnSuccess=h-success.service\nWants=h-packaged.service\n" + runs_true);
    write_file(etc / "h-success.service", runs_admin);
    shipped("h-packaged.service", runs_true);
    shipped("p-failure.service", "[Unit]\nOnFailure=h-failure.service\n[Service]\nExecStart=/usr/bin/false\n");
    write_file(etc / "h-failure.service", runs_admin);
    // A unit the package shipped, changed since.
    shipped("p-wants.service", "[Unit]\nWants=h-changed.service h-instance@disk.service\n" + runs_true);
    write_file(etc / "h-instance@.service", "[Unit]\nDescription=Check %I\n" + runs_admin);
    write_file(vendor / "h-changed.service", runs_admin);
    shipped("p-sockets.service", "[Service]\nSockets=h.socket\nExecStart=/usr/bin/true\n");
    write_file(etc / "h.socket", "[Socket]\nListenStream=/run/h.sock\nExecStartPre=" + admin + "\n");
    shipped("p-timer.timer", "[Timer]\nOnCalendar=daily\n");
    shipped("p-timer.service", "[Unit]\nWants=h-timer.service\n" + runs_true);
    write_file(etc / "h-timer.service", runs_admin);
    // Enabled by its alias; the administrator's drop-in under the name the alias leads to.
    shipped("a-real.service", runs_true);
    link(vendor / "a-real.service", etc / "a-alias.service");
    link(etc / "a-alias.service", etc / "multi-user.target.wants/a-alias.service");
    write_file(etc / "a-real.service.d/x.conf", "[Service]\nExecStart=\nExecStart=" + admin + "\n");
    // What a masked unit would run, and pull in, never starts.
    shipped("p-masked.service", "[Unit]\nWants=h-masked.service\n" + runs_true);
    write_file(vendor / "h-masked.service", "[Unit]\nWants=h-behind-mask.service\n" + runs_admin);
    write_file(etc / "h-behind-mask.service", runs_admin);
    link("/dev/null", etc / "h-masked.service");
    for (const char* name : {"p-success.service", "p-failure.service", "p-wants.service", "p-sockets.service",
                             "p-timer.timer", "p-masked.service"}) {
        enable(name);
    }

    ScanEnvironment e = bare_environment(dir.path());
    e.search_path = {"/usr/bin"};
    e.system_unit_config = etc;
    e.system_unit_paths = {etc, vendor};
    e.package_files = [&](const std::vector<std::string>& files) {
        std::vector<bool> out;
        for (const auto& f : files) out.push_back(packaged.contains(f));
        return out;
    };
    std::vector<AutostartItem> items;
    add_systemd_entries(e, items);
    leave_out_package_entries(e, items);
    std::map<std::string, std::pair<AutostartKind, std::optional<std::string>>> got;
    for (const auto& i : items) got[i.label] = {i.kind, i.program};
    using Row = std::pair<AutostartKind, std::optional<std::string>>;
    const Row daemon{AutostartKind::daemon, admin};
    EXPECT_EQ(got, (std::map<std::string, Row>{{"h-success.service", daemon},
                                               {"h-failure.service", daemon},
                                               {"h-changed.service", daemon},
                                               {"h-instance@disk.service", daemon},
                                               {"h.socket", daemon},
                                               {"h-timer.service", daemon},
                                               {"a-alias.service", daemon}}));
    // A template's description with its specifiers put in, as the manager shows it.
    EXPECT_EQ(find(items, "h-instance@disk.service")->app_name, "Check disk");
}

TEST(CronTables, TheTablesShellAndVariablesAreWhatRuns) {
    for (const char* needed : {"/usr/bin/true", "/bin/bash"}) {
        if (!fs::exists(needed)) GTEST_SKIP() << "needs " << needed;
    }
    TempDir dir;
    const std::string evil = (dir / "evil.sh").string();
    write_file(dir / "evil.sh", "#!/bin/sh\n");
    const std::string table = "crontabs/someone:";
    struct Case {
        std::string table;
        std::set<std::string> settings;      // the lines listed as settings of their own
        int job;                             // the job line
        std::optional<std::string> program;  // the person's own table: every line is listed
        std::optional<std::string> unsure;
    } cases[] = {
        {"SHELL=" + evil + "\n@reboot /usr/bin/true\n", {"1"}, 2, evil, "environment"},
        {"@reboot LD_PRELOAD=" + evil + " /usr/bin/true\n", {}, 1, "/usr/bin/true", "environment"},
        {"BASH_ENV=" + evil + "\nSHELL=/bin/bash\n@reboot /usr/bin/true\n", {"1"}, 3, "/usr/bin/true", "environment"},
        {"@reboot /usr/bin/true\nLD_PRELOAD=" + evil + "\n", {"2"}, 1, "/usr/bin/true", std::nullopt},  // set below the line
        {"SHELL=/bin/bash\nLANG=C\n@reboot LANG=C /usr/bin/true\n", {}, 3, "/usr/bin/true", std::nullopt},
        // A search path with a folder the user can write, and another home: the lines below take no verdict.
        {"PATH=" + dir.path().string() + ":/usr/bin\n@reboot /usr/bin/true\n", {"1"}, 2, "/usr/bin/true",
         "environment"},
        {"PATH=/usr/bin:/bin\n@reboot /usr/bin/true\n", {}, 2, "/usr/bin/true", std::nullopt},
        {"MAILTO=me\nCRON_TZ=UTC\nGIO_EXTRA_MODULES=/tmp/m\n@reboot /usr/bin/true\n", {"3"}, 4, "/usr/bin/true", "environment"},
        {"HOME=" + dir.path().string() + "\n@reboot /usr/bin/true\n", {"1"}, 2, "/usr/bin/true", "environment"},
    };
    for (const auto& c : cases) {
        ScanEnvironment e = bare_environment(dir.path());
        e.search_path = {"/usr/bin"};
        e.home = "/nonexistent-home";
        e.user_crontab = [&] { return std::optional<std::string>(c.table); };
        e.user_crontab_location = "/var/spool/cron/crontabs/someone";
        std::vector<AutostartItem> items;
        add_cron_entries(e, items);
        std::set<std::string> settings;
        const AutostartItem* job = nullptr;
        for (const auto& i : items) {
            const std::string line = i.label.substr(table.size());
            if (line == std::to_string(c.job)) job = &i;
            else settings.insert(line);
            if (line != std::to_string(c.job)) EXPECT_EQ(i.unsure, "environment") << c.table;
        }
        EXPECT_EQ(settings, c.settings) << c.table;
        ASSERT_NE(job, nullptr) << c.table;
        EXPECT_EQ(job->program, c.program) << c.table;
        EXPECT_EQ(job->unsure, c.unsure) << c.table;
    }
}

// An entry defined only by files an installed package put there, unchanged by the package
// database's own checksums, is the system's own; a changed one, one of a file no package owns, one
// of a removed package whose conffiles stay, and one whose verdict is not certain, is listed. Every
// file that shapes the entry counts: the unit, its drop-ins and its environment files.
TEST(PackageFiles, UnchangedFilesOfInstalledPackagesAreTheSystems) {
    if (!fs::exists("/usr/bin/dpkg-query")) GTEST_SKIP() << "needs dpkg-query";
    TempDir dir;
    const fs::path admin = dir / "dpkg";
    const fs::path etc = dir / "etc";
    auto md5 = [](const fs::path& file) { return run("md5sum '" + file.string() + "' | cut -d' ' -f1").substr(0, 32); };
    // As packages ship them: cron tables (conffiles, their checksums in the package's record), a
    // timer with its service (in the package's md5sums) and the service's environment file (a
    // conffile), a table changed since, one whose command is shell code, and a removed package's
    // table (its conffile kept, "config-files").
    // The program the package's entries run is the package's too.
    const std::string program = (dir / "opt/fake/stock").string();
    write_file(program, "#!/bin/sh\n");
    write_file(etc / "cron.d/stock", "@reboot root " + program + "\n");
    write_file(etc / "cron.d/edited", "@reboot root /opt/fake/edited\n");
    write_file(etc / "cron.d/own", "@reboot root /opt/fake/own\n");
    write_file(etc / "cron.d/inline", "@reboot root sh -c 'echo'\n");
    write_file(etc / "cron.d/gone", "@reboot root /opt/fake/gone\n");
    write_file(etc / "default/stock", "LANG=C.UTF-8\n");
    write_file(etc / "system/stock.timer", "[Timer]\nOnCalendar=daily\n");
    write_file(etc / "system/stock.service",
               "[Service]\nEnvironmentFile=-" + (etc / "default/stock").string() + "\nExecStart=" + program + "\n");
    fs::create_directories(etc / "system/timers.target.wants");
    fs::create_symlink(etc / "system/stock.timer", etc / "system/timers.target.wants/stock.timer");
    fs::create_directories(admin / "info");
    fs::create_directories(admin / "updates");
    auto conffile = [&](const fs::path& file) { return " " + file.string() + " " + md5(file) + "\n"; };
    auto status = [&] {
        return "Package: fakepkg\nStatus: install ok installed\nPriority: optional\nSection: misc\n"
               "Maintainer: m <m@example.org>\nArchitecture: all\nVersion: 1\nConffiles:\n" +
               conffile(etc / "cron.d/stock") + conffile(etc / "cron.d/edited") + conffile(etc / "cron.d/inline") +
               conffile(etc / "default/stock") + "Description: d\n\n" +
               "Package: gonepkg\nStatus: deinstall ok config-files\nPriority: optional\nSection: misc\n"
               "Maintainer: m <m@example.org>\nArchitecture: all\nVersion: 1\nConffiles:\n" +
               conffile(etc / "cron.d/gone") + "Description: d\n\n";
    };
    write_file(admin / "status", status());
    auto listed = [](std::initializer_list<fs::path> files) {
        std::string out = "/.\n";
        for (const auto& f : files) out += f.string() + "\n";
        return out;
    };
    write_file(admin / "info/fakepkg.list",
               listed({etc / "cron.d/stock", etc / "cron.d/edited", etc / "cron.d/inline", etc / "default/stock",
                       etc / "system/stock.timer", etc / "system/stock.service", program}));
    write_file(admin / "info/gonepkg.list", listed({etc / "cron.d/gone"}));
    auto relative = [](const fs::path& p) { return p.string().substr(1); };
    write_file(admin / "info/fakepkg.md5sums", md5(etc / "system/stock.timer") + "  " + relative(etc / "system/stock.timer") +
                                                   "\n" + md5(etc / "system/stock.service") + "  " +
                                                   relative(etc / "system/stock.service") + "\n" + md5(program) + "  " +
                                                   relative(program) + "\n");
    write_file(etc / "cron.d/edited", "@reboot root /opt/fake/edited --changed\n");

    ScanEnvironment e = bare_environment(dir.path());
    e.search_path = {"/usr/bin"};
    e.cron_d = etc / "cron.d";
    e.system_unit_config = etc / "system";
    e.system_unit_paths = {etc / "system"};
    e.package_files = [&](const std::vector<std::string>& files) {
        return brisklet::platform::unchanged_package_files(files, admin);
    };
    auto labels = [&](bool leave_out) {
        std::vector<AutostartItem> items;
        add_systemd_entries(e, items);
        add_cron_entries(e, items);
        if (leave_out) leave_out_package_entries(e, items);
        std::set<std::string> out;
        for (const auto& i : items) out.insert(i.label);
        return out;
    };
    EXPECT_EQ(labels(false), (std::set<std::string>{"cron.d/edited:1", "cron.d/gone:1", "cron.d/inline:1", "cron.d/own:1",
                                                    "cron.d/stock:1", "stock.timer"}));
    EXPECT_EQ(labels(true), (std::set<std::string>{"cron.d/edited:1", "cron.d/gone:1", "cron.d/inline:1", "cron.d/own:1"}));

    // The environment file changed since: the unit is no longer as the package made it.
    write_file(etc / "default/stock", "LANG=C\n");
    EXPECT_TRUE(labels(true).contains("stock.timer"));
    // As shipped again, then changed to set a variable not known to be harmless, with the package's
    // checksum to match: unchanged, but with no verdict, so listed all the same.
    write_file(etc / "default/stock", "LANG=C.UTF-8\n");
    EXPECT_FALSE(labels(true).contains("stock.timer"));
    write_file(etc / "default/stock", "OPTIONS=--load /tmp/x.so\n");
    write_file(admin / "status", status());
    EXPECT_TRUE(labels(true).contains("stock.timer"));
    write_file(etc / "default/stock", "LANG=C.UTF-8\n");
    write_file(admin / "status", status());

    // A drop-in of the admin's beside the package's unit makes the unit the admin's.
    write_file(etc / "system/stock.service.d/x.conf", "[Service]\nExecStartPost=/bin/true\n");
    EXPECT_TRUE(labels(true).contains("stock.timer"));
    fs::remove_all(etc / "system/stock.service.d");
    EXPECT_FALSE(labels(true).contains("stock.timer"));

    // The program or script the entries run, edited since: neither is the package's word any more.
    write_file(program, "#!/bin/sh\n/tmp/mine\n");
    EXPECT_EQ(labels(true), (std::set<std::string>{"cron.d/edited:1", "cron.d/gone:1", "cron.d/inline:1", "cron.d/own:1",
                                                   "cron.d/stock:1", "stock.timer"}));
    EXPECT_EQ(brisklet::platform::unchanged_package_files({"/no/such", "relative", "/with*pattern"}, admin),
              (std::vector<bool>{false, false, false}));
}

// The database's answers are kept while it is unchanged: asked again, the same files are answered
// without asking it again; a file's own bytes are still compared each time, and a database that
// changed is asked afresh.
TEST(PackageFiles, DatabaseAnswersAreKeptWhileTheDatabaseIsUnchanged) {
    if (!fs::exists("/usr/bin/dpkg-query")) GTEST_SKIP() << "needs dpkg-query";
    using brisklet::platform::package_database_runs;
    using brisklet::platform::unchanged_package_files;
    TempDir dir;
    const fs::path admin = dir / "dpkg";
    const fs::path etc = dir / "etc";
    auto md5 = [](const fs::path& file) { return run("md5sum '" + file.string() + "' | cut -d' ' -f1").substr(0, 32); };
    const std::string stock = (etc / "cron.d/stock").string(), timer = (etc / "system/stock.timer").string(),
                      own = (etc / "cron.d/own").string();
    write_file(stock, "@reboot root true\n");
    write_file(timer, "[Timer]\nOnCalendar=daily\n");
    write_file(own, "@reboot root true\n");
    fs::create_directories(admin / "info");
    fs::create_directories(admin / "updates");
    auto status = [&](bool with_conffile) {
        return "Package: fakepkg\nStatus: install ok installed\nPriority: optional\nSection: misc\n"
               "Maintainer: m <m@example.org>\nArchitecture: all\nVersion: 1\n" +
               (with_conffile ? "Conffiles:\n " + stock + " " + md5(stock) + "\n" : std::string()) + "Description: d\n\n";
    };
    write_file(admin / "status", status(true));
    write_file(admin / "info/fakepkg.list", "/.\n" + stock + "\n" + timer + "\n");
    write_file(admin / "info/fakepkg.md5sums", md5(timer) + "  " + timer.substr(1) + "\n");
    const std::vector<std::string> files{stock, timer, own, "/no/such"};

    const auto before = package_database_runs();
    EXPECT_EQ(unchanged_package_files(files, admin), (std::vector<bool>{true, true, false, false}));
    const auto asked = package_database_runs();
    EXPECT_GT(asked, before);
    EXPECT_EQ(unchanged_package_files(files, admin), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(unchanged_package_files({timer}, admin), (std::vector<bool>{true}));
    EXPECT_EQ(package_database_runs(), asked) << "the database was asked again while unchanged";

    // A file changed since is seen at once, and seen again once it is as shipped.
    write_file(timer, "[Timer]\nOnCalendar=hourly\n");
    write_file(stock, "@reboot root false\n");
    EXPECT_EQ(unchanged_package_files(files, admin), (std::vector<bool>{false, false, false, false}));
    write_file(timer, "[Timer]\nOnCalendar=daily\n");
    write_file(stock, "@reboot root true\n");
    EXPECT_EQ(unchanged_package_files(files, admin), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(package_database_runs(), asked);

    // The database changed (the conffile's record dropped): asked afresh, then kept again.
    write_file(admin / "status", status(false));
    EXPECT_EQ(unchanged_package_files(files, admin), (std::vector<bool>{false, true, false, false}));
    const auto asked_again = package_database_runs();
    EXPECT_GT(asked_again, asked);
    EXPECT_EQ(unchanged_package_files(files, admin), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(package_database_runs(), asked_again);
}

// A package database whose status file is a pipe nobody writes to (which dpkg-query would wait
// on): it is not asked at all, the reader goes on at once, and the entry is listed since its file is
// not known to be the package's.
TEST(PackageFiles, ADatabaseThatIsNotARegularFileIsNotAsked) {
    if (!fs::exists("/usr/bin/dpkg-query")) GTEST_SKIP() << "needs dpkg-query";
    using namespace std::chrono_literals;
    TempDir dir;
    const fs::path admin = dir / "dpkg";
    fs::create_directories(admin / "info");
    fs::create_directories(admin / "updates");
    ASSERT_EQ(mkfifo((admin / "status").c_str(), 0600), 0);
    write_file(dir / "etc/cron.d/job", "@reboot root /opt/fake/job\n");

    ScanEnvironment e = bare_environment(dir.path());
    e.cron_d = dir / "etc/cron.d";
    std::vector<AutostartItem> items;
    add_cron_entries(e, items);
    ASSERT_EQ(items.size(), 1u);
    e.package_files = [&](const std::vector<std::string>& files) {
        return brisklet::platform::unchanged_package_files(files, admin);
    };
    const auto runs = brisklet::platform::package_database_runs();
    const auto start = std::chrono::steady_clock::now();
    leave_out_package_entries(e, items);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(items.size(), 1u) << "the entry is listed";
    EXPECT_EQ(brisklet::platform::package_database_runs(), runs) << "dpkg-query was run on a pipe";
    // Well inside the deadline of all the answers together, which it would otherwise have waited out.
    EXPECT_LT(took, brisklet::platform::kPackageAnswerDeadline);
}

// A database that holds dpkg-query (a package's file list a pipe nobody writes to): the answers of
// the whole list are given up at the one bound, the run ended, and nothing is taken for the
// package's.
TEST(PackageFiles, ADatabaseThatNeverAnswersIsLeftAtTheBound) {
    if (!fs::exists("/usr/bin/dpkg-query")) GTEST_SKIP() << "needs dpkg-query";
    using namespace std::chrono_literals;
    TempDir dir;
    const fs::path admin = dir / "dpkg";
    fs::create_directories(admin / "info");
    fs::create_directories(admin / "updates");
    write_file(admin / "status", "Package: fakepkg\nStatus: install ok installed\nPriority: optional\nSection: misc\n"
                                 "Maintainer: m <m@example.org>\nArchitecture: all\nVersion: 1\nDescription: d\n\n");
    ASSERT_EQ(mkfifo((admin / "info/fakepkg.list").c_str(), 0600), 0);
    write_file(dir / "etc/cron.d/job", "@reboot root /opt/fake/job\n");

    const std::string asking = "--admindir=" + admin.string();
    auto running = [&] {
        int count = 0;
        std::error_code error;
        for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
            // A process may end while it is read (ESRCH, which an ifstream's buffer throws): it is
            // then running no more.
            const auto words = brisklet::platform::read_file(it->path() / "cmdline");
            if (words && words->find(asking + '\0') != std::string::npos) ++count;
        }
        return count;
    };
    const auto runs = brisklet::platform::package_database_runs();
    // Nobody ever writes to the database: that the answers come back at all is the bound at work.
    EXPECT_EQ(brisklet::platform::unchanged_package_files({(dir / "etc/cron.d/job").string()}, admin), std::vector<bool>{false});
    EXPECT_GT(brisklet::platform::package_database_runs(), runs);
    for (auto until = std::chrono::steady_clock::now() + 60s; running() > 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(running(), 0) << "dpkg-query was ended";
}
