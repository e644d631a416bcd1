// A verdict only for what is read in full: a unit setting, a desktop entry key or a part of a
// command line that can change which program runs, and that the reader does not follow, leaves the
// entry without a verdict and names what was not read.

#include <gtest/gtest.h>

#include "core/autostart/scan.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet::autostart;
using brisklet::testing::TempDir;
using brisklet::testing::write_file;
namespace fs = std::filesystem;

namespace {

struct Expected {
    std::optional<std::string> unsure;
    std::optional<std::string> detail;
};

class FailClosed : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = dir_.path() / "home";
        env_.env = [](const std::string&) { return std::nullopt; };
        env_.home = home_;
        env_.user_autostart = home_ / ".config/autostart";
        env_.search_path = {"/usr/bin", "/bin"};
        env_.user_unit_config = home_ / ".config/systemd/user";
        env_.user_unit_paths = {env_.user_unit_config};
        env_.dbus_service_dirs = {home_ / ".local/share/dbus-1/services"};
    }

    // One user unit, enabled at login, with an optional drop-in; its listed row, if any.
    std::optional<AutostartItem> unit_row(const std::string& name, const std::string& text, const std::string& drop_in = {}) {
        const fs::path units = env_.user_unit_config;
        write_file(units / name, text);
        fs::create_directories(units / "default.target.wants");
        fs::create_symlink(units / name, units / "default.target.wants" / name);
        if (!drop_in.empty()) write_file(units / (name + ".d/override.conf"), drop_in);
        std::vector<AutostartItem> items;
        add_systemd_entries(env_, items);
        for (auto& item : items) {
            if (item.label == name) return item;
        }
        return std::nullopt;
    }

    std::optional<AutostartItem> desktop_row(const std::string& name, const std::string& text) {
        write_file(env_.user_autostart / (name + ".desktop"), text);
        std::vector<AutostartItem> items;
        add_xdg_entries(env_, items);
        for (auto& item : items) {
            if (item.label == name) return item;
        }
        return std::nullopt;
    }

    TempDir dir_;
    fs::path home_;
    ScanEnvironment env_;
};

}  // namespace

