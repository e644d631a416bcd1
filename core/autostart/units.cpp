// systemd units and cron tables: services enabled at boot or login stand for the Services key,
// enabled timers and cron lines for scheduled tasks.

#include <algorithm>
#include <cstring>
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

// A unit name and, for an instance ("a@b.service"), its template's ("a@.service").
std::vector<std::string> lookup_names(const std::string& name) {
    std::vector<std::string> names{name};
    if (auto at = name.find('@'); at != std::string::npos) {
        auto dot = name.rfind('.');
        if (dot != std::string::npos && dot > at + 1) names.push_back(name.substr(0, at + 1) + name.substr(dot));
    }
    return names;
}

// Whether the manager takes the unit for masked: the first file of its name, in the order the
// folders are read, is a link to /dev/null. A masked unit never starts, whatever other
// folders hold under its name.
bool unit_masked(const std::string& name, const std::vector<fs::path>& paths) {
    for (const auto& n : lookup_names(name)) {
        for (const auto& dir : paths) {
            std::error_code ec;
            const fs::path file = dir / n;
            if (!fs::exists(fs::symlink_status(file, ec))) continue;
            if (fs::is_symlink(fs::symlink_status(file, ec)) && fs::read_symlink(file, ec) == "/dev/null") return true;
            std::error_code sec;
            const auto status = fs::status(file, sec);
            if (sec) continue;  // a link that leads nowhere is passed over
            if (fs::is_character_file(status) && fs::canonical(file, sec) == "/dev/null") return true;
            if (fs::is_regular_file(status)) return false;
        }
    }
    return false;
}

// The unit file of a unit name: the first folder that has it, else its template ("a@b.service"
// -> "a@.service"); none for a masked unit.
std::optional<fs::path> find_unit(const std::string& name, const std::vector<fs::path>& paths) {
    if (unit_masked(name, paths)) return std::nullopt;
    for (const auto& n : lookup_names(name)) {
        for (const auto& dir : paths) {
            std::error_code ec;
            if (fs::is_regular_file(dir / n, ec)) return dir / n;
        }
    }
    return std::nullopt;
}

// A unit's assignments ("Section.Key", value) in the order systemd applies them: the unit file,
// then its drop-ins. `complete` is false when a drop-in could not be read.
struct UnitSettings {
    std::vector<std::pair<std::string, std::string>> assignments;
    bool complete = true;
    std::vector<std::string> files;  // the drop-ins read

    // A key set once: the last assignment counts.
    std::optional<std::string> last(const std::string& key) const {
        std::optional<std::string> out;
        for (const auto& [k, v] : assignments) {
            if (k == key) out = v;
        }
        return out;
    }
    // A list: each assignment adds to it, an empty one empties it.
    std::vector<std::string> list(const std::string& key) const {
        std::vector<std::string> out;
        for (const auto& [k, v] : assignments) {
            if (k != key) continue;
            if (v.empty()) out.clear();
            else out.push_back(v);
        }
        return out;
    }
};

void add_unit_text(std::string_view text, UnitSettings& settings) {
    std::string section;
    const auto lines = lines_of(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line(trim_blanks(lines[i]));
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        // A line ending in a backslash goes on in the next one; comments between are skipped.
        while (!line.empty() && line.back() == '\\' && i + 1 < lines.size()) {
            line.back() = ' ';
            std::string_view next = trim_blanks(lines[++i]);
            if (!next.empty() && (next.front() == '#' || next.front() == ';')) continue;
            line += next;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        settings.assignments.emplace_back(section + "." + std::string(trim_blanks(std::string_view(line).substr(0, eq))),
                                          std::string(trim_blanks(std::string_view(line).substr(eq + 1))));
    }
}

// Every name a unit has: the name it was reached by, and the names of the files its unit file's
// links lead through ("a7-alias.service" -> "a7-real.service"). The manager reads the drop-ins of
// each.
std::vector<std::string> unit_names(const std::string& name, const std::optional<fs::path>& file) {
    std::vector<std::string> names{name};
    if (!file) return names;
    fs::path at = *file;
    for (int hop = 0; hop < 16; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec))) break;
        fs::path next = fs::read_symlink(at, ec);
        if (ec) break;
        if (next.is_relative()) next = at.parent_path() / next;
        const std::string other = next.filename().string();
        if (!other.empty() && std::find(names.begin(), names.end(), other) == names.end()) names.push_back(other);
        at = next;
    }
    return names;
}

// The drop-in files of a unit under each of its names, by file name in the order they apply:
// "<unit>.d", its template's, its prefixes' ("a-b-.service.d", "a-.service.d") and its type's
// ("service.d"), in each unit folder; a name in a folder of higher precedence hides the same name
// further down.
std::vector<fs::path> drop_ins(const std::vector<std::string>& names, const std::vector<fs::path>& paths) {
    std::vector<std::string> folders;
    for (const std::string& name : names) {
        const auto dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        const std::string suffix = name.substr(dot);
        folders.push_back(name + ".d");
        if (auto at = name.find('@'); at != std::string::npos && at < dot) folders.push_back(name.substr(0, at + 1) + suffix + ".d");
        const std::string stem = name.substr(0, dot);
        for (auto dash = stem.rfind('-'); dash != std::string::npos && dash > 0; dash = stem.rfind('-', dash - 1)) {
            folders.push_back(stem.substr(0, dash + 1) + suffix + ".d");
        }
        folders.push_back(suffix.substr(1) + ".d");
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    std::map<std::string, fs::path> by_name;
    for (const auto& dir : paths) {
        for (const auto& folder : folders) {
            std::error_code ec;
            for (fs::directory_iterator it(dir / folder, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string file = it->path().filename().string();
                if (file.ends_with(".conf")) by_name.emplace(file, it->path());
            }
        }
    }
    std::vector<fs::path> out;
    for (auto& [file, path] : by_name) out.push_back(std::move(path));
    return out;
}

UnitSettings read_unit(const std::string& text, const std::vector<std::string>& names, const std::vector<fs::path>& paths) {
    UnitSettings settings;
    add_unit_text(text, settings);
    for (const auto& file : drop_ins(names, paths)) {
        auto read = read_entry(file);
        if (read.bytes || read.refusal == "not_regular") settings.files.push_back(file.string());
        if (read.bytes) add_unit_text(*read.bytes, settings);
        else if (read.refusal != "not_regular" && read.refusal != "missing") settings.complete = false;  // /dev/null masks
    }
    return settings;
}

// A command line's words as systemd splits them: blanks apart, '...' and "..." quoted, C escapes;
// none for a line it would read in a way this reader does not.
std::optional<std::vector<std::string>> unit_words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        char quote = 0;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (!quote && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                if (++i >= line.size()) return std::nullopt;
                const char e = line[i];
                const char* mapped = std::strchr("\\\"' ", e) ? &line[i] : nullptr;
                if (mapped) word += e;
                else if (e == 'n') word += '\n';
                else if (e == 't') word += '\t';
                else if (e == 's') word += ' ';
                else return std::nullopt;
            } else if (quote && c == quote) {
                quote = 0;
            } else if (!quote && (c == '"' || c == '\'')) {
                quote = c;
            } else {
                word += c;
            }
        }
        if (quote) return std::nullopt;
        words.push_back(std::move(word));
    }
    return words;
}

// A part of a unit name as the manager unescapes it: "-" stands for "/", "\xNN" for the byte;
// none for a broken escape.
std::optional<std::string> unescape_name(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-') {
            out += '/';
            continue;
        }
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (text.size() - i < 4 || text[i + 1] != 'x') return std::nullopt;
        int value = 0;
        for (std::size_t k = i + 2; k < i + 4; ++k) {
            const char c = text[k];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + digit;
        }
        if (value == 0) return std::nullopt;
        out += static_cast<char>(value);
        i += 3;
    }
    return out;
}

