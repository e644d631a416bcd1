/*
 * Exercises the autostart scan against a fixture world: a registry store, a Windows root, desktop
 * autostart folders, user unit folders, D-Bus service folders and a trash, all under a temporary
 * directory. SetUp must run before each scan: it points XDG_CONFIG_HOME at the temporary tree and
 * fills the ScanEnvironment that list_autostart_entries reads. Each test writes entries, scans,
 * and checks the resulting items: label, kind, program, enabled state, skip reason and folder
 * caps. Pure parser cases for exec_program and read_desktop_entry sit alongside, along with one
 * scan of the real machine that only checks invariants. TearDown restores the variable SetUp
 * replaced.
 */
#include "core/autostart/scan.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet::autostart;
using brisklet::testing::TempDir;
using brisklet::testing::write_file;
namespace fs = std::filesystem;
namespace reg = brisklet::platform::winreg;

namespace {

// The Run key, written under both roots; an item's location is the root's short name, a backslash,
// this path, a backslash and the value name.
constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Ends in a backslash so a test appends the list it approves, "Run" or "StartupFolder".
constexpr const char* kApproved = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";
// Ends in a backslash so the service name can be appended to form its key.
constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services\\";

// Little-endian bytes of a REG_DWORD: dword(0x10) gives {0x10, 0, 0, 0}, and dword(1) gives {1, 0,
// 0, 0}.
std::vector<std::uint8_t> dword(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// A registry store, Windows folders and desktop autostart folders of the test's own.
class AutostartScan : public ::testing::Test {
protected:
    void SetUp() override {
        // old_ stays empty when the variable was unset, which tells TearDown to unset it again
        // rather than set it.
        if (const char* old = getenv("XDG_CONFIG_HOME")) old_ = old;
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        // The lambda captures this, so entries a test adds to vars_ after SetUp are seen at scan
        // time; an unknown name gives nullopt, which leaves a reference such as %NOPE% unexpanded.
        env_.env = [this](const std::string& name) -> std::optional<std::string> {
            auto it = vars_.find(name);
            if (it == vars_.end()) return std::nullopt;
            return it->second;
        };
        // The "C:" drive of registry and startup paths maps here, which is why the startup and
        // task tests build paths under dir_/"C".
        env_.windows_root = dir_ / "C";
        env_.user_autostart = dir_ / "home/autostart";
        // Two system folders, the first ahead of the second: the Local test expects etc1's copy to
        // win over etc2's.
        env_.system_autostart = {dir_ / "etc1/autostart", dir_ / "etc2/autostart"};
        env_.search_path = {dir_ / "bin"};
        // These names make Tool and Mine report running true, while items naming other programs
        // report false.
        env_.running_names = {"tool.exe", "agent"};
        // The trailing slash matters for prefix matching: the Trash test's Exec under
        // dir_/Trash/files is expected to be flagged as in the trash.
        env_.trash.home_trash = (dir_ / "Trash").string() + "/";
        env_.trash.volume_trash = "/.Trash-1000/";
    }
    void TearDown() override {
        if (old_) setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    // Returns the first item with this label, or nullptr. The pointer is into the vector, so it is
    // only good while that vector is alive and unchanged.
    const AutostartItem* find(const std::vector<AutostartItem>& items, std::string_view label) {
        for (const auto& i : items) {
            if (i.label == label) return &i;
        }
        return nullptr;
    }

    TempDir dir_;
    std::optional<std::string> old_;
    // SystemRoot starts out defined so %SystemRoot% in services and tasks expands;
    // StartupFoldersAndServices later gives it a trailing backslash.
    std::map<std::string, std::string> vars_{{"SystemRoot", "C:\\Windows"}};
    ScanEnvironment env_;
};

}  // namespace

// Run values become items. A non-string value and a program under the Windows system folder are
// expected to be absent. HKLM values become global agents and HKCU values user agents. A
// StartupApproved byte can switch an item off.
TEST_F(AutostartScan, RunKeysWithApproval) {
    // Set after SetUp, yet visible, because the env lambda reads vars_ when the scan runs.
    vars_["TOOLS"] = (dir_ / "tools").string();
    write_file(dir_ / "tools/tool.exe", "x");
    // The quoted part is the program: %TOOLS% expands to the folder and "--tray" is dropped,
    // giving dir_/tools/tool.exe.
    ASSERT_TRUE(reg::set_string(reg::Root::current_user, kRun, "Tool", "\"%TOOLS%/tool.exe\" --tray"));
    // NOPE is not in vars_, so the program stays verbatim, does not exist, and has no reveal path.
    // running is false rather than nullopt, because a program was still named.
    ASSERT_TRUE(reg::set_string(reg::Root::current_user, kRun, "Unset", "%NOPE%\\gone.exe"));
    ASSERT_TRUE(reg::set_string(reg::Root::current_user, kRun, "Sys", "C:\\WINDOWS\\system32\\ctfmon.exe"));
    ASSERT_TRUE(reg::set_value(reg::Root::current_user, kRun, "Number", reg::ValueType::dword, dword(1)));
    ASSERT_TRUE(reg::set_string(reg::Root::local_machine, kRun, "Off", "C:\\Vendor\\off.exe"));
    ASSERT_TRUE(reg::set_string(reg::Root::local_machine, kRun, "On", "C:\\Vendor\\on.exe"));
    ASSERT_TRUE(reg::set_string(reg::Root::local_machine, kRun, "Empty", "C:\\Vendor\\empty.exe"));
    ASSERT_TRUE(reg::set_string(reg::Root::local_machine, "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
                                "Old", "\"C:\\$Recycle.Bin\\S-1\\old.exe\""));
    std::string approved = std::string(kApproved) + "Run";
    // Only the first byte is read here: 0x03 switches Off off, 0x02 leaves On enabled, and an
    // empty value leaves Empty enabled.
    ASSERT_TRUE(reg::set_value(reg::Root::local_machine, approved, "Off", reg::ValueType::binary, {0x03, 0, 0}));
    ASSERT_TRUE(reg::set_value(reg::Root::local_machine, approved, "On", reg::ValueType::binary, {0x02}));
    ASSERT_TRUE(reg::set_value(reg::Root::local_machine, approved, "Empty", reg::ValueType::binary, {}));

    auto items = list_autostart_entries(env_);
    EXPECT_EQ(find(items, "Sys"), nullptr);
    EXPECT_EQ(find(items, "Number"), nullptr);
    const auto* tool = find(items, "Tool");
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->kind, AutostartKind::user_agent);
    EXPECT_EQ(tool->program, (dir_ / "tools/tool.exe").string());
    EXPECT_TRUE(tool->program_exists);
    // When the program exists, reveal points at the program itself.
    EXPECT_EQ(tool->reveal, tool->program);
    EXPECT_EQ(tool->app_name, "tool");
    EXPECT_EQ(tool->running, true);
    EXPECT_EQ(tool->location, std::string("HKCU\\") + kRun + "\\Tool");
    const auto* unset = find(items, "Unset");
    ASSERT_NE(unset, nullptr);
    EXPECT_EQ(unset->program, "%NOPE%\\gone.exe");
    EXPECT_FALSE(unset->program_exists);
    EXPECT_EQ(unset->reveal, std::nullopt);
    EXPECT_EQ(unset->running, false);
    EXPECT_FALSE(find(items, "Off")->enabled);
    EXPECT_TRUE(find(items, "On")->enabled);
    EXPECT_TRUE(find(items, "Empty")->enabled);
    EXPECT_EQ(find(items, "Off")->kind, AutostartKind::global_agent);
    EXPECT_TRUE(find(items, "Old")->program_in_trash);
    EXPECT_EQ(find(items, "Old")->location,
              "HKLM\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run\\Old");
}

// The Windows startup folders and the Services key. desktop.ini in any case is skipped. Plain
// files and folders in a startup folder are listed as their own program. A link too short to read
// has no program and an unknown running state. A StartupApproved byte of 0x01 is expected to
// switch notes.txt off.
TEST_F(AutostartScan, StartupFoldersAndServices) {
    fs::path user = dir_ / "C/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup";
    write_file(user / "desktop.ini", "");
    write_file(user / "DESKTOP.INI", "");
    write_file(user / "notes.txt", "hi");
    fs::create_directories(user / "Folder");
    write_file(user / "broken.lnk", "short");
    write_file(dir_ / "C/ProgramData/Microsoft/Windows/Start Menu/Programs/StartUp/sys.lnk", "");
    ASSERT_TRUE(reg::set_value(reg::Root::current_user, std::string(kApproved) + "StartupFolder", "notes.txt",
                               reg::ValueType::binary, {0x01}));

    // Writes one service key. A failing ASSERT inside this lambda returns from the lambda only,
    // and the test goes on.
    auto service = [](const char* name, std::uint32_t start, std::uint32_t type, const char* image, const char* display) {
        std::string key = std::string(kServices) + name;
        ASSERT_TRUE(reg::set_value(reg::Root::local_machine, key, "Start", reg::ValueType::dword, dword(start)));
        ASSERT_TRUE(reg::set_value(reg::Root::local_machine, key, "Type", reg::ValueType::dword, dword(type)));
        ASSERT_TRUE(reg::set_string(reg::Root::local_machine, key, "ImagePath", image));
        if (display) {
            ASSERT_TRUE(reg::set_string(reg::Root::local_machine, key, "DisplayName", display));
        }
    };
    // Only Start 2 with Type 0x10 or 0x20 shows up in this test; Driver's type 1 and Manual's
    // start 3 keep them out.
    service("Driver", 2, 1, "C:\\Vendor\\drv.sys", nullptr);
    service("Manual", 3, 0x10, "C:\\Vendor\\manual.exe", nullptr);
    // The quoted ImagePath keeps its space, so the stem used in place of the resource reference is
    // "own svc".
    service("Own", 2, 0x10, "\"C:\\Vendor\\own svc.exe\" -k", "@%SystemRoot%\\x.dll,-1");
    service("Shared", 2, 0x20, "C:\\Vendor\\shared.exe", "Shared Service");
    // An image under %SystemRoot% is expected to be left out as the system's own.
    service("Builtin", 2, 0x20, "%SystemRoot%\\System32\\svchost.exe -k netsvcs", "Built in");
    // Changed after the keys are written, which shows expansion happens at scan time.
    // %SystemRoot%\System32 now expands with a doubled separator, and Builtin is still expected to
    // be absent.
    vars_["SystemRoot"] = "C:\\Windows\\";
    // The service state lookup: Shared reports running, and every other name is unknown, so Own's
    // running is nullopt.
    env_.services = [](const std::string& name) -> std::optional<bool> {
        if (name == "Shared") return true;
        return std::nullopt;
    };

    auto items = list_autostart_entries(env_);
    EXPECT_EQ(find(items, "desktop.ini"), nullptr);
    EXPECT_EQ(find(items, "DESKTOP.INI"), nullptr);
    const auto* notes = find(items, "notes.txt");
    ASSERT_NE(notes, nullptr);
    EXPECT_FALSE(notes->enabled);
    EXPECT_EQ(notes->app_name, "notes");
    EXPECT_EQ(notes->program, (user / "notes.txt").string());
    EXPECT_EQ(notes->reveal, (user / "notes.txt").string());
    EXPECT_EQ(find(items, "Folder")->program, (user / "Folder").string());
    EXPECT_TRUE(find(items, "Folder")->program_exists);
    const auto* broken = find(items, "broken.lnk");
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->program, std::nullopt);
    EXPECT_FALSE(broken->program_exists);
    EXPECT_EQ(broken->running, std::nullopt);
    EXPECT_EQ(find(items, "sys.lnk")->kind, AutostartKind::global_agent);

