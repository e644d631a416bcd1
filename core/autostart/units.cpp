// systemd units and cron tables: services enabled at boot or login stand for the Services key,
// enabled timers and cron lines for scheduled tasks.

#include <algorithm>
#include <map>
#include <system_error>

#include "core/autostart/scan.h"

namespace brisklet::autostart {

namespace {

namespace fs = std::filesystem;

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// The first value of each key of each [Section] of a unit file ("Section.Key").
std::map<std::string, std::string> unit_keys(std::string_view text) {
    std::map<std::string, std::string> out;
    std::string section;
    for (auto raw : lines_of(text)) {
        auto line = trim_blanks(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        out.emplace(section + "." + std::string(trim_blanks(line.substr(0, eq))), std::string(trim_blanks(line.substr(eq + 1))));
    }
    return out;
}

// The unit file of a unit name: the first folder that has it, else its template ("a@b.service"
// -> "a@.service").
std::optional<fs::path> find_unit(const std::string& name, const std::vector<fs::path>& paths) {
    std::vector<std::string> names{name};
    if (auto at = name.find('@'); at != std::string::npos) {
        auto dot = name.rfind('.');
        if (dot != std::string::npos && dot > at) names.push_back(name.substr(0, at + 1) + name.substr(dot));
    }
    for (const auto& n : names) {
        for (const auto& dir : paths) {
            std::error_code ec;
            if (fs::is_regular_file(dir / n, ec)) return dir / n;
        }
    }
    return std::nullopt;
}

// Unit names linked from the *.wants and *.requires folders of a configuration folder, the first
// kMaxFolderEntries by name, and the row for the rest when there are more (as for .desktop files).
CappedNames enabled_units(const fs::path& config, AutostartKind kind) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(config, ec), end; !ec && it != end; it.increment(ec)) {
        std::string folder = it->path().filename().string();
        if (!folder.ends_with(".wants") && !folder.ends_with(".requires")) continue;
        std::error_code sec;
        for (fs::directory_iterator link(it->path(), sec), stop; !sec && link != stop; link.increment(sec))
            names.insert(link->path().filename().string());
    }
    return cap_folder_entries({names.begin(), names.end()}, kind, config.filename().string(), config.string());
}

// ExecStart's value less its prefixes ("@-:+!"), and what it runs.
std::optional<std::string> exec_start_line(const std::map<std::string, std::string>& keys) {
    auto it = keys.find("Service.ExecStart");
    if (it == keys.end()) return std::nullopt;
    std::string_view v = it->second;
    while (!v.empty() && std::string_view("@-:+!").find(v.front()) != std::string_view::npos) v.remove_prefix(1);
    return std::string(v);
}

RunTarget exec_start_target(const std::optional<std::string>& line, const std::vector<fs::path>& search_path) {
    if (!line) return {};
    auto words = exec_words(*line);
    if (!words) return {};
    return what_runs(*words, search_path);
}

std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// A table's "NAME=value" line: the name and the value, one pair of surrounding quotes removed.
std::optional<std::pair<std::string_view, std::string_view>> cron_setting(std::string_view line) {
    line = trim_blanks(line);
    const auto eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim_blanks(line.substr(0, eq));
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    std::string_view value = trim_blanks(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::pair(name, value);
}

std::vector<fs::path> split_search_path(std::string_view value) {
    std::vector<fs::path> out;
    std::size_t pos = 0;
    while (pos <= value.size()) {
        auto end = value.find(':', pos);
        if (end == std::string_view::npos) end = value.size();
        if (end > pos) out.emplace_back(value.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

}  // namespace

std::optional<std::uint64_t> systemd_time_span(std::string_view text) {
    static const std::map<std::string_view, std::uint64_t> kUnits = {
        {"", 1},         {"s", 1},        {"sec", 1},        {"second", 1},  {"seconds", 1},  {"m", 60},
        {"min", 60},     {"minute", 60},  {"minutes", 60},   {"h", 3600},    {"hr", 3600},    {"hour", 3600},
        {"hours", 3600}, {"d", 86400},    {"day", 86400},    {"days", 86400}, {"w", 604800},  {"week", 604800},
        {"weeks", 604800}};
    text = trim_blanks(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t total = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        auto n = number(text.substr(start, i - start));
        if (!n) return std::nullopt;
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t unit_start = i;
        while (i < text.size() && text[i] >= 'a' && text[i] <= 'z') ++i;
        auto unit = kUnits.find(text.substr(unit_start, i - unit_start));
        if (unit == kUnits.end()) return std::nullopt;
        total += *n * unit->second;
    }
    return total;
}

std::optional<CronSchedule> read_cron_line(std::string_view raw, bool with_user) {
    std::string_view line = trim_blanks(raw);
    if (line.empty() || line.front() == '#') return std::nullopt;
    auto next_word = [&]() -> std::string_view {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        auto end = line.find_first_of(" \t");
        std::string_view word = line.substr(0, end);
        line.remove_prefix(word.size());
        return word;
    };
    CronSchedule out;
    std::string_view first = next_word();
    if (first.find('=') != std::string_view::npos) return std::nullopt;  // an environment setting
    if (first.starts_with("@")) {
        if (first == "@reboot") out.at_boot = true;
        else if (first == "@hourly") out.interval_seconds = 3600;
        else if (first == "@daily" || first == "@midnight") out.interval_seconds = 86400;
        else if (first == "@weekly") out.interval_seconds = 604800;
        else return std::nullopt;
    } else {
        std::string_view f[5] = {first, next_word(), next_word(), next_word(), next_word()};
        auto fixed = [](std::string_view s) { return number(s).has_value(); };
        bool rest_any = f[2] == "*" && f[3] == "*";
        if (f[0].starts_with("*/") && number(f[0].substr(2)).value_or(0) > 0 && f[1] == "*" && rest_any && f[4] == "*") {
            out.interval_seconds = *number(f[0].substr(2)) * 60;
        } else if (fixed(f[0]) && f[1] == "*" && rest_any && f[4] == "*") {
            out.interval_seconds = 3600;
        } else if (fixed(f[0]) && fixed(f[1]) && rest_any && f[4] == "*") {
            out.interval_seconds = 86400;
        } else if (fixed(f[0]) && fixed(f[1]) && rest_any && fixed(f[4])) {
            out.interval_seconds = 604800;
        } else {
            return std::nullopt;
        }
    }
    if (with_user && next_word().empty()) return std::nullopt;
    out.command = std::string(trim_blanks(line));
    if (out.command.empty()) return std::nullopt;
    return out;
}

void add_systemd_entries(const ScanEnvironment& e, std::vector<AutostartItem>& out) {
    struct Source {
        fs::path config;
        const std::vector<fs::path>& paths;
        AutostartKind kind;
        bool user;
    };
    const Source sources[] = {{e.system_unit_config, e.system_unit_paths, AutostartKind::daemon, false},
                              {e.user_unit_config, e.user_unit_paths, AutostartKind::user_agent, true},
                              {e.global_unit_config, e.user_unit_paths, AutostartKind::global_agent, true}};
    for (const Source& source : sources) {
        if (source.config.empty()) continue;
        auto enabled = enabled_units(source.config, source.kind);
        if (enabled.too_many) out.push_back(std::move(*enabled.too_many));
        for (const std::string& name : enabled.kept) {
            bool timer = name.ends_with(".timer");
            if (!timer && !name.ends_with(".service")) continue;
            auto file = find_unit(name, source.paths);
            if (!file) continue;
            auto read = read_entry(*file);
            if (!read.bytes) {
                out.push_back(skipped_item(timer ? AutostartKind::scheduled_task : source.kind, name, file->string(), read.refusal));
                continue;
            }
            auto keys = unit_keys(*read.bytes);
            std::optional<std::string> description;
            if (auto it = keys.find("Unit.Description"); it != keys.end()) description = it->second;
            if (!timer) {
                auto line = exec_start_line(keys);
                auto target = exec_start_target(line, e.search_path);
                if (target.program && !target.inline_code && under_distribution_tree(*target.program)) continue;
                std::optional<bool> running;
                if (e.unit_running) running = e.unit_running(source.user, name);
                auto item = make_item(ItemFields{source.kind, name, description, target.program, file->string(),
                                                 std::nullopt, true, std::nullopt, true, running, line},
                                      e.trash);
                item.interpreter = target.interpreter;
                item.inline_code = target.inline_code;
                out.push_back(std::move(item));
                continue;
            }
            bool at_load = keys.contains("Timer.OnBootSec") || keys.contains("Timer.OnStartupSec");
            std::optional<std::uint64_t> interval;
            if (auto it = keys.find("Timer.OnUnitActiveSec"); it != keys.end()) interval = systemd_time_span(it->second);
            if (auto it = keys.find("Timer.OnCalendar"); !interval && it != keys.end()) {
                if (it->second == "hourly") interval = 3600;
                else if (it->second == "daily") interval = 86400;
                else if (it->second == "weekly") interval = 604800;
            }
            if (interval == 0u) interval.reset();
            if (!at_load && !interval) continue;
            std::string service = name.substr(0, name.size() - 6) + ".service";
            if (auto it = keys.find("Timer.Unit"); it != keys.end()) service = it->second;
            std::optional<std::string> line;
            if (auto service_file = find_unit(service, source.paths)) {
                if (auto service_text = read_entry_file(*service_file)) line = exec_start_line(unit_keys(*service_text));
            }
            auto target = exec_start_target(line, e.search_path);
            if (target.program && !target.inline_code && under_distribution_tree(*target.program)) continue;
            std::optional<bool> running;
            if (target.program && !target.inline_code) running = is_program_running(e.running_names, *target.program);
            auto item = make_item(ItemFields{AutostartKind::scheduled_task, name, description, target.program,
                                             file->string(), std::nullopt, at_load, interval, true, running, line},
                                  e.trash);
            item.interpreter = target.interpreter;
            item.inline_code = target.inline_code;
            out.push_back(std::move(item));
        }
    }
}

void add_cron_entries(const ScanEnvironment& e, std::vector<AutostartItem>& out) {
    auto add_table = [&](std::string_view text, const std::string& label_base, const std::string& location, bool with_user) {
        auto lines = lines_of(text);
        // cron looks a bare program name up in the PATH that the table sets above the line.
        std::vector<fs::path> search_path = e.search_path;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            auto schedule = read_cron_line(lines[i], with_user);
            if (!schedule) {
                if (auto setting = cron_setting(lines[i]); setting && setting->first == "PATH") {
                    search_path = split_search_path(setting->second);
                }
                continue;
            }
            auto target = what_runs(shell_command_words(schedule->command), search_path);
            if (target.program && !target.inline_code && under_distribution_tree(*target.program)) continue;
            std::optional<bool> running;
            if (target.program && !target.inline_code) running = is_program_running(e.running_names, *target.program);
            auto item = make_item(ItemFields{AutostartKind::scheduled_task, label_base + ":" + std::to_string(i + 1),
                                             std::nullopt, target.program, location, std::nullopt, schedule->at_boot,
                                             schedule->interval_seconds, true, running, schedule->command},
                                  e.trash);
            item.interpreter = target.interpreter;
            item.inline_code = target.inline_code;
            out.push_back(std::move(item));
        }
    };
    if (e.user_crontab) {
        if (auto text = e.user_crontab(); text && text->size() <= kMaxEntryFileBytes) {
            fs::path loc = e.user_crontab_location;
            std::string base = loc.parent_path().filename().string() + "/" + loc.filename().string();
            add_table(*text, base, loc.string(), false);
        }
    }
    if (!e.system_crontab.empty()) {
        if (auto text = read_entry_file(e.system_crontab)) {
            add_table(*text, e.system_crontab.filename().string(), e.system_crontab.string(), true);
        }
    }
    if (!e.cron_d.empty()) {
        std::error_code ec;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(e.cron_d, ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::string name = file.filename().string();
            if (name.starts_with(".") || name.find('.') != std::string::npos) continue;  // cron skips such names
            if (auto text = read_entry_file(file)) {
                add_table(*text, e.cron_d.filename().string() + "/" + name, file.string(), true);
            }
        }
    }
}

}  // namespace brisklet::autostart