// A name part unescaped as a path: "/" in front, "-" alone the root ("%f").
std::optional<std::string> unescape_path(std::string_view text) {
    if (text == "-") return "/";
    auto inner = unescape_name(text);
    if (!inner) return std::nullopt;
    return inner->starts_with("/") ? *inner : "/" + *inner;
}

// What systemd puts for a unit's specifiers ("%h", "%i" ...), for the user's manager or the system's.
struct Specifiers {
    const ScanEnvironment& e;
    const std::string& unit;
    bool user;
    bool own_user;  // a system unit without User=: it runs as root

    std::optional<std::string> value(char c) const {
        const auto dot = unit.rfind('.');
        const std::string stem = unit.substr(0, dot);
        const auto at = stem.find('@');
        auto xdg = [&](const char* var, const char* below) -> std::string {
            if (auto v = e.env(var); v && !v->empty() && v->front() == '/') return *v;
            return (e.home / below).string();
        };
        const std::string prefix = stem.substr(0, at);
        const std::string instance = at == std::string::npos ? std::string() : stem.substr(at + 1);
        const auto dash = prefix.rfind('-');
        const std::string last = dash == std::string::npos ? prefix : prefix.substr(dash + 1);
        switch (c) {
            case '%': return "%";
            case 'n': return unit;
            case 'N': return stem;
            case 'p': return prefix;
            case 'P': return unescape_name(prefix);
            case 'i': return instance;
            case 'I': return unescape_name(instance);
            case 'j': return last;
            case 'J': return unescape_name(last);
            case 'f': return at == std::string::npos ? unescape_path(prefix) : unescape_path(instance);
            case 'T': return "/tmp";
            case 'V': return "/var/tmp";
            default: break;
        }
        if (user) {
            switch (c) {
                case 'h': return e.home.string();
                case 'E': return xdg("XDG_CONFIG_HOME", ".config");
                case 'S': return xdg("XDG_STATE_HOME", ".local/state");
                case 'C': return xdg("XDG_CACHE_HOME", ".cache");
                case 'L': return xdg("XDG_STATE_HOME", ".local/state") + "/log";
                case 't':
                    if (auto v = e.env("XDG_RUNTIME_DIR"); v && !v->empty()) return *v;
                    return std::nullopt;
                default: return std::nullopt;
            }
        }
        switch (c) {
            case 'E': return "/etc";
            case 'S': return "/var/lib";
            case 'C': return "/var/cache";
            case 'L': return "/var/log";
            case 't': return "/run";
            case 'h': return own_user ? std::optional<std::string>("/root") : std::nullopt;
            default: return std::nullopt;
        }
    }

    std::optional<std::string> expand(std::string_view word) const {
        std::string out;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (word[i] != '%') {
                out += word[i];
                continue;
            }
            if (i + 1 >= word.size()) return std::nullopt;
            auto v = value(word[++i]);
            if (!v) return std::nullopt;
            out += *v;
        }
        return out;
    }
};

// The first variable of "NAME=value" pairs, one a line ("#" and ";" comments, an optional
// "export "), that is not known to leave what loads or runs unchanged.
std::optional<std::string> assignments_change_what_runs(std::string_view text) {
    for (std::string_view line : lines_of(text)) {
        line = trim_blanks(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.starts_with("export ")) line = trim_blanks(line.substr(7));
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view variable = trim_blanks(line.substr(0, eq));
        if (changes_what_runs(variable)) return std::string(variable);
    }
    return std::nullopt;
}

// The first variable a service's Environment= or EnvironmentFile= settings set that may change
// what its commands load or run: the setting itself when it cannot be read for certain.
std::optional<std::string> environment_changes_what_runs(const UnitSettings& settings, const Specifiers& specifiers) {
    for (const std::string& value : settings.list("Service.Environment")) {
        auto words = unit_words(value);
        if (!words) return "Environment=";
        for (const std::string& word : *words) {
            if (changes_what_runs(std::string_view(word).substr(0, word.find('=')))) return word.substr(0, word.find('='));
        }
    }
    for (const std::string& value : settings.list("Service.EnvironmentFile")) {
        std::string_view name = value;
        const bool optional = name.starts_with("-");
        if (optional) name.remove_prefix(1);
        auto path = specifiers.expand(name);
        if (!path || path->empty() || path->front() != '/') return "EnvironmentFile=";
        auto read = read_entry(*path);
        if (!read.bytes) {
            if (optional && read.refusal == "missing") continue;
            return "EnvironmentFile=";
        }
        if (auto variable = assignments_change_what_runs(*read.bytes)) return variable;
    }
    return std::nullopt;
}

// Programs known to read nothing from their input: standard input handed to any other may be
// what it runs (xargs, a shell, an interpreter reading its script there).
bool ignores_input(const RunTarget& target) {
    if (!target.program || target.interpreter) return false;
    const std::string name = fs::path(*target.program).filename().string();
    return name == "true" || name == "false" || name == "sleep";
}

// The setting a service's standard input is given by, when it is given anything but nothing.
std::optional<std::string> input_setting(const UnitSettings& settings) {
    if (!settings.list("Service.StandardInputText").empty()) return "StandardInputText=";
    if (!settings.list("Service.StandardInputData").empty()) return "StandardInputData=";
    if (auto input = settings.last("Service.StandardInput"); input && !input->empty() && *input != "null") {
        return "StandardInput=";
    }
    return std::nullopt;
}