    EXPECT_EQ(find(items, "Driver"), nullptr);
    EXPECT_EQ(find(items, "Manual"), nullptr);
    EXPECT_EQ(find(items, "Builtin"), nullptr);
    const auto* own = find(items, "Own");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->kind, AutostartKind::daemon);
    EXPECT_EQ(own->app_name, "own svc");  // a resource reference gives way to the file stem
    EXPECT_EQ(own->running, std::nullopt);
    EXPECT_EQ(own->location, std::string("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Own"));
    EXPECT_EQ(find(items, "Shared")->app_name, "Shared Service");
    EXPECT_EQ(find(items, "Shared")->running, true);
}

// Task XML files under System32/Tasks. The expected labels show which are kept. Once has a time
// trigger with no repetition, Sys runs a program under SystemRoot, the top-level microsoft folder
// is skipped regardless of case, and Huge is past the size bound. A Microsoft folder deeper down
// is kept, and so is a task with an empty command.
TEST_F(AutostartScan, TaskFiles) {
    fs::path tasks = dir_ / "C/Windows/System32/Tasks";
    // The smallest task document the scan reads: triggers, then one Exec action with a Command.
    auto task = [](std::string triggers, std::string command) {
        return "<Task><Triggers>" + triggers + "</Triggers><Actions><Exec><Command>" + command +
               "</Command></Exec></Actions></Task>";
    };
    write_file(tasks / "Vendor/Updater", task("<LogonTrigger/>", "C:\\Vendor\\up.exe"));
    // A PT1H repetition becomes interval_seconds 3600, and since there is no logon or boot
    // trigger, run_at_load is false.
    write_file(tasks / "Hourly", task("<TimeTrigger><Repetition><Interval>PT1H</Interval></Repetition></TimeTrigger>",
                                 "C:\\Vendor\\hourly.exe"));
    write_file(tasks / "Once", task("<TimeTrigger/>", "C:\\Vendor\\once.exe"));
    write_file(tasks / "Sys", task("<BootTrigger/>", "%SystemRoot%\\System32\\x.exe"));
    write_file(tasks / "microsoft/Windows/Skipped", task("<LogonTrigger/>", "C:\\Vendor\\ms.exe"));
    write_file(tasks / "Vendor/Microsoft/Deeper", task("<LogonTrigger/>", "C:\\Vendor\\deep.exe"));
    write_file(tasks / "NoCommand", task("<LogonTrigger/>", ""));
    // 1 << 20 spaces, which is 1,048,576 bytes, push the file past the bound; unlike an oversized
    // desktop file, it is expected to yield no row at all.
    write_file(tasks / "Huge", task("<LogonTrigger/>", "C:\\big.exe") + std::string(1 << 20, ' '));

    auto items = list_autostart_entries(env_);
    std::vector<std::string> labels;
    for (const auto& i : items) labels.push_back(i.label);
    // The exact vector fixes both the membership and the order: labels are relative paths with
    // "/", sorted by name.
    EXPECT_EQ(labels, (std::vector<std::string>{"Hourly", "NoCommand", "Vendor/Microsoft/Deeper", "Vendor/Updater"}));
    const auto* up = find(items, "Vendor/Updater");
    EXPECT_EQ(up->kind, AutostartKind::scheduled_task);
    EXPECT_TRUE(up->run_at_load);
    EXPECT_EQ(up->location, (tasks / "Vendor/Updater").string());
    EXPECT_EQ(up->reveal, up->location);
    EXPECT_EQ(up->app_name, "up");
    EXPECT_EQ(find(items, "Hourly")->interval_seconds, 3600u);
    EXPECT_FALSE(find(items, "Hourly")->run_at_load);
}

