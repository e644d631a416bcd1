// Reads one input as the files of a home's start-up places: sections apart by a "%%" line are a
// desktop entry, a unit (enabled as a service, a timer, a path and a socket unit, by the user
// manager and by the system manager, each following what the unit names), a drop-in of
// the service, a cron table, an environment.d file, one command line, the D-Bus service file of the
// desktop entry's name and the user manager's user.conf, a second service file in the same D-Bus
// folder and one in a second folder (each may claim any name), and a Python start-up file of the
// home. Each is read as the scan reads it, the folders the manager's settings add followed; the
// command line also goes to the command-line readers on its own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/autostart/scan.h"

using namespace brisklet::autostart;
namespace fs = std::filesystem;

namespace {

struct Places {
    fs::path root, autostart, units, wants, system_units, system_wants, drop_in, environment_d, dbus, dbus_later, user_conf, site;
};

const Places& places() {
    static const Places p = [] {
        std::string pattern = (fs::temp_directory_path() / "autostart-fuzz-XXXXXX").string();
        Places out;
        out.root = ::mkdtemp(pattern.data());
        out.autostart = out.root / "config/autostart";
        out.units = out.root / "config/systemd/user";
        out.wants = out.units / "default.target.wants";
        out.drop_in = out.units / "a.service.d";
        out.system_units = out.root / "system";
        out.system_wants = out.system_units / "multi-user.target.wants";
        out.environment_d = out.root / "config/environment.d";
        out.dbus = out.root / "data/dbus-1/services";
        out.dbus_later = out.root / "share/dbus-1/services";
        out.user_conf = out.root / "config/systemd/user.conf";
        out.site = out.root / ".local/lib/python3.11/site-packages";
        for (const auto& d : {out.autostart, out.wants, out.system_wants, out.drop_in, out.environment_d, out.dbus, out.dbus_later, out.site}) {
            fs::create_directories(d);
        }
        for (const char* name : {"a.service", "a.timer", "a.path", "a.socket"}) {
            fs::create_symlink(out.units / name, out.wants / name);
            fs::create_symlink(out.system_units / name, out.system_wants / name);
        }
        return out;
    }();
    return p;
}

void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> part;
    for (std::size_t pos = 0; part.size() < 11;) {
        const auto sep = input.find("\n%%\n", pos);
        if (sep == std::string_view::npos) {
            part.push_back(input.substr(pos));
            break;
        }
        part.push_back(input.substr(pos, sep - pos));
        pos = sep + 4;
    }
    part.resize(11);
    const Places& p = places();
    write(p.autostart / "e.desktop", part[0]);
    for (const char* name : {"a.service", "a.timer", "a.path", "a.socket"}) {
        write(p.units / name, part[1]);
        write(p.system_units / name, part[1]);
    }
    write(p.drop_in / "o.conf", part[2]);
    write(p.environment_d / "50-x.conf", part[4]);
    write(p.dbus / "e.service", part[6]);
    write(p.user_conf, part[7]);
    write(p.dbus / "f.service", part[8]);
    write(p.dbus_later / "e.service", part[9]);
    write(p.site / "usercustomize.py", part[10]);

    ScanEnvironment e;
    e.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    e.home = p.root;
    e.user_autostart = p.autostart;
    e.search_path = {p.root / "bin", "/usr/bin", "/bin"};
    e.user_unit_config = p.units;
    e.user_unit_paths = {p.units};
    e.system_unit_config = p.system_units;
    e.system_unit_paths = {p.system_units};
    e.user_environment_d = p.environment_d;
    e.dbus_service_dirs = {p.dbus, p.dbus_later};
    e.user_manager_conf = {p.user_conf};
    const std::string table(part[3]);
    e.user_crontab = [&table]() -> std::optional<std::string> { return table; };
    e.user_crontab_location = p.root / "crontab";
    add_manager_folders(e);
    (void)user_manager_environment(e);
    std::vector<AutostartItem> items;
    add_xdg_entries(e, items);
    add_systemd_entries(e, items);
    add_cron_entries(e, items);
    for (const auto& item : items) (void)item_json(item).dump();

    const std::string line(part[5]);
    if (auto words = exec_words(line)) (void)what_runs(*words, e.search_path, p.root, p.root);
    for (const auto& words : shell_commands(line)) (void)what_runs(words, e.search_path, p.root, p.root);
    (void)read_cron_line(line, true);
    (void)read_desktop_entry(line);
    (void)shell_first_name(line);
    return 0;
}
