/*
 * Registers the program to start at login by writing an autostart entry whose Exec line runs the
 * program with "--tray", or removes that entry. exec_argument quotes and escapes the path,
 * autostart_entry wraps it in the entry text, and set_run_value gets the program path and entry
 * location from Services, then calls the platform's write or remove. Every failure becomes an
 * "error.launch.failed" Message with the cause in "detail". LaunchModule reads the "at_login"
 * toggle at start and rewrites the entry only once started. startup_task_verdict turns a numeric
 * startup-task state into a failure text or nothing.
 */
#include "modules/launch/launch.h"

#include <cstdio>

#include "core/text.h"
#include "modules/launch/manifest.h"

namespace brisklet::modules {

namespace launch {
namespace {

// Every failure in this file goes through here, so callers see one message key and the cause only
// in "detail".
Message launch_failed(std::string_view detail) { return Message("error.launch.failed").with("detail", detail); }

}  // namespace

// Binds the real platform lookups; the second constructor takes other functions instead.
Services Services::system() { return {platform::own_executable, platform::autostart_entry_path}; }

Result<std::string> exec_argument(std::string_view path) {
    // The UTF-8 check runs before any escaping, so a refused path never yields a partial result.
    if (!is_valid_utf8(path)) return launch_failed("the program path is not UTF-8");
    // The Exec quoting rule first, then the string escape of the file (backslashes doubled).
    std::string quoted = "\"";
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        // Control bytes 0x00 to 0x1f and 0x7f refuse the whole path rather than being escaped.
        if (byte < 0x20 || byte == 0x7f) return launch_failed("the program path holds a control character");
        // Example: the path /opt/a"b becomes "/opt/a\"b" after this loop, and "/opt/a\\"b" after
        // the second one.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        // The extra '%' is appended after the original, so "50%" becomes "50%%".
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    std::string escaped;
    // This pass also doubles the backslashes the first loop added, so one backslash in the path
    // ends up as four: a\b becomes "a\\b", then "a\\\\b".
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

Result<std::string> autostart_entry(const std::filesystem::path& program) {
    // TRY returns the refusal from exec_argument unchanged.
    std::string exec = TRY(exec_argument(program.native()));
    return "[Desktop Entry]\nType=Application\nName=Brisklet\nExec=" + exec + " --tray\n";
}

Status set_run_value(const Services& services, bool on) {
    std::filesystem::path entry = services.entry_path();
    // Turning off only removes the entry; the program path is not looked up.
    if (!on) {
        if (const SysStatus removed = platform::remove_autostart_entry(entry); !removed.ok())
            return launch_failed(removed.error().text);
        return {};
    }
    // The program path is looked up at every write, so the entry always names the current
    // executable.
    const SysResult<std::filesystem::path> program = services.executable();
    if (!program.ok()) return launch_failed(program.error().text);
    std::string text = TRY(autostart_entry(*program));
    if (const SysStatus written = platform::write_autostart_entry(entry, text); !written.ok())
        return launch_failed(written.error().text);
    return {};
}

// Only `disabled_by_user` has a fixed text. Any state outside 0 to 4 fails whatever was asked:
// on=false with state 7 gives "startup task state 7". On=true with state 3 also gives "startup
// task state 3".
std::optional<std::string> startup_task_verdict(bool on, std::int64_t state) {
    enum : std::int64_t { disabled = 0, disabled_by_user = 1, enabled = 2, disabled_by_policy = 3, enabled_by_policy = 4 };
    std::string state_text = "startup task state " + std::to_string(state);
    switch (state) {
    case disabled:
    case disabled_by_policy: return on ? std::optional(state_text) : std::nullopt;
    case disabled_by_user: return on ? std::optional<std::string>("switched off in Task Manager") : std::nullopt;
    case enabled:
    case enabled_by_policy: return on ? std::nullopt : std::optional(state_text);
    default: return state_text;
    }
}

}  // namespace launch

// Uses the real platform services; tests can pass their own through the other constructor.
LaunchModule::LaunchModule() : LaunchModule(launch::Services::system()) {}

// A manifest that does not read stops the program with kStopText rather than building the module.
LaunchModule::LaunchModule(launch::Services services)
    : ModuleBase(read_embedded_manifest(launch::kManifest, launch::kStopText)), services_(std::move(services)) {}

Status LaunchModule::start(const ModuleContext& context) {
    // `started_` is set before the toggle check, so later on_toggle calls apply changes even when
    // at_login starts off.
    started_ = true;
    auto toggle = context.toggles.find("at_login");
    // A missing "at_login" toggle counts as off. When off, start leaves any existing entry as it
    // is and succeeds.
    at_login_ = toggle != context.toggles.end() && toggle->second;
    if (!at_login_) return {};
    // Written anew at every start, so a program that moved is registered under its new path.
    return launch::set_run_value(services_, true);
}

// Stopping leaves the autostart entry in place.
void LaunchModule::stop() {}

void LaunchModule::on_toggle(const std::string& toggle_id, bool value) {
    // Other toggles and repeats of the current value change nothing.
    if (toggle_id != "at_login" || value == at_login_) return;
    at_login_ = value;
    // Before start the value is only recorded; start writes or skips the entry from it.
    if (!started_) return;
    Status applied = launch::set_run_value(services_, value);
    // A failure is reported only on stderr as the message key; `at_login_` keeps the new value
    // even so.
    if (!applied.ok()) std::fprintf(stderr, "[launch] %s\n", applied.error().key().c_str());
}

// The module has no methods.
Result<Json> LaunchModule::call(const std::string& method, Json) { return unknown_method(method); }

}  // namespace brisklet::modules