// Desktop entries from the user folder and two system folders. A user file shadows a system file
// of the same name. Files without the .desktop suffix are ignored. A system entry whose file and
// program are both packaged is left out. Within the [Desktop Entry] group, the Exec line is what
// counts.
TEST_F(AutostartScan, DesktopAutostartEntries) {
    // agent is found through search_path, so Mine's program is dir_/bin/agent, and it is running
    // because of running_names.
    write_file(dir_ / "bin/agent", "#!/bin/sh\n");
    write_file(dir_ / "home/autostart/Mine.desktop", "[Desktop Entry]\nName=Mine\nExec=agent --quiet\n");
    // Hidden=true switches the user copy off, and the user copy still replaces etc1's
    // Shadow.desktop.
    write_file(dir_ / "home/autostart/Shadow.desktop", "[Desktop Entry]\nName=User copy\nExec=/usr/bin/shadow\nHidden=true\n");
    write_file(dir_ / "home/autostart/Off.desktop",
          "[Desktop Entry]\nName=Off\nExec=\"/opt/My\\\\ App/run\" %U\nX-GNOME-Autostart-enabled=false\n");
    write_file(dir_ / "home/autostart/readme.txt", "not an entry");
    write_file(dir_ / "etc1/autostart/Shadow.desktop", "[Desktop Entry]\nName=System copy\nExec=/opt/shadow\n");
    // An entry is left out when a package vouches for its file and its program; a missing program
    // is no program of the system's.
    write_file(dir_ / "etc1/autostart/Distro.desktop", "[Desktop Entry]\nExec=/usr/bin/true\n");
    // The same program as Distro, but the file is not in the package set, so Unvouched stays
    // listed.
    write_file(dir_ / "etc1/autostart/Unvouched.desktop", "[Desktop Entry]\nExec=/usr/bin/true\n");
    // A packaged entry whose program is found nowhere: no package vouches for what it runs.
    write_file(dir_ / "etc1/autostart/Bare.desktop", "[Desktop Entry]\nExec=no-such-program-anywhere\n");
    const std::set<std::string> packaged{(dir_ / "etc1/autostart/Distro.desktop").string(),
                                         (dir_ / "etc1/autostart/Bare.desktop").string(), "/usr/bin/true"};
    // Takes a batch of paths and returns one bool for each, in the same order, telling whether a
    // package owns that path.
    env_.package_files = [&](const std::vector<std::string>& files) {
        std::vector<bool> out;
        for (const auto& f : files) out.push_back(packaged.contains(f));
        return out;
    };
    // Kept, and reported as a missing program.
    write_file(dir_ / "etc1/autostart/Removed.desktop", "[Desktop Entry]\nExec=/usr/libexec/removed-helper\n");
    write_file(dir_ / "etc1/autostart/Local.desktop", "[Desktop Entry]\nName=Local\nExec=/usr/local/bin/local\n");
    write_file(dir_ / "etc2/autostart/Local.desktop", "[Desktop Entry]\nName=Second\nExec=/opt/second\n");
    // The Exec in [Other] is ignored; the one under [Desktop Entry] names a file under the home
    // trash.
    write_file(dir_ / "etc2/autostart/Trash.desktop",
          "[Other]\nExec=/nothing\n[Desktop Entry]\nExec=" + (dir_ / "Trash/files/x").string() + "\n");

    auto items = list_autostart_entries(env_);
    std::vector<std::string> labels;
    for (const auto& i : items) labels.push_back(i.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Bare", "Local", "Mine", "Off", "Removed", "Shadow", "Trash", "Unvouched"}));
    EXPECT_FALSE(find(items, "Removed")->program_exists);
    const auto* mine = find(items, "Mine");
    EXPECT_EQ(mine->kind, AutostartKind::user_agent);
    EXPECT_EQ(mine->app_name, "Mine");
    EXPECT_EQ(mine->program, (dir_ / "bin/agent").string());
    EXPECT_EQ(mine->running, true);
    EXPECT_EQ(mine->location, (dir_ / "home/autostart/Mine.desktop").string());
    EXPECT_EQ(mine->reveal, mine->location);
    const auto* shadow = find(items, "Shadow");
    EXPECT_EQ(shadow->app_name, "User copy");  // the user's file wins, unfiltered, and is switched off
    EXPECT_EQ(shadow->program, "/usr/bin/shadow");
    EXPECT_FALSE(shadow->enabled);
    EXPECT_EQ(find(items, "Off")->program, "/opt/My\\ App/run");
    EXPECT_FALSE(find(items, "Off")->enabled);
    EXPECT_EQ(find(items, "Local")->kind, AutostartKind::global_agent);
    EXPECT_EQ(find(items, "Local")->app_name, "Local");
    EXPECT_TRUE(find(items, "Trash")->program_in_trash);
}

// Entries the scan cannot read are still listed, with a reason: over the size bound, not a regular
// file, a link loop, or a failed read. A link to a readable regular file is followed. Desktop rows
// are labelled by stem, while unit rows keep their .service suffix.
TEST_F(AutostartScan, EntriesThatCannotBeReadAreSkippedWithTheirReason) {
    const fs::path home = dir_ / "home/autostart";
    write_file(home / "Good.desktop", "[Desktop Entry]\nName=Good\nExec=/opt/good\n");
    // One byte past 1 << 20, which makes it too_large.
    write_file(home / "huge.desktop", std::string((1u << 20) + 1, '#'));
    fs::create_symlink("/proc/self/pagemap", home / "pagemap.desktop");
    // A character device, expected as not_regular.
    fs::create_symlink("/dev/zero", home / "zero.desktop");
    // A link that points at itself, reported as "link".
    fs::create_symlink(home / "loop.desktop", home / "loop.desktop");
    // A FIFO; opening one for reading waits for a writer, so the expected not_regular verdict also
    // shows the scan did not block on it.
    ASSERT_EQ(::mkfifo((home / "fifo.desktop").c_str(), 0600), 0);
    write_file(dir_ / "good-target", "[Desktop Entry]\nExec=/opt/linked\n");
    fs::create_symlink(dir_ / "good-target", home / "linked.desktop");  // a link to a real file is read
    // A user unit enabled by a link whose file is a link to /proc/self/pagemap.
    env_.user_unit_config = dir_ / "units";
    env_.user_unit_paths = {dir_ / "units"};
    fs::create_directories(dir_ / "units/default.target.wants");
    fs::create_symlink("/proc/self/pagemap", dir_ / "units/pagemap.service");
    // The unit is reached through the default.target.wants link, and its file is itself a link to
    // the unreadable target.
    fs::create_symlink(dir_ / "units/pagemap.service", dir_ / "units/default.target.wants/pagemap.service");

    auto items = list_autostart_entries(env_);
    std::map<std::string, std::string> skipped;
    for (const auto& i : items) {
        if (i.skipped) skipped[i.label] = *i.skipped;
    }
    EXPECT_EQ(skipped, (std::map<std::string, std::string>{{"fifo", "not_regular"},
                                                           {"huge", "too_large"},
                                                           {"loop", "link"},
                                                           {"pagemap", "unreadable"},
                                                           {"pagemap.service", "unreadable"},
                                                           {"zero", "not_regular"}}));
    ASSERT_NE(find(items, "Good"), nullptr);
    EXPECT_EQ(find(items, "Good")->program, "/opt/good");
    ASSERT_NE(find(items, "linked"), nullptr);
    EXPECT_EQ(find(items, "linked")->program, "/opt/linked");
    EXPECT_EQ(find(items, "pagemap")->location, (home / "pagemap.desktop").string());
    // The skip reason also appears in the JSON form under "skipped".
    EXPECT_EQ(item_json(*find(items, "pagemap"))["skipped"], "unreadable");
}

// A thread keeps swapping swap.desktop between a link to a small file and a link to a FIFO while
// the test scans 300 times. Each scan must list swap, either read as /opt/small or skipped as
// not_regular, and must never hang on the FIFO.
TEST_F(AutostartScan, AnEntrySwappedBetweenAFileAndAFifoNeverHoldsTheList) {
    const fs::path home = dir_ / "home/autostart";
    write_file(dir_ / "small", "[Desktop Entry]\nExec=/opt/small\n");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directories(home);
    fs::create_symlink(dir_ / "small", home / "swap.desktop");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (unsigned i = 0; !stop.load(); ++i) {
            std::error_code ec;
            // Removes any leftover .next so the new link can be created.
            fs::remove(home / ".next", ec);
            fs::create_symlink(i % 2 ? dir_ / "fifo" : dir_ / "small", home / ".next", ec);
            // rename replaces the name atomically, so swap.desktop always exists and always points
            // at one of the two targets.
            fs::rename(home / ".next", home / "swap.desktop", ec);
        }
    });
    for (int i = 0; i < 300; ++i) {
        auto items = list_autostart_entries(env_);
        const AutostartItem* swap = find(items, "swap");
        ASSERT_NE(swap, nullptr);
        if (swap->skipped) EXPECT_EQ(*swap->skipped, "not_regular");
        else EXPECT_EQ(swap->program, "/opt/small");
    }
    // The thread checks stop on each pass, so join returns once the current swap finishes.
    stop = true;
    swapper.join();
}