// The settings known not to change which program a unit runs or what it loads: dependencies,
// conditions, timing, restarts, logging, limits, and sandboxing that only takes away. Anything
// else (ExecSearchPath=, RootDirectory=, BindPaths=, PassEnvironment=, a key never seen here ...)
// leaves the unit without a verdict. Environment=, EnvironmentFile= and WorkingDirectory= are read
// on their own; the Exec lines are the commands.
bool understood_key(std::string_view section, std::string_view key) {
    static const std::set<std::string_view> kUnit = {
        "Description", "Documentation", "Wants", "Requires", "Requisite", "BindsTo", "PartOf", "Upholds", "Conflicts",
        "Before", "After", "OnFailure", "OnSuccess", "PropagatesReloadTo", "ReloadPropagatedFrom", "PropagatesStopTo",
        "StopPropagatedFrom", "RequiresMountsFor", "OnFailureJobMode", "IgnoreOnIsolate", "StopWhenUnneeded",
        "RefuseManualStart", "RefuseManualStop", "AllowIsolate", "DefaultDependencies", "CollectMode", "FailureAction",
        "SuccessAction", "FailureActionExitStatus", "SuccessActionExitStatus", "JobTimeoutSec", "JobRunningTimeoutSec",
        "JobTimeoutAction", "JobTimeoutRebootArgument", "StartLimitIntervalSec", "StartLimitBurst", "StartLimitAction",
        "RebootArgument", "SourcePath", "StartLimitInterval"};
    static const std::set<std::string_view> kInstall = {"Alias", "WantedBy", "RequiredBy", "Also", "DefaultInstance"};
    static const std::set<std::string_view> kService = {
        "Type", "ExitType", "RemainAfterExit", "GuessMainPID", "PIDFile", "BusName", "ExecCondition", "ExecStartPre",
        "ExecStart", "ExecStartPost", "ExecReload", "ExecStop", "ExecStopPost", "RestartSec", "TimeoutStartSec",
        "TimeoutStopSec", "TimeoutAbortSec", "TimeoutSec", "TimeoutStartFailureMode", "TimeoutStopFailureMode",
        "RuntimeMaxSec", "RuntimeRandomizedExtraSec", "WatchdogSec", "Restart", "RestartPreventExitStatus",
        "RestartForceExitStatus", "SuccessExitStatus", "NonBlocking", "NotifyAccess", "Sockets", "FileDescriptorStoreMax",
        "OOMPolicy", "KillMode", "KillSignal", "RestartKillSignal", "SendSIGHUP", "SendSIGKILL", "FinalKillSignal",
        "WatchdogSignal", "User", "Group", "DynamicUser", "SupplementaryGroups", "Environment", "EnvironmentFile",
        "UnsetEnvironment", "WorkingDirectory", "UMask", "Nice", "OOMScoreAdjust", "IOSchedulingClass",
        "IOSchedulingPriority", "CPUSchedulingPolicy", "CPUSchedulingPriority", "CPUSchedulingResetOnFork",
        "CPUAffinity", "NUMAPolicy", "NUMAMask", "StandardInput", "StandardInputText", "StandardInputData", "StandardOutput",
        "StandardError", "SyslogIdentifier",
        "SyslogFacility", "SyslogLevel", "SyslogLevelPrefix", "LogLevelMax", "LogExtraFields", "LogRateLimitIntervalSec",
        "LogRateLimitBurst", "LogNamespace", "TimerSlackNSec", "Personality", "IgnoreSIGPIPE", "TTYPath", "TTYReset",
        "TTYVHangup", "TTYVTDisallocate", "UtmpIdentifier", "UtmpMode", "KeyringMode", "NoNewPrivileges",
        "SecureBits", "CapabilityBoundingSet", "AmbientCapabilities", "ProtectSystem", "ProtectHome", "ProtectProc",
        "ProcSubset", "ProtectHostname", "ProtectClock", "ProtectKernelTunables", "ProtectKernelModules",
        "ProtectKernelLogs", "ProtectControlGroups", "PrivateTmp", "PrivateDevices", "PrivateNetwork", "PrivateIPC",
        "PrivateUsers", "PrivateMounts", "RemoveIPC", "ReadWritePaths", "ReadOnlyPaths", "InaccessiblePaths",
        "NoExecPaths", "RestrictAddressFamilies", "RestrictNamespaces", "RestrictRealtime", "RestrictSUIDSGID",
        "RestrictFileSystems", "LockPersonality", "MemoryDenyWriteExecute", "SystemCallFilter",
        "SystemCallArchitectures", "SystemCallErrorNumber", "SystemCallLog", "RuntimeDirectory",
        "RuntimeDirectoryMode", "RuntimeDirectoryPreserve", "StateDirectory", "StateDirectoryMode", "CacheDirectory",
        "CacheDirectoryMode", "LogsDirectory", "LogsDirectoryMode", "ConfigurationDirectory",
        "ConfigurationDirectoryMode", "Slice", "Delegate", "CPUAccounting", "CPUWeight", "StartupCPUWeight",
        "CPUQuota", "CPUQuotaPeriodSec", "AllowedCPUs", "StartupAllowedCPUs", "AllowedMemoryNodes",
        "MemoryAccounting", "MemoryMin", "MemoryLow", "MemoryHigh", "MemoryMax", "MemorySwapMax", "TasksAccounting",
        "TasksMax", "IOAccounting", "IOWeight", "StartupIOWeight", "IODeviceWeight", "IOReadBandwidthMax",
        "IOWriteBandwidthMax", "IOReadIOPSMax", "IOWriteIOPSMax", "IPAccounting", "IPAddressAllow", "IPAddressDeny",
        "DeviceAllow", "DevicePolicy", "ManagedOOMSwap", "ManagedOOMMemoryPressure", "ManagedOOMMemoryPressureLimit",
        "ManagedOOMPreference", "CPUShares", "MemoryLimit", "BlockIOWeight", "LimitCPU", "LimitFSIZE", "LimitDATA",
        "LimitSTACK", "LimitCORE", "LimitRSS", "LimitNOFILE", "LimitAS", "LimitNPROC", "LimitMEMLOCK", "LimitLOCKS",
        "LimitSIGPENDING", "LimitMSGQUEUE", "LimitNICE", "LimitRTPRIO", "LimitRTTIME", "CoredumpFilter",
        "SELinuxContext", "AppArmorProfile", "SmackProcessLabel", "PAMName", "PermissionsStartOnly", "RootDirectoryStartOnly",
        "LoadCredential", "LoadCredentialEncrypted", "SetCredential", "SetCredentialEncrypted", "FailureAction",
        "SuccessAction", "StartLimitInterval", "StartLimitIntervalSec", "StartLimitBurst", "StartLimitAction"};
    static const std::set<std::string_view> kTimer = {
        "OnActiveSec", "OnBootSec", "OnStartupSec", "OnUnitActiveSec", "OnUnitInactiveSec", "OnCalendar",
        "OnClockChange", "OnTimezoneChange", "AccuracySec", "RandomizedDelaySec", "FixedRandomDelay", "Persistent",
        "WakeSystem", "RemainAfterElapse", "Unit"};
    static const std::set<std::string_view> kPath = {"PathExists", "PathExistsGlob", "PathChanged", "PathModified",
                                                     "DirectoryNotEmpty", "Unit", "MakeDirectory", "DirectoryMode",
                                                     "TriggerLimitIntervalSec", "TriggerLimitBurst"};
    static const std::set<std::string_view> kSocket = {
        "ListenStream", "ListenDatagram", "ListenSequentialPacket", "ListenFIFO", "ListenSpecial", "ListenNetlink",
        "ListenMessageQueue", "ListenUSBFunction", "SocketProtocol", "BindIPv6Only", "Backlog", "BindToDevice",
        "SocketUser", "SocketGroup", "SocketMode", "DirectoryMode", "Accept", "Writable", "FlushPending",
        "MaxConnections", "MaxConnectionsPerSource", "KeepAlive", "KeepAliveTimeSec", "KeepAliveIntervalSec",
        "KeepAliveProbes", "NoDelay", "Priority", "DeferAcceptSec", "ReceiveBuffer", "SendBuffer", "IPTOS", "IPTTL",
        "Mark", "ReusePort", "SmackLabel", "SmackLabelIPIn", "SmackLabelIPOut", "SELinuxContextFromNet", "PipeSize",
        "MessageQueueMaxMessages", "MessageQueueMessageSize", "FreeBind", "Transparent", "Broadcast", "PassCredentials",
        "PassSecurity", "PassPacketInfo", "Timestamping", "TCPCongestion", "RemoveOnStop", "Symlinks",
        "FileDescriptorName", "Service", "TriggerLimitIntervalSec", "TriggerLimitBurst", "TimeoutSec", "Slice",
        "ExecStartPre", "ExecStartPost", "ExecStopPre", "ExecStopPost"};
    // systemd reads neither X- sections nor X- keys.
    if (section.starts_with("X-") || key.starts_with("X-")) return true;
    if (section == "Unit") return kUnit.contains(key) || key.starts_with("Condition") || key.starts_with("Assert");
    if (section == "Install") return kInstall.contains(key);
    if (section == "Service") return kService.contains(key);
    if (section == "Timer") return kTimer.contains(key);
    if (section == "Path") return kPath.contains(key);
    if (section == "Socket") return kSocket.contains(key);
    return false;
}

// The first setting of a unit not known to leave what it runs as its commands say, as written
// ("ExecSearchPath="); none when every one is.
std::optional<std::string> unread_key(const UnitSettings& settings) {
    for (const auto& [qualified, value] : settings.assignments) {
        const auto dot = qualified.find('.');
        const std::string_view section = std::string_view(qualified).substr(0, dot);
        const std::string_view key = dot == std::string::npos ? std::string_view() : std::string_view(qualified).substr(dot + 1);
        if (!understood_key(section, key)) return std::string(key.empty() ? qualified : key) + "=";
    }
    return std::nullopt;
}