TEST_F(FailClosed, UnitSettingsNotReadLeaveTheUnitWithoutAVerdict) {
    const std::string h = home_.string();
    struct Case {
        std::string unit, drop_in;
        Expected expected;
    } cases[] = {
        {"[Service]\nExecSearchPath=%h/bin\nExecStart=true\n", "", {"unread_key", "ExecSearchPath="}},
        {"[Service]\nWorkingDirectory=%h/bin\nExecStart=/usr/bin/env ./true\n", "", {"unread_key", "WorkingDirectory="}},
        {"[Service]\nWorkingDirectory=/tmp\nExecStart=/usr/bin/python3 ./this.py\n", "", {"unread_key", "WorkingDirectory="}},
        {"[Service]\nExecStart=/usr/bin/env -C " + h + "/bin ./true\n", "", {"unread_key", "env -C"}},
        {"[Service]\nExecStart=/usr/bin/env --chdir=" + h + " python3 ./this.py\n", "", {"unread_key", "env --chdir"}},
        {"[Service]\nRootDirectory=" + h + "/root\nExecStart=/usr/bin/true\n", "", {"unread_key", "RootDirectory="}},
        {"[Service]\nRootImage=" + h + "/i.raw\nExecStart=/usr/bin/true\n", "", {"unread_key", "RootImage="}},
        {"[Service]\nBindPaths=" + h + "/x:/usr/bin/true\nExecStart=/usr/bin/true\n", "", {"unread_key", "BindPaths="}},
        {"[Service]\nExecStart=/usr/bin/true\n", "[Service]\nBindReadOnlyPaths=" + h + "/x:/usr/bin/true\n",
         {"unread_key", "BindReadOnlyPaths="}},
        {"[Service]\nTemporaryFileSystem=/usr/bin\nExecStart=/usr/bin/true\n", "", {"unread_key", "TemporaryFileSystem="}},
        {"[Service]\nMountImages=" + h + "/i.raw:/usr\nExecStart=/usr/bin/true\n", "", {"unread_key", "MountImages="}},
        {"[Service]\nExtensionImages=" + h + "/e.raw\nExecStart=/usr/bin/true\n", "", {"unread_key", "ExtensionImages="}},
        {"[Service]\nPassEnvironment=LD_PRELOAD\nExecStart=/usr/bin/true\n", "", {"unread_key", "PassEnvironment="}},
        {"[Service]\nExecStart=/usr/bin/true\nNeverSeenBefore=1\n", "", {"unread_key", "NeverSeenBefore="}},
        {"[Service]\nExecStart=/usr/bin/true\n[Mount]\nWhat=/x\n", "", {"unread_key", "What="}},
        {"[Service]\nExecStart=/usr/bin/flatpak run --command=sh org.example.App -c x\n", "",
         {"unknown_wrapper", "flatpak run org.example.App"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "case" + std::to_string(n++) + ".service";
        auto row = unit_row(name, c.unit, c.drop_in);
        ASSERT_TRUE(row) << c.unit << c.drop_in;
        EXPECT_EQ(row->unsure, c.expected.unsure) << c.unit << c.drop_in;
        EXPECT_EQ(row->unsure_detail, c.expected.detail) << c.unit << c.drop_in;
    }
}

// A unit of the person's own is listed whatever it runs; of known settings, its program is judged.
TEST_F(FailClosed, AUnitOfThePersonsOwnRunningTheSystemsProgramIsListedAndJudged) {
    auto row = unit_row("plain.service",
                        "[Unit]\nDescription=x\nAfter=network.target\nConditionPathExists=/etc\n"
                        "[Service]\nType=simple\nRestart=on-failure\nNoNewPrivileges=yes\nProtectSystem=strict\n"
                        "X-Anything=1\nExecStart=/usr/bin/true\n[Install]\nWantedBy=default.target\n[X-Vendor]\nKey=1\n");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->program, "/usr/bin/true");
    EXPECT_EQ(row->unsure, std::nullopt);
    EXPECT_EQ(row->kind, AutostartKind::user_agent);
}

TEST_F(FailClosed, ATimerWhoseServiceHasAnUnreadSettingHasNoVerdict) {
    write_file(env_.user_unit_config / "job.service", "[Service]\nExecSearchPath=%h/bin\nExecStart=true\n");
    auto row = unit_row("job.timer", "[Timer]\nOnCalendar=daily\n");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->unsure, "unread_key");
    EXPECT_EQ(row->unsure_detail, "ExecSearchPath=");
}