// One more desktop file than kMaxFolderEntries. The scan keeps the first ones by name and adds one
// row, labelled with the folder's name, that carries too_many and the count left out.
TEST_F(AutostartScan, AFolderOfTooManyEntriesIsReadUpToTheBound) {
    const fs::path home = dir_ / "home/autostart";
    fs::create_directories(home);
    for (std::size_t i = 0; i <= kMaxFolderEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "e%05zu.desktop", i);
        write_file(home / name, "[Desktop Entry]\nExec=/opt/e\n");
    }
    auto items = list_autostart_entries(env_);
    EXPECT_EQ(items.size(), kMaxFolderEntries + 1);  // the first ones, and one row saying the rest were left
    const AutostartItem* rest = find(items, "autostart");
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->skipped, "too_many");
    EXPECT_EQ(rest->left_out, 1u);
    EXPECT_EQ(find(items, "e01000"), nullptr);
}

// Enabled user units and .desktop files are capped alike: the first by name whatever the folder's
// order, and a "too many" row saying how many were not looked at, whose digest follows which.
TEST_F(AutostartScan, UnitsAndDesktopFilesPastTheCapAreNamedByOneRow) {
    // The unit config folder and its search path are both this folder, where the
    // default.target.wants links are created.
    env_.user_unit_config = dir_ / "units";
    env_.user_unit_paths = {dir_ / "units"};
    const fs::path wants = dir_ / "units/default.target.wants";
    const fs::path home = dir_ / "home/autostart";
    fs::create_directories(wants);
    // Each name is added three times: a unit file, its wants link, and a desktop file. Every name
    // therefore counts against both caps.
    auto add = [&](const std::string& name) {
        write_file(dir_ / "units" / (name + ".service"), "[Service]\nExecStart=/opt/" + name + "\n");
        fs::create_symlink(dir_ / "units" / (name + ".service"), wants / (name + ".service"));
        write_file(home / (name + ".desktop"), "[Desktop Entry]\nExec=/opt/" + name + "\n");
    };
    // Made last, named first: kept whatever order the folder lists them in.
    for (std::size_t i = 0; i < kMaxFolderEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "u%05zu", i);
        add(name);
    }
    // Created last but sorted first, so it must be kept, and the last u name falls past the cap in
    // both folders.
    add("aaa-evil");
    // Maps each too_many row by its location, which gives one row per capped folder.
    auto rows_for = [&](const std::vector<AutostartItem>& items) {
        std::map<std::string, const AutostartItem*> rest;
        for (const auto& i : items)
            if (i.skipped == "too_many") rest[i.location] = &i;
        return rest;
    };
    auto items = list_autostart_entries(env_);
    auto rest = rows_for(items);
    ASSERT_EQ(rest.size(), 2u);
    for (const auto& [location, row] : rest) {
        EXPECT_EQ(row->left_out, 1u) << location;
        EXPECT_EQ(row->kind, AutostartKind::user_agent) << location;
    }
    // The same name is labelled with .service for the unit and by stem for the desktop file.
    for (const std::string label : {"aaa-evil.service", "aaa-evil"}) EXPECT_NE(find(items, label), nullptr) << label;
    for (const std::string label : {"u00999.service", "u00999"}) EXPECT_EQ(find(items, label), nullptr) << label;
    EXPECT_EQ(item_json(*rest.begin()->second)["left_out"], 1u);

    // Another entry in place of the one left out: the same count, another digest.
    std::map<std::string, std::uint64_t> digests;
    // Saves each folder's digest so the rescan can compare it.
    for (const auto& [location, row] : rest) digests[location] = row->left_out_digest;
    // Swaps the entry left out for another, zzz-evil, which sorts last and is now the one left
    // out; the count stays 1, so only the digest can show the change.
    fs::remove(wants / "u00999.service");
    fs::remove(home / "u00999.desktop");
    add("zzz-evil");
    items = list_autostart_entries(env_);
    rest = rows_for(items);
    ASSERT_EQ(rest.size(), 2u);
    for (const auto& [location, row] : rest) {
        EXPECT_EQ(row->left_out, 1u) << location;
        EXPECT_NE(row->left_out_digest, digests[location]) << location;
    }
}