// The environment files a service reads that are there: they shape what it runs as its own file does.
std::vector<std::string> environment_files(const UnitSettings& settings, const std::string& unit, bool user,
                                           const ScanEnvironment& e) {
    const Specifiers specifiers{e, unit, user, !settings.last("Service.User").has_value()};
    std::vector<std::string> out;
    for (const std::string& value : settings.list("Service.EnvironmentFile")) {
        std::string_view name = value;
        if (name.starts_with("-")) name.remove_prefix(1);
        auto path = specifiers.expand(name);
        if (!path || path->empty() || path->front() != '/') continue;  // the unit has no verdict then
        auto read = read_entry(*path);
        if (read.bytes || read.refusal != "missing") out.push_back(*path);
    }
    return out;
}

// A service's command lines, in the order systemd may run them.
constexpr std::string_view kExecKeys[] = {"ExecCondition", "ExecStartPre", "ExecStart", "ExecStartPost",
                                          "ExecReload", "ExecStop", "ExecStopPost"};

struct UnitCommand {
    std::string line;
    RunTarget target;
};

std::vector<UnitCommand> unit_commands(const UnitSettings& settings, const std::string& unit, bool user,
                                       const ScanEnvironment& e, bool manager_environment = false) {
    const Specifiers specifiers{e, unit, user, !settings.last("Service.User").has_value()};
    fs::path folder = user ? e.home : fs::path("/");
    const auto working_directory = settings.last("Service.WorkingDirectory");
    if (auto dir = working_directory; dir && !dir->empty()) {
        std::string_view d = *dir;
        if (d.front() == '-') d.remove_prefix(1);
        if (d == "~") folder = e.home;
        else if (d.starts_with("/")) folder = std::string(d);
    }
    const std::optional<std::string> environment =
        manager_environment ? std::optional<std::string>() : environment_changes_what_runs(settings, specifiers);
    const std::optional<std::string> input = input_setting(settings);
    std::vector<UnitCommand> out;
    // A socket unit runs commands of its own around the socket it sets up.
    std::vector<std::string> keys;
    for (std::string_view key : kExecKeys) keys.push_back("Service." + std::string(key));
    for (const char* key : {"ExecStartPre", "ExecStartPost", "ExecStopPre", "ExecStopPost"}) keys.push_back(std::string("Socket.") + key);
    for (const std::string& key : keys) {
        for (const std::string& value : settings.list(key)) {
            UnitCommand command{value, {}};
            std::string_view v = value;
            bool own_argv0 = false;
            while (!v.empty() && std::string_view("@-:+!|").find(v.front()) != std::string_view::npos) {
                own_argv0 = own_argv0 || v.front() == '@';
                v.remove_prefix(1);
            }
            auto words = unit_words(v);
            std::vector<std::string> expanded;
            bool read = words && !words->empty();
            for (std::size_t i = 0; read && i < words->size(); ++i) {
                if ((*words)[i] == ";") read = false;  // the old form of several commands in one line
                auto w = specifiers.expand((*words)[i]);
                if (!w) read = false;
                else expanded.push_back(std::move(*w));
            }
            if (read && own_argv0) {
                if (expanded.size() < 2) read = false;
                else expanded.erase(expanded.begin() + 1);  // "@" gives the program a name of its own
            }
            if (read) {
                command.target = what_runs(expanded, e.search_path, folder, user ? e.home : fs::path());
                if (!command.target.unsure && command.target.from_working_folder && working_directory &&
                    !working_directory->empty()) {
                    command.target.unsure = "unread_key";
                    command.target.detail = "WorkingDirectory=";
                }
                if ((manager_environment || environment) && !command.target.unsure) {
                    command.target.unsure = "environment";
                    command.target.detail = environment;
                }
                if (input && !command.target.unsure && !ignores_input(command.target)) {
                    command.target.unsure = "unread_key";
                    command.target.detail = input;
                }
            } else {
                command.target.unsure = "unread_line";
                if (words && !words->empty()) command.target.program = words->front();
            }
            out.push_back(std::move(command));
        }
    }
    return out;
}

// The command an entry is listed by: the first that is not surely the system's, else the first.
// Every unit is listed, whatever it runs: only the package check leaves one out, when each of its
// files and programs is an unchanged file of an installed package. A unit without commands is
// listed with none.
UnitCommand listed_command(std::vector<UnitCommand> commands, bool complete,
                           const std::optional<std::string>& unread = std::nullopt) {
    if (unread) {
        // A setting not read here may change what every command runs: none is vouched for.
        UnitCommand c;
        for (auto& command : commands) {
            if (!surely_system(command.target)) {
                c = std::move(command);
                break;
            }
        }
        if (c.line.empty() && !commands.empty()) c = std::move(commands.front());
        c.target.unsure = "unread_key";
        c.target.detail = unread;
        return c;
    }
    if (commands.empty()) return UnitCommand{};
    for (auto& c : commands) {
        if (!surely_system(c.target)) return std::move(c);
    }
    UnitCommand c = std::move(commands.front());
    if (!complete) c.target.unsure = "unread_line";
    return c;
}