TEST_F(FailClosed, DesktopEntryKeysNotReadLeaveTheEntryWithoutAVerdict) {
    const std::string h = home_.string();
    struct Case {
        std::string text;
        Expected expected;
    } cases[] = {
        {"Exec=/usr/bin/env -C " + h + "/bin ./true\nPath=/usr/bin\n", {"unread_key", "env -C"}},
        {"Exec=env --chdir " + h + " python3 ./this.py\n", {"unread_key", "env --chdir"}},
        {"Exec=./true\nPath=/usr/bin\n", {"unread_key", "Path="}},
        {"Name=LD_PRELOAD=" + h + "/x.so\nExec=/usr/bin/env %c /usr/bin/true\n", {"unread_key", "%c"}},
        {"Exec=/usr/bin/true %k\n", {"unread_key", "%k"}},
        {"Exec=/usr/bin/true --x=%i\n", {"unread_key", "%i"}},
        {"Exec=/usr/bin/true\nTerminal=true\n", {"unread_key", "Terminal="}},
        {"Exec=/usr/bin/true\nDBusActivatable=true\n", {"unread_key", "DBusActivatable="}},
        {"Exec=/usr/bin/flatpak run --command=sh org.example.App -c 'x'\n", {"unknown_wrapper", "flatpak run org.example.App"}},
        // The file and URL codes stand for nothing at login; "%%" is a percent sign.
        {"Exec=/usr/bin/true %U --x=100%%\n", {}},
        {"Exec=/usr/bin/true\nDBusActivatable=false\nTerminal=false\n", {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto row = desktop_row("case" + std::to_string(n++), "[Desktop Entry]\nType=Application\n" + c.text);
        ASSERT_TRUE(row) << c.text;
        EXPECT_EQ(row->unsure, c.expected.unsure) << c.text;
        EXPECT_EQ(row->unsure_detail, c.expected.detail) << c.text;
    }
}

// What a D-Bus activatable entry runs is its service file's Exec, judged as any command.
TEST_F(FailClosed, ADBusActivatableEntryIsJudgedByItsServiceFile) {
    const fs::path services = home_ / ".local/share/dbus-1/services";
    write_file(home_ / "bin/own.sh", "#!/bin/sh\n");
    write_file(services / "org.example.Own.service",
               "[D-BUS Service]\nName=org.example.Own\nExec=" + (home_ / "bin/own.sh").string() + " --start\n");
    auto own = desktop_row("org.example.Own", "[Desktop Entry]\nExec=/usr/bin/true\nDBusActivatable=true\n");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->program, (home_ / "bin/own.sh").string());
    EXPECT_EQ(own->command, (home_ / "bin/own.sh").string() + " --start");
    EXPECT_FALSE(own->unsure);

    struct Case {
        std::string id, service;
        Expected expected;
    } cases[] = {
        // The file of the entry's name claims another: no service answers the entry's name.
        {"org.example.S1", "[D-BUS Service]\nName=org.example.Other\nExec=/usr/bin/true\n", {"unread_key", "DBusActivatable="}},
        {"org.example.S2", "[D-BUS Service]\nName=org.example.S2\nExec=/usr/bin/true\nSystemdService=x.service\n",
         {"unread_key", "SystemdService="}},
        {"org.example.S3", "[D-BUS Service]\nName=org.example.S3\n", {"unread_key", "Exec="}},
        {"org.example.S4", "not a key file\n", {"unread_line", std::nullopt}},
    };
    for (const auto& c : cases) {
        write_file(services / (c.id + ".service"), c.service);
        auto row = desktop_row(c.id, "[Desktop Entry]\nExec=/usr/bin/true\nDBusActivatable=true\n");
        ASSERT_TRUE(row) << c.service;
        EXPECT_EQ(row->unsure, c.expected.unsure) << c.service;
        EXPECT_EQ(row->unsure_detail, c.expected.detail) << c.service;
    }
}

// The bus finds a service by the Name= its files claim, whatever the files are called, the
// folders in its order; two claims in one folder leave it unknown which file runs.
TEST_F(FailClosed, ADBusServiceIsFoundByTheNameItsFileClaims) {
    const fs::path first = home_ / ".local/share/dbus-1/services";
    const fs::path second = dir_.path() / "usr/share/dbus-1/services";
    env_.dbus_service_dirs = {first, second};
    write_file(home_ / "bin/mine.sh", "#!/bin/sh\n");
    const std::string mine = (home_ / "bin/mine.sh").string();
    const std::string entry = "[Desktop Entry]\nExec=/usr/bin/true\nDBusActivatable=true\n";

    // A file of another name claims it: that one runs.
    write_file(first / "aa.service", "[D-BUS Service]\nName=org.example.Helper\nExec=" + mine + "\n");
    auto row = desktop_row("org.example.Helper", entry);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->program, mine);
    EXPECT_EQ(row->unsure, std::nullopt);

    // A second claim in the same folder: which wins depends on the order the folder lists them.
    write_file(first / "org.example.Helper.service", "[D-BUS Service]\nName=org.example.Helper\nExec=/usr/bin/true\n");
    row = desktop_row("org.example.Helper", entry);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->unsure, "unread_key");
    EXPECT_EQ(row->unsure_detail, "Name=");

    // A claim in a folder the bus reads first hides those of later folders.
    write_file(first / "org.example.Later.service", "[D-BUS Service]\nName=org.example.Later\nExec=" + mine + "\n");
    write_file(second / "org.example.Later.service", "[D-BUS Service]\nName=org.example.Later\nExec=/usr/bin/true\n");
    row = desktop_row("org.example.Later", entry);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->program, mine);
    EXPECT_EQ(row->unsure, std::nullopt);
}