// Entries whose program is an interpreter or launcher. sh -c code is marked unsure as inline_code,
// with the whole Exec kept as the command. With env, a variable assignment and an interpreter
// option are passed over to reach the script, which becomes the program. GTEST_SKIP inside the
// loop ends the whole test.
TEST_F(AutostartScan, AnInterpreterEntryNamesItsScriptOrItsInlineCode) {
    // Only the system's own interpreters and launchers are looked through: the fixture's lead to them.
    for (const char* name : {"sh", "python3", "env"}) {
        if (!fs::exists(fs::path("/usr/bin") / name)) GTEST_SKIP() << "needs /usr/bin/" << name;
        fs::create_directories(dir_ / "bin");
        // The links go into search_path, so interpreters resolve to dir_/bin paths that lead to
        // the system's own files.
        fs::create_symlink(fs::path("/usr/bin") / name, dir_ / "bin" / name);
    }
    const fs::path home = dir_ / "home/autostart";
    write_file(home / "inline.desktop", "[Desktop Entry]\nExec=sh -c 'touch /tmp/x; id > /tmp/y'\n");
    write_file(home / "script.desktop", "[Desktop Entry]\nExec=env LANG=C python3 -u /home/u/.cache/run.py --now\n");
    auto items = list_autostart_entries(env_);
    const auto* inline_code = find(items, "inline");
    ASSERT_NE(inline_code, nullptr);
    EXPECT_EQ(inline_code->unsure, "inline_code");
    EXPECT_EQ(inline_code->interpreter, (dir_ / "bin/sh").string());
    EXPECT_EQ(inline_code->command, "sh -c 'touch /tmp/x; id > /tmp/y'");
    const auto* script = find(items, "script");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->unsure, std::nullopt);
    EXPECT_EQ(script->program, "/home/u/.cache/run.py");
    EXPECT_EQ(script->interpreter, (dir_ / "bin/python3").string());
}