// The files of the programs a unit's commands run (scripts and their interpreters): they shape
// what it runs as its unit file does. A name not found is kept as written, and no package owns it.
void add_command_files(const std::vector<UnitCommand>& commands, std::vector<std::string>& files) {
    for (const auto& command : commands) {
        for (const auto& file : {command.target.program, command.target.interpreter}) {
            if (file) files.push_back(*file);
        }
    }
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

// What a cron command runs. A line the shell has to work out (several commands, pipes,
// substitutions, variables, redirections, patterns, cron's own "%") is inline code for the shell:
// it is listed by its first command that is not surely the system's, never vouched for. "~" is
// the table's home, when the table is the user's own.
// What one simple command of a shell line runs: a command of the shell's own is run by the shell
// itself, whatever file of that name lies on the search path; "." hands it a file to read, eval
// code of its own.
RunTarget shell_simple_target(const std::vector<std::string>& words, const std::vector<fs::path>& search_path,
                              const fs::path& home, const std::string& shell) {
    RunTarget out;
    out.program = shell;
    out.interpreter = shell;
    const std::string& name = words.front();
    if (name == "." || name == "source") {
        if (words.size() < 2 || words[1].empty()) {
            out.unsure = "inline_code";
            return out;
        }
        const std::string& file = words[1];
        // A name without "/" is looked up on the search path, as the shell does.
        if (file.find('/') == std::string::npos) out.program = program_on_path(file, search_path);
        else if (file.front() != '/' && !home.empty()) out.program = (home / file).string();
        else out.program = file;
        return out;
    }
    if (name == "eval" || name == "trap") {
        out.unsure = "inline_code";
        return out;
    }
    if (is_shell_builtin(name)) {
        out.builtin = name;
        return out;
    }
    return what_runs(words, search_path, home, home);
}

RunTarget cron_target(const std::string& command, const std::vector<fs::path>& search_path, const fs::path& home,
                      const std::string& shell) {
    std::vector<std::vector<std::string>> commands = shell_commands(command);
    for (auto& words : commands) {
        for (auto& w : words) {
            if (!home.empty() && (w == "~" || w.starts_with("~/"))) w = home.string() + w.substr(1);
        }
    }
    const bool shell_code = command.find_first_of(home.empty() ? ";&|<>`$(){}%*?[~\n" : ";&|<>`$(){}%*?[\n") != std::string::npos;
    if (!shell_code) {
        if (commands.empty()) {
            // Only the shell's own commands (true, cd, test ...): the shell runs them itself.
            RunTarget out;
            if (auto name = shell_first_name(command)) {
                out.program = shell;
                out.interpreter = shell;
                out.builtin = *name;
            }
            return out;
        }
        return shell_simple_target(commands.front(), search_path, home, shell);
    }
    RunTarget out;
    out.interpreter = shell;
    out.program = shell;
    out.unsure = "inline_code";
    for (const auto& words : commands) {
        RunTarget target = shell_simple_target(words, search_path, home, shell);
        if (!surely_system(target) && target.program) {
            out.program = target.program;
            break;
        }
    }
    return out;
}

// Whether a search path puts a folder of the user's on it: one they can write, one in their home,
// a relative one, or one named by a variable not read here. "$PATH" keeps what was there;
// "$HOME" and "~" are the home.
bool search_path_changes_what_runs(std::string_view value, const fs::path& home) {
    for (std::size_t pos = 0; pos <= value.size();) {
        auto stop = value.find(':', pos);
        if (stop == std::string_view::npos) stop = value.size();
        std::string folder(value.substr(pos, stop - pos));
        pos = stop + 1;
        if (folder == "$PATH" || folder == "${PATH}") continue;
        for (std::string_view name : {"${HOME}", "$HOME", "~"}) {
            if (folder.starts_with(name) && !home.empty()) {
                folder = home.string() + folder.substr(name.size());
                break;
            }
        }
        if (folder.empty() || folder.front() != '/' || folder.find('$') != std::string::npos) return true;
        if (!home.empty() && (folder == home.string() || folder.starts_with(home.string() + "/"))) return true;
        // The system's folders, /usr/local's included, are root's own even when root is who asks.
        const bool system = is_system_program(folder) || folder == "/usr/local" || folder.starts_with("/usr/local/");
        if (!system && user_can_write(folder)) return true;
    }
    return false;
}

bool setting_changes_what_runs(std::string_view variable, std::string_view value, const fs::path& home) {
    if (variable == "PATH") return search_path_changes_what_runs(value, home);
    return changes_what_runs(variable);
}

// A setting of the user manager's that every service starts with, as an entry of its own: no
// verdict, named by its file, the first file a loader variable names as what it starts.
AutostartItem manager_setting_item(const ScanEnvironment& e, AutostartKind kind, const fs::path& file,
                                   std::string_view variable, std::string_view value, std::string line) {
    RunTarget target;
    // The first file a loader variable names is what it starts ("a.so:b.so", "a.so b.so").
    if (variable.starts_with("LD_")) target.program = std::string(value.substr(0, value.find_first_of(": ")));
    target.unsure = "environment";
    if (!variable.empty()) target.detail = std::string(variable);
    return run_item(ItemFields{kind, file.filename().string(), std::nullopt, std::nullopt, file.string(), file.string(), true,
                               std::nullopt, true, std::nullopt, std::move(line)},
                    target, e);
}

// The files of the user manager's environment.d folder that it reads ("*.conf", not hidden).
std::vector<std::string> environment_d_names(const ScanEnvironment& e) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(e.user_environment_d, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(".conf") && !name.starts_with(".")) names.push_back(name);
    }
    return names;
}

// The user manager's own settings that every user service starts with: the environment.d files
// and DefaultEnvironment= (and ManagerEnvironment=, which its generators see) of user.conf and its
// drop-ins. Each that sets a variable changing what loads or runs is an entry of its own; true
// when there is one, and then no user service has a verdict.
bool add_environment_entries(const ScanEnvironment& e, std::vector<AutostartItem>& out) {
    bool changes = false;
    if (!e.user_environment_d.empty()) {
        auto capped = cap_folder_entries(environment_d_names(e), AutostartKind::user_agent, e.user_environment_d.filename().string(),
                                         e.user_environment_d.string());
        if (capped.too_many) {
            out.push_back(std::move(*capped.too_many));
            changes = true;
        }
        for (const std::string& name : capped.kept) {
            const fs::path file = e.user_environment_d / name;
            auto read = read_entry(file);
            if (!read.bytes) {
                if (read.refusal != "missing") {
                    out.push_back(skipped_item(AutostartKind::user_agent, name, file.string(), read.refusal));
                    changes = true;
                }
                continue;
            }
            for (std::string_view line : lines_of(*read.bytes)) {
                line = trim_blanks(line);
                const auto eq = line.find('=');
                if (line.empty() || line.front() == '#' || eq == std::string_view::npos) continue;
                const std::string_view variable = trim_blanks(line.substr(0, eq));
                const std::string_view value = trim_blanks(line.substr(eq + 1));
                if (!setting_changes_what_runs(variable, value, e.home)) continue;
                out.push_back(manager_setting_item(e, AutostartKind::user_agent, file, variable, value, std::string(line)));
                changes = true;
                break;
            }
        }
    }
    auto own_place = [&](const fs::path& path) { return !e.home.empty() && path.string().starts_with(e.home.string() + "/"); };
    std::vector<fs::path> files;
    for (const auto& place : e.user_manager_conf) {
        if (!place.string().ends_with(".d")) {
            files.push_back(place);
            continue;
        }
        std::error_code ec;
        std::vector<fs::path> drop;
        for (fs::directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".conf" && drop.size() < kMaxFolderEntries) drop.push_back(it->path());
        }
        std::sort(drop.begin(), drop.end());
        files.insert(files.end(), drop.begin(), drop.end());
    }
    for (const auto& file : files) {
        const AutostartKind kind = own_place(file) ? AutostartKind::user_agent : AutostartKind::global_agent;
        auto read = read_entry(file);
        if (!read.bytes) {
            if (read.refusal != "missing") {
                out.push_back(skipped_item(kind, file.filename().string(), file.string(), read.refusal));
                changes = true;
            }
            continue;
        }
        UnitSettings settings;
        add_unit_text(*read.bytes, settings);
        bool listed = false;
        for (const auto& [key, value] : settings.assignments) {
            if (listed || (key != "Manager.DefaultEnvironment" && key != "Manager.ManagerEnvironment")) continue;
            const std::string line = key.substr(key.find('.') + 1) + "=" + value;
            auto words = unit_words(value);
            if (!words) {
                out.push_back(manager_setting_item(e, kind, file, "", "", line));
                listed = true;
                continue;
            }
            for (const std::string& word : *words) {
                const auto eq = word.find('=');
                if (eq == std::string::npos) continue;
                const std::string_view variable = std::string_view(word).substr(0, eq);
                const std::string_view setting = std::string_view(word).substr(eq + 1);
                if (!setting_changes_what_runs(variable, setting, e.home)) continue;
                out.push_back(manager_setting_item(e, kind, file, variable, setting, line));
                listed = true;
                break;
            }
        }
        changes = changes || listed;
    }
    return changes;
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
    if (line.front() == '-') line.remove_prefix(1);  // cronie's "do not log this job"
    auto next_word = [&]() -> std::string_view {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        auto end = line.find_first_of(" \t");
        std::string_view word = line.substr(0, end);
        line.remove_prefix(word.size());
        return word;
    };
    CronSchedule out;
    std::string_view first = next_word();
    if (first.empty() || first.find('=') != std::string_view::npos) return std::nullopt;  // an environment setting
    if (first.starts_with("@")) {
        if (first == "@reboot") out.at_boot = true;
        else if (first == "@hourly") out.interval_seconds = 3600;
        else if (first == "@daily" || first == "@midnight") out.interval_seconds = 86400;
        else if (first == "@weekly") out.interval_seconds = 604800;
        else if (first == "@monthly" || first == "@yearly" || first == "@annually") out.schedule = std::string(first);
        else return std::nullopt;
    } else {
        std::string_view f[5] = {first, next_word(), next_word(), next_word(), next_word()};
        // Each field: numbers, "*", ranges, steps and lists; month and day names in their fields;
        // "~" for cronie's random value.
        for (int i = 0; i < 5; ++i) {
            if (f[i].empty()) return std::nullopt;
            // A step is a number above 0.
            for (auto slash = f[i].find('/'); slash != std::string_view::npos; slash = f[i].find('/', slash + 1)) {
                const auto digits = f[i].substr(slash + 1, f[i].find_first_not_of("0123456789", slash + 1) - slash - 1);
                if (number(digits).value_or(0) == 0) return std::nullopt;
            }
            for (char c : f[i]) {
                const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                if (!(c >= '0' && c <= '9') && std::string_view("*,/-~").find(c) == std::string_view::npos &&
                    !(letter && i >= 3)) {
                    return std::nullopt;
                }
            }
        }
        auto fixed = [](std::string_view s) { return number(s).has_value(); };
        bool rest_any = f[2] == "*" && f[3] == "*";
        if (f[0].starts_with("*/") && number(f[0].substr(2)).value_or(0) > 0 && f[1] == "*" && rest_any && f[4] == "*") {
            out.interval_seconds = *number(f[0].substr(2)) * 60;
        } else if (f[0] == "*" && f[1] == "*" && rest_any && f[4] == "*") {
            out.interval_seconds = 60;
        } else if (fixed(f[0]) && f[1] == "*" && rest_any && f[4] == "*") {
            out.interval_seconds = 3600;
        } else if (fixed(f[0]) && fixed(f[1]) && rest_any && f[4] == "*") {
            out.interval_seconds = 86400;
        } else if (fixed(f[0]) && fixed(f[1]) && rest_any && fixed(f[4])) {
            out.interval_seconds = 604800;
        } else {
            // No single interval: the schedule as written.
            out.schedule = std::string(f[0]);
            for (int i = 1; i < 5; ++i) *out.schedule += " " + std::string(f[i]);
        }
    }
    if (with_user && next_word().empty()) return std::nullopt;
    out.command = std::string(trim_blanks(line));
    if (out.command.empty()) return std::nullopt;
    return out;
}