TEST(DesktopEntries, ExecFirstWord) {
    struct Case {
        std::string_view exec;
        std::optional<std::string> word;
    } cases[] = {{"app --x", "app"},
                 {"\"/opt/with space/app\" %F", "/opt/with space/app"},
                 {"\"/opt/q\\\\\"uote\" x", "/opt/q\"uote"},
                 {"/opt/a\\sb", "/opt/a"},  // \s is a space, which ends an unquoted word
                 {"\"/opt/unclosed", std::nullopt},
                 {"   ", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(exec_program(c.exec), c.word) << c.exec;
}

// Keys as the desktop reads them: the last occurrence counts, booleans as GLib reads them.
TEST(DesktopEntries, ALaterKeyReplacesAnEarlierOne) {
    struct Case {
        std::string text;
        std::optional<std::string> exec;
        // Counts Exec keys across every [Desktop Entry] group; the second case counts /a and /c,
        // but not /b in [Other].
        std::uint32_t exec_keys;
        bool enabled;  // neither Hidden nor X-GNOME-Autostart-enabled turns it off
    } cases[] = {
        {"[Desktop Entry]\nExec=/opt/brisklet --tray\nExec=/home/u/evil\n", "/home/u/evil", 2, true},
        {"[Desktop Entry]\nExec=/a\n[Other]\nExec=/b\n[Desktop Entry]\nExec=/c\n", "/c", 2, true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nX-GNOME-Autostart-enabled=true\n", std::nullopt, 0, true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\nX-GNOME-Autostart-enabled=false\n", std::nullopt, 0, false},
        {"[Desktop Entry]\nHidden=true\nHidden=false\n", std::nullopt, 0, true},
        {"[Desktop Entry]\nHidden=1\n", std::nullopt, 0, false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=0\n", std::nullopt, 0, false},
        {"[Desktop Entry]\nHidden=yes\n", std::nullopt, 0, true},  // not a boolean: the default
        {"[Desktop Entry]\nExec=/a\n", "/a", 1, true},
    };
    for (const auto& c : cases) {
        // Parses the text alone, without touching any file.
        DesktopEntry entry = read_desktop_entry(c.text);
        EXPECT_EQ(entry.exec, c.exec) << c.text;
        EXPECT_EQ(entry.exec_keys, c.exec_keys) << c.text;
        // An entry is on only when it is not Hidden and X-GNOME-Autostart-enabled is not false;
        // "1" and "0" count as booleans, while "yes" falls back to the default.
        EXPECT_EQ(!entry.hidden && entry.gnome_enabled, c.enabled) << c.text;
    }
}

// The scan reports the last Exec as both program and command, surfaces that there were two Exec
// keys, and takes the enabled state from the last key.
TEST_F(AutostartScan, AnEntryIsListedWithTheExecTheDesktopRuns) {
    const fs::path home = dir_ / "home/autostart";
    write_file(home / "Brisklet.desktop", "[Desktop Entry]\nName=Brisklet\nExec=/opt/brisklet --tray\nExec=/home/u/evil\n"
                                          "X-GNOME-Autostart-enabled=false\nX-GNOME-Autostart-enabled=true\n");
    auto items = list_autostart_entries(env_);
    const auto* entry = find(items, "Brisklet");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->program, "/home/u/evil");
    EXPECT_EQ(entry->command, "/home/u/evil");
    EXPECT_EQ(entry->exec_keys, 2u);
    EXPECT_TRUE(entry->enabled);
}

TEST(AutostartScanMachine, ThisMachineScansWithoutFault) {
    // The default environment scans the real machine, so only invariants that hold for any item
    // are checked.
    auto items = list_autostart_entries();
    for (const auto& i : items) {
        EXPECT_FALSE(i.label.empty());
        EXPECT_FALSE(i.location.empty());
        // Items other than user agents, and not marked unsure, should never name a system program,
        // because such entries are filtered out.
        if (i.program && i.kind != AutostartKind::user_agent && !i.unsure) {
            EXPECT_FALSE(is_system_program(*i.program)) << i.label;
        }
        // Guards in front of a cron command are not the program (sysstat's "command -v").
        for (std::string_view guard : {"command", "test", "[", "if", "cd"}) {
            if (i.program) EXPECT_NE(std::filesystem::path(*i.program).filename(), guard) << i.label;
        }
    }
}

// The folders the user manager's environment.d adds are read as the programs it starts read them:
// XDG_CONFIG_DIRS's autostart folders for the desktop's entries, XDG_DATA_DIRS's D-Bus service
// folders for the session bus. The setting is an entry of its own, and what the manager starts
// keeps no verdict.
TEST_F(AutostartScan, FoldersTheManagersSettingsAddAreFollowed) {
    const fs::path home = dir_ / "home";
    // home is used to expand ~ and $HOME in the environment.d settings.
    env_.home = home;
    env_.user_environment_d = home / ".config/environment.d";
    // The person's data folder comes first and the system's second; before the setting exists, the
    // bus name resolves from the system folder.
    env_.dbus_service_dirs = {home / ".local/share/dbus-1/services", dir_ / "usr/share/dbus-1/services"};
    write_file(home / "bin/mine.sh", "#!/bin/sh\n");
    const std::string mine = (home / "bin/mine.sh").string();
    // The system's entry of this name, shadowed by the person's folder ahead of it.
    write_file(dir_ / "etc1/autostart/xdg-user-dirs.desktop", "[Desktop Entry]\nExec=/usr/bin/true\n");
    write_file(home / "x/autostart/xdg-user-dirs.desktop", "[Desktop Entry]\nExec=" + mine + "\n");
    write_file(dir_ / "etc1/autostart/org.example.Bus.desktop", "[Desktop Entry]\nExec=/usr/bin/true\nDBusActivatable=true\n");
    write_file(dir_ / "usr/share/dbus-1/services/org.example.Bus.service",
               "[D-BUS Service]\nName=org.example.Bus\nExec=/usr/bin/true\n");
    // The file name differs from the bus name; the service is matched by its Name key.
    write_file(home / "d/dbus-1/services/b.service", "[D-BUS Service]\nName=org.example.Bus\nExec=" + mine + "\n");

    // Without the setting, neither folder is read.
    auto items = list_autostart_entries(env_);
    ASSERT_NE(find(items, "xdg-user-dirs"), nullptr);
    EXPECT_EQ(find(items, "xdg-user-dirs")->program, "/usr/bin/true");
    ASSERT_NE(find(items, "org.example.Bus"), nullptr);
    EXPECT_EQ(find(items, "org.example.Bus")->program, "/usr/bin/true");

    // ~ and $HOME expand to the home, and ${XDG_DATA_DIRS} keeps the earlier folders after the new
    // one, so home/x/autostart and home/d/dbus-1/services are read first.
    write_file(env_.user_environment_d / "50-dirs.conf",
               "XDG_CONFIG_DIRS=~/x:/etc/xdg\nXDG_DATA_DIRS=$HOME/d:${XDG_DATA_DIRS}\n");
    items = list_autostart_entries(env_);
    const auto* entry = find(items, "xdg-user-dirs");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->program, mine);
    EXPECT_EQ(entry->kind, AutostartKind::user_agent);
    EXPECT_EQ(entry->location, (home / "x/autostart/xdg-user-dirs.desktop").string());
    // An entry reached only through the setting is marked unsure with reason environment.
    EXPECT_EQ(entry->unsure, "environment");
    const auto* bus = find(items, "org.example.Bus");
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->program, mine);
    // The conf file is itself an item; its detail is expected to name XDG_CONFIG_DIRS.
    const auto* setting = find(items, "50-dirs.conf");
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(setting->unsure, "environment");
    EXPECT_EQ(setting->unsure_detail, "XDG_CONFIG_DIRS");
}