namespace {

// The service a timer, path or socket unit starts; none for any other unit.
std::optional<std::string> trigger_service(const std::string& name, const UnitSettings& settings) {
    const std::string stem = name.substr(0, name.rfind('.'));
    if (name.ends_with(".timer")) return settings.last("Timer.Unit").value_or(stem + ".service");
    if (name.ends_with(".path")) return settings.last("Path.Unit").value_or(stem + ".service");
    if (!name.ends_with(".socket")) return std::nullopt;
    if (auto named = settings.last("Socket.Service")) return *named;
    if (auto accept = settings.last("Socket.Accept"); accept && (*accept == "yes" || *accept == "true" || *accept == "1")) {
        return stem + "@.service";  // one instance per connection
    }
    return stem + ".service";
}

// One unit's entry: a service as a daemon or agent of `source_kind`, a timer as a task, a path or
// socket unit by the service it starts. `manager_environment`: the manager starts every service
// with settings that change what it loads or runs.
void add_unit_entry(const ScanEnvironment& e, const std::string& name, const std::vector<fs::path>& paths,
                    AutostartKind source_kind, bool user, bool manager_environment, std::vector<AutostartItem>& out) {
    const bool timer = name.ends_with(".timer");
    // A path or socket unit starts its service when a file changes or a client connects.
    const bool trigger = name.ends_with(".path") || name.ends_with(".socket");
    if (!timer && !trigger && !name.ends_with(".service")) return;
    auto file = find_unit(name, paths);
    if (!file) return;
    const AutostartKind kind = timer ? AutostartKind::scheduled_task : source_kind;
    auto read = read_entry(*file);
    if (!read.bytes) {
        out.push_back(skipped_item(kind, name, file->string(), read.refusal));
        return;
    }
    const UnitSettings settings = read_unit(*read.bytes, unit_names(name, file), paths);
    // The manager puts in the specifiers of a description too ("Load Kernel Module %i"); one it
    // would not read is shown as written.
    std::optional<std::string> description = settings.last("Unit.Description");
    if (description) {
        const Specifiers specifiers{e, name, user, !settings.last("Service.User").has_value()};
        if (auto expanded = specifiers.expand(*description)) description = std::move(*expanded);
    }
    if (!timer && !trigger) {
        std::vector<UnitCommand> commands = unit_commands(settings, name, user, e, manager_environment);
        std::vector<std::string> defined_in = settings.files;
        defined_in.push_back(file->string());
        for (auto& env_file : environment_files(settings, name, user, e)) defined_in.push_back(std::move(env_file));
        add_command_files(commands, defined_in);
        auto listed = listed_command(std::move(commands), settings.complete, unread_key(settings));
        auto item = run_item(ItemFields{source_kind, name, description, std::nullopt, file->string(), std::nullopt, true,
                                        std::nullopt, true, std::nullopt,
                                        listed.line.empty() ? std::nullopt : std::optional(listed.line)},
                             listed.target, e);
        item.running = e.unit_running ? e.unit_running(user, name) : std::nullopt;
        if (source_kind != AutostartKind::user_agent) item.defined_in = std::move(defined_in);
        out.push_back(std::move(item));
        return;
    }
    const std::string stem = name.substr(0, name.rfind('.'));
    bool at_load = false;
    std::optional<std::uint64_t> interval;
    std::optional<std::string> schedule;
    std::string service = stem + ".service";
    if (timer) {
        at_load = !settings.list("Timer.OnBootSec").empty() || !settings.list("Timer.OnStartupSec").empty();
        if (auto span = settings.last("Timer.OnUnitActiveSec")) interval = systemd_time_span(*span);
        else if (auto inactive = settings.last("Timer.OnUnitInactiveSec")) interval = systemd_time_span(*inactive);
        const auto calendars = settings.list("Timer.OnCalendar");
        if (!interval && calendars.size() == 1) {
            if (calendars[0] == "minutely") interval = 60;
            else if (calendars[0] == "hourly") interval = 3600;
            else if (calendars[0] == "daily") interval = 86400;
            else if (calendars[0] == "weekly") interval = 604800;
        }
        if (interval == 0u) interval.reset();
        if (!interval && !calendars.empty()) {
            // Every calendar event as written.
            schedule = calendars[0];
            for (std::size_t i = 1; i < calendars.size(); ++i) *schedule += "; " + calendars[i];
        }
    }
    service = trigger_service(name, settings).value_or(service);
    // The trigger's own commands (a socket unit's) come first.
    std::vector<UnitCommand> commands = unit_commands(settings, name, user, e, manager_environment);
    bool complete = settings.complete;
    std::optional<std::string> unread = unread_key(settings);
    std::vector<std::string> defined_in = settings.files;
    defined_in.push_back(file->string());
    if (auto service_file = find_unit(service, paths)) {
        auto service_read = read_entry(*service_file);
        if (service_read.bytes) {
            const UnitSettings service_settings = read_unit(*service_read.bytes, unit_names(service, service_file), paths);
            for (auto& command : unit_commands(service_settings, service, user, e, manager_environment)) {
                commands.push_back(std::move(command));
            }
            complete = complete && service_settings.complete;
            if (!unread) unread = unread_key(service_settings);
            defined_in.insert(defined_in.end(), service_settings.files.begin(), service_settings.files.end());
            defined_in.push_back(service_file->string());
            for (auto& env_file : environment_files(service_settings, service, user, e)) defined_in.push_back(std::move(env_file));
        } else {
            complete = false;
        }
    }
    add_command_files(commands, defined_in);
    auto listed = listed_command(std::move(commands), complete, unread);
    auto item = run_item(ItemFields{kind, name, description.value_or(service), std::nullopt, file->string(), std::nullopt,
                                    at_load, interval, true, std::nullopt,
                                    listed.line.empty() ? std::nullopt : std::optional(listed.line)},
                         listed.target, e);
    item.schedule = std::move(schedule);
    if (source_kind != AutostartKind::user_agent) item.defined_in = std::move(defined_in);
    out.push_back(std::move(item));
}

// Every unit a unit's settings start along with it, or after it: what it pulls in, what starts
// when it ends (OnSuccess=, OnFailure=), the sockets a service is handed.
void follow_relations(const UnitSettings& settings, const std::function<void(const std::string&)>& reach) {
    for (const char* key : {"Unit.Wants", "Unit.Requires", "Unit.BindsTo", "Unit.Upholds", "Unit.OnSuccess",
                            "Unit.OnFailure", "Service.Sockets"}) {
        for (const std::string& value : settings.list(key)) {
            for (std::size_t pos = 0; pos < value.size();) {
                const auto start = value.find_first_not_of(" \t", pos);
                if (start == std::string::npos) break;
                auto stop = value.find_first_of(" \t", start);
                if (stop == std::string::npos) stop = value.size();
                reach(value.substr(start, stop - start));
                pos = stop;
            }
        }
    }
}

// The most units one walk of a manager's dependencies reads.
constexpr std::size_t kMaxUnitsReached = 4096;

// What a walk of one manager's units starts from and reads.
struct ManagerWalk {
    const std::vector<fs::path>& unit_paths;  // where unit files and drop-ins are looked up, in precedence
    std::vector<fs::path> link_folders;       // whose *.wants, *.requires and *.upholds links start units
    std::optional<std::string> start;         // a unit the manager starts of itself
    std::function<bool(const std::string&)> own_place;  // a path of the person's own
    AutostartKind own_kind;    // a folder of too many links of the person's own, and of anyone else's
    AutostartKind other_kind;
};

// The units a manager would start, each with whether the person's own files have a part in it (a
// link or a unit file in the home, a dependency written there): the units linked from the walk's
// link folders, its start unit, and everything each of these starts along with it or after it
// (follow_relations, drop-ins under every name included), a timer's, path's or socket's service's
// relations too; masked units and what they would pull in are passed over.
std::vector<std::pair<std::string, bool>> units_reached(const ManagerWalk& walk, std::vector<AutostartItem>& out) {
    const auto& own_place = walk.own_place;
    const auto& paths = walk.unit_paths;
    std::map<std::string, bool> reached;
    std::vector<std::string> queue;
    auto reach = [&](const std::string& name, bool own) {
        if (name.empty() || name.find_first_of("/%") != std::string::npos) return;
        if (reached.size() >= kMaxUnitsReached && !reached.contains(name)) return;
        auto [it, fresh] = reached.emplace(name, own);
        if (fresh || (own && !it->second)) {
            it->second = it->second || own;
            queue.push_back(name);
        }
    };
    for (const auto& folder : walk.link_folders) {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string dir = it->path().filename().string();
            if (!dir.ends_with(".wants") && !dir.ends_with(".requires") && !dir.ends_with(".upholds")) continue;
            std::error_code sec;
            for (fs::directory_iterator link(it->path(), sec), stop; !sec && link != stop; link.increment(sec)) {
                names.push_back(link->path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        const bool own = own_place(folder.string() + "/");
        auto capped = cap_folder_entries(std::move(names), own ? walk.own_kind : walk.other_kind, folder.filename().string(),
                                         folder.string());
        if (capped.too_many) out.push_back(std::move(*capped.too_many));
        for (const auto& name : capped.kept) reach(name, own);
    }
    if (walk.start) reach(*walk.start, false);
    for (std::size_t step = 0; !queue.empty() && step < kMaxUnitsReached; ++step) {
        const std::string name = queue.front();
        queue.erase(queue.begin());
        bool own = reached[name];
        // A masked unit never starts, nor what it would pull in.
        if (unit_masked(name, paths)) continue;
        std::string text;
        auto file = find_unit(name, paths);
        if (file) {
            own = own || own_place(file->string());
            if (auto read = read_entry(*file); read.bytes) text = std::move(*read.bytes);
        }
        // A unit's drop-ins count even beside no unit file of its own (a target's "Wants=").
        const UnitSettings settings = read_unit(text, unit_names(name, file), paths);
        for (const auto& drop_in : settings.files) own = own || own_place(drop_in);
        if (own && !reached[name]) reached[name] = true;
        follow_relations(settings, [&](const std::string& other) { reach(other, own); });
        // A timer, path or socket unit starts its service in time: what that service pulls in, or
        // starts when it ends, starts too. The service itself is this unit's entry.
        if (auto service = trigger_service(name, settings); service && !unit_masked(*service, paths)) {
            auto service_file = find_unit(*service, paths);
            std::string service_text;
            if (service_file) {
                if (auto read = read_entry(*service_file); read.bytes) service_text = std::move(*read.bytes);
            }
            const UnitSettings service_settings =
                read_unit(service_text, unit_names(*service, service_file), paths);
            follow_relations(service_settings, [&](const std::string& other) { reach(other, own); });
        }
    }
    std::vector<std::pair<std::string, bool>> units;
    for (const auto& [name, own] : reached) {
        bool mine = own;
        if (!mine) {
            // A unit of the system's names with a file or a drop-in of the user's is the user's.
            if (auto file = find_unit(name, paths)) mine = own_place(file->string());
            if (!mine) {
                const auto names = unit_names(name, find_unit(name, paths));
                for (const auto& drop_in : drop_ins(names, paths)) mine = mine || own_place(drop_in.string());
            }
        }
        units.emplace_back(name, mine);
    }
    return units;
}

}  // namespace

void add_manager_folders(ScanEnvironment& e) {
    // The manager's settings in the order it applies them: environment.d files by name, then
    // user.conf's DefaultEnvironment=.
    std::vector<std::pair<std::string, std::string>> settings;
    if (!e.user_environment_d.empty()) {
        std::vector<std::string> names = environment_d_names(e);
        std::sort(names.begin(), names.end());
        if (names.size() > kMaxFolderEntries) names.resize(kMaxFolderEntries);
        for (const auto& name : names) {
            auto read = read_entry(e.user_environment_d / name);
            if (!read.bytes) continue;
            for (std::string_view line : lines_of(*read.bytes)) {
                line = trim_blanks(line);
                const auto eq = line.find('=');
                if (line.empty() || line.front() == '#' || eq == std::string_view::npos) continue;
                settings.emplace_back(trim_blanks(line.substr(0, eq)), trim_blanks(line.substr(eq + 1)));
            }
        }
    }
    for (const auto& file : e.user_manager_conf) {
        if (file.string().ends_with(".d")) continue;
        auto read = read_entry(file);
        if (!read.bytes) continue;
        UnitSettings conf;
        add_unit_text(*read.bytes, conf);
        for (const auto& value : conf.list("Manager.DefaultEnvironment")) {
            auto words = unit_words(value);
            if (!words) continue;
            for (const auto& word : *words) {
                if (const auto eq = word.find('='); eq != std::string::npos) settings.emplace_back(word.substr(0, eq), word.substr(eq + 1));
            }
        }
    }
    // The folders a value names, in its order: "~" and "$HOME" are the home; a reference to the
    // variable itself keeps the folders already read.
    auto folders = [&](const std::string& variable, const std::string& value) {
        std::vector<fs::path> out;
        for (std::size_t pos = 0; pos <= value.size();) {
            auto stop = value.find(':', pos);
            if (stop == std::string::npos) stop = value.size();
            std::string folder = value.substr(pos, stop - pos);
            pos = stop + 1;
            if (folder.starts_with("$" + variable) || folder.starts_with("${" + variable)) continue;
            for (std::string_view home : {"${HOME}", "$HOME", "~"}) {
                if (folder.starts_with(home) && !e.home.empty()) {
                    folder = e.home.string() + folder.substr(home.size());
                    break;
                }
            }
            if (folder.empty() || folder.front() != '/' || folder.find('$') != std::string::npos) continue;
            out.emplace_back(folder);
        }
        return out;
    };
    auto add_front = [](std::vector<fs::path>& list, const std::vector<fs::path>& added) {
        std::vector<fs::path> merged;
        for (const auto& dir : added) {
            if (std::find(merged.begin(), merged.end(), dir) == merged.end()) merged.push_back(dir);
        }
        for (const auto& dir : list) {
            if (std::find(merged.begin(), merged.end(), dir) == merged.end()) merged.push_back(dir);
        }
        list = std::move(merged);
    };
    for (const auto& [variable, value] : settings) {
        if (variable == "XDG_CONFIG_DIRS") {
            std::vector<fs::path> autostart;
            for (const auto& dir : folders(variable, value)) autostart.push_back(dir / "autostart");
            add_front(e.system_autostart, autostart);
        } else if (variable == "XDG_DATA_DIRS") {
            std::vector<fs::path> services;
            for (const auto& dir : folders(variable, value)) services.push_back(dir / "dbus-1/services");
            // The bus reads its runtime folder and the home's first, then these, then the rest.
            const std::optional<std::string> runtime = e.env ? e.env("XDG_RUNTIME_DIR") : std::nullopt;
            auto personal = [&](const fs::path& dir) {
                const std::string d = dir.string();
                return (!e.home.empty() && d.starts_with(e.home.string() + "/")) ||
                       (runtime && !runtime->empty() && d.starts_with(*runtime + "/"));
            };
            std::size_t lead = 0;
            while (lead < e.dbus_service_dirs.size() && personal(e.dbus_service_dirs[lead])) ++lead;
            std::vector<fs::path> rest(e.dbus_service_dirs.begin() + static_cast<std::ptrdiff_t>(lead), e.dbus_service_dirs.end());
            add_front(rest, services);
            e.dbus_service_dirs.resize(lead);
            for (auto& dir : rest) {
                if (std::find(e.dbus_service_dirs.begin(), e.dbus_service_dirs.end(), dir) == e.dbus_service_dirs.end()) {
                    e.dbus_service_dirs.push_back(std::move(dir));
                }
            }
        }
    }
}

std::optional<std::string> user_manager_environment(const ScanEnvironment& e) {
    std::vector<AutostartItem> settings;
    if (!add_environment_entries(e, settings)) return std::nullopt;
    for (const auto& item : settings) {
        if (item.unsure_detail) return item.unsure_detail;
    }
    return std::string();
}

void add_systemd_entries(const ScanEnvironment& e, std::vector<AutostartItem>& out) {
    if (!e.system_unit_config.empty()) {
        // The system manager's units start from what the administrator enabled; every unit it pulls
        // in or starts after it is an entry too, left out only by the package check. No file of the
        // system manager's is the person's own.
        const ManagerWalk system{e.system_unit_paths, {e.system_unit_config}, std::nullopt,
                                 [](const std::string&) { return false; }, AutostartKind::daemon, AutostartKind::daemon};
        for (const auto& [name, own] : units_reached(system, out)) {
            add_unit_entry(e, name, e.system_unit_paths, AutostartKind::daemon, false, false, out);
        }
    }
    // The user manager's own settings come first: one that changes what every service loads or runs
    // leaves none of them a verdict.
    const bool manager_environment = add_environment_entries(e, out);
    if (e.user_unit_paths.empty() && e.user_unit_config.empty() && e.global_unit_config.empty()) return;
    auto own_place = [&](const std::string& path) {
        return (!e.home.empty() && path.starts_with(e.home.string() + "/")) ||
               (!e.user_unit_config.empty() && path.starts_with(e.user_unit_config.string() + "/"));
    };
    // Every folder the user manager reads units from holds links that start units at login.
    ManagerWalk user{e.user_unit_paths, e.user_unit_paths, "default.target", own_place, AutostartKind::user_agent,
                     AutostartKind::global_agent};
    for (const auto& extra : {e.user_unit_config, e.global_unit_config}) {
        if (!extra.empty() && std::find(user.link_folders.begin(), user.link_folders.end(), extra) == user.link_folders.end()) {
            user.link_folders.push_back(extra);
        }
    }
    for (const auto& [name, own] : units_reached(user, out)) {
        add_unit_entry(e, name, e.user_unit_paths, own ? AutostartKind::user_agent : AutostartKind::global_agent, true,
                       manager_environment, out);
    }
}

void add_cron_entries(const ScanEnvironment& e, std::vector<AutostartItem>& out) {
    auto add_table = [&](std::string_view text, const std::string& label_base, const std::string& location, bool with_user) {
        auto lines = lines_of(text);
        // cron looks a bare program name up in the PATH that the table sets above the line.
        std::vector<fs::path> search_path = e.search_path;
        // The user's own table runs from the user's home; "~" in it stands for that home.
        fs::path home = e.home;
        std::string shell = "/bin/sh";
        // A setting above the line that changes what loads or runs (LD_PRELOAD=, BASH_ENV= ...).
        bool environment = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            auto schedule = read_cron_line(lines[i], with_user);
            if (!schedule) {
                if (auto setting = cron_setting(lines[i])) {
                    const auto [variable, value] = *setting;
                    bool changes = false;
                    if (variable == "PATH") {
                        search_path = split_search_path(value);
                        changes = search_path_changes_what_runs(value, home);
                    } else if (variable == "HOME") {
                        // Where relative names and "~" lead, and where programs look for their settings.
                        const auto same = [](const fs::path& a, const fs::path& b) {
                            return (a / "").lexically_normal() == (b / "").lexically_normal();
                        };
                        changes = with_user || !same(std::string(value), e.home);
                        home = std::string(value);
                    } else if (variable == "SHELL") {
                        shell = std::string(value);
                        changes = !is_system_program(shell) || !is_interpreter_name(fs::path(shell).filename().string());
                    } else {
                        changes = changes_what_runs(variable);
                    }
                    if (changes) {
                        // An entry of its own; every later line takes no verdict from it.
                        environment = true;
                        RunTarget target;
                        if (variable == "SHELL") target.program = shell;
                        else if (variable.starts_with("LD_")) target.program = std::string(value.substr(0, value.find_first_of(": ")));
                        target.unsure = "environment";
                        target.detail = std::string(variable);
                        auto item = run_item(ItemFields{AutostartKind::scheduled_task, label_base + ":" + std::to_string(i + 1),
                                                        std::nullopt, std::nullopt, location, std::nullopt, false, std::nullopt,
                                                        true, std::nullopt, std::string(trim_blanks(lines[i]))},
                                             target, e);
                        if (with_user) item.defined_in = {location};
                        out.push_back(std::move(item));
                    }
                }
                continue;
            }
            RunTarget target;
            if (!is_system_program(shell) || !is_interpreter_name(fs::path(shell).filename().string())) {
                // cron hands every later line to this shell: it is what runs.
                target.program = shell;
                target.interpreter = shell;
                target.unsure = "environment";
            } else {
                target = cron_target(schedule->command, search_path, with_user ? fs::path() : home, shell);
                if (!target.unsure && (environment || shell_sets_what_runs(schedule->command))) target.unsure = "environment";
            }
            // Every line is listed: the user's own table always, the system's unless the package
            // check vouches for the table and what the line runs.
            auto item = run_item(ItemFields{AutostartKind::scheduled_task, label_base + ":" + std::to_string(i + 1),
                                            std::nullopt, std::nullopt, location, std::nullopt, schedule->at_boot,
                                            schedule->interval_seconds, true, std::nullopt, schedule->command},
                                 target, e);
            item.schedule = schedule->schedule;
            if (with_user) item.defined_in = {location};  // the system's tables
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
